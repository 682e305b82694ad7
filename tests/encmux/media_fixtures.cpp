/*
 * Builds raw pictures and a computed tone as known input, feeds them to a pipeline and measures
 * how closely the encoded sound matches what went in. Pictures come from ffmpeg through a file in
 * the caller's folder and are then pushed by index; the tone goes in as blocks. The same tone
 * later serves as the reference against which the decoded file is compared, so rate and channel
 * count must agree in all three steps.
 */
#include "media_fixtures.h"

#include <cmath>
#include <cstring>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace testsupport;

RawVideo makeTestVideo(const std::string& folder, int32_t width, int32_t height, double rate, int32_t frames) {
    RawVideo video;
    video.bytes = fixtures::rawPictures(folder + "/video.yuv", std::to_string(width) + "x" + std::to_string(height),
                                        rate, frames, "yuv420p");
    if (video.bytes.empty()) return video;
    video.width = width;
    video.height = height;
    // The count comes from the bytes received, not from the request, and a partial last frame is
    // dropped. Width and height must be set first because frameBytes() depends on them: 320x240
    // gives 76800 + 2 * 19200 = 115200 bytes a frame.
    video.frames = static_cast<int32_t>(video.bytes.size() / video.frameBytes());
    return video;
}

std::vector<int16_t> makeTone(int32_t sampleRate, int32_t channels, double seconds, double frequency) {
    size_t count = static_cast<size_t>(sampleRate * seconds);
    std::vector<int16_t> pcm(count * channels);
    // Channel c carries (c + 1) times the frequency, 1000 Hz and 2000 Hz for default stereo, so
    // swapped or mixed channels do not match the reference.
    for (size_t i = 0; i < count; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm[i * channels + c] =
                static_cast<int16_t>(12000.0 * std::sin(2 * M_PI * frequency * (c + 1) * i / sampleRate));
    return pcm;
}

int32_t pushFrame(sys_enc_mux_pip_interface* pipeline, const RawVideo& video, int32_t index, int64_t timestampMs,
                  int32_t pixelFormat) {
    const uint8_t* base = video.frame(index);
    int32_t w = video.width, h = video.height, cw = video.chromaWidth(), ch = video.chromaHeight();
    // The planes lie back to back: at 320x240, U starts at byte 76800 and V at 96000.
    const uint8_t* planes[3] = {base, base + w * h, base + w * h + cw * ch};
    int32_t widths[3] = {w, cw, cw};
    int32_t heights[3] = {h, ch, ch};
    int32_t strides[3] = {w, cw, cw};
    return pipeline->pushVideoFrame(0, 0, w, h, pixelFormat, planes, widths, heights, strides, 0, timestampMs);
}

int32_t pushAudio(sys_enc_mux_pip_interface* pipeline, const std::vector<int16_t>& pcm, int32_t sampleRate,
                  int32_t channels, int32_t blockSamples, size_t firstSample, size_t sampleCount) {
    size_t total = pcm.size() / channels;
    // SIZE_MAX is tested before the addition, which would wrap around for any firstSample above
    // zero.
    size_t end = sampleCount == SIZE_MAX ? total : std::min(total, firstSample + sampleCount);
    for (size_t at = firstSample; at < end; at += blockSamples) {
        size_t n = std::min<size_t>(blockSamples, end - at);
        // Each stamp is computed from the absolute position, so rounding down does not add up:
        // sample 1024 at 44100 Hz gives 23 ms, sample 2048 gives 46.
        int64_t ms = static_cast<int64_t>(at * 1000 / sampleRate);
        int32_t result = pipeline->pushAudioSamples(0, 0, pcm.data() + at * channels,
                                                    static_cast<uint32_t>(n * channels * sizeof(int16_t)), ms);
        if (result != 0) return result;
    }
    return 0;
}

double audioSnr(const std::string& folder, const std::string& file, const std::vector<int16_t>& pcm,
                int32_t sampleRate, int32_t channels) {
    std::string decodedPath = folder + "/decoded.pcm";
    std::string cmd = "ffmpeg -v error -y -i " + shellQuote(file) + " -vn -f s16le -ac " + std::to_string(channels) +
                      " -ar " + std::to_string(sampleRate) + " " + shellQuote(decodedPath);
    if (run(cmd).exitCode != 0) return -1;
    std::vector<uint8_t> bytes = readFile(decodedPath);
    std::vector<int16_t> decoded(bytes.size() / 2);
    std::memcpy(decoded.data(), bytes.data(), decoded.size() * 2);
    size_t frames = std::min(decoded.size(), pcm.size()) / channels;
    // Under one second of common sound counts as failure. The minimum also keeps i + shift inside
    // the decoded data at usual rates, since the compared range starts a quarter of the way in.
    if (frames < static_cast<size_t>(sampleRate)) return -1;
    size_t from = frames / 4, to = frames * 3 / 4;
    double best = -1;
    for (int shift = -64; shift <= 64; ++shift) {
        double signal = 0, noise = 0;
        for (size_t i = from; i < to; ++i)
            for (int32_t c = 0; c < channels; ++c) {
                double s = pcm[i * channels + c];
                double d = decoded[(i + shift) * channels + c];
                signal += s * s;
                noise += (s - d) * (s - d);
            }
        // The floor of 1.0 keeps the division finite when the decoded samples equal the source.
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}
