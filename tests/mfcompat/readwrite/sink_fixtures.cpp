/*
 * Builds the inputs for the writer tests and measures their results. Media types are assembled
 * attribute by attribute, and samples are wrapped around access units or PCM. The H.264 clip is
 * encoded by the ffmpeg tool, then read back through libavformat and a bitstream filter, which
 * yields real decode and presentation times. On the way out, decodeAudio turns a written file back
 * into PCM, and bestAlignment compares that with the input by first finding the delay and then the
 * noise at that delay.
 */
#include "mfcompat/readwrite/sink_fixtures.h"

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace sinktest {

namespace {

ComPtr<IMFMediaType> newType() {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    return type;
}

// Media Foundation packs sizes and ratios into one 64-bit value with the first number in the upper
// half: 128 x 64 becomes 0x0000008000000040. The cast comes first because shifting a 32-bit value
// by 32 is undefined.
UINT64 pair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

// These deleters let unique_ptr own FFmpeg objects. The FFmpeg functions take a pointer to the
// pointer in order to clear it, so they are given the address of the parameter, a local copy.
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct BsfFree {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The 100 ns unit of Media Foundation times, as a time base for av_rescale_q.
constexpr AVRational kHns{1, 10000000};

}  // namespace

ComPtr<IMFMediaType> h264Type(UINT32 width, UINT32 height, UINT32 fps) {
    ComPtr<IMFMediaType> t = newType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    t->SetUINT64(MF_MT_FRAME_SIZE, pair(width, height));
    t->SetUINT64(MF_MT_FRAME_RATE, pair(fps, 1));
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pair(1, 1));
    t->SetUINT32(MF_MT_AVG_BITRATE, 500000);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    t->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High);
    return t;
}

// Nothing is checked here, so tests can ask for types that must be refused, such as 7000 Hz or
// nine channels.
ComPtr<IMFMediaType> aacType(UINT32 rate, UINT32 channels, UINT32 bitrate) {
    ComPtr<IMFMediaType> t = newType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    t->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
    return t;
}

// Block alignment and bytes per second are not set; rate, channels and bits alone describe the
// format.
ComPtr<IMFMediaType> pcmType(UINT32 rate, UINT32 channels, UINT32 bits) {
    ComPtr<IMFMediaType> t = newType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    return t;
}

// Carries a size and a fixed rate of 30 fps, so a refusal of such a type is not due to a missing
// one of these.
ComPtr<IMFMediaType> videoType(REFGUID subtype, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> t = newType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    t->SetUINT64(MF_MT_FRAME_SIZE, pair(width, height));
    t->SetUINT64(MF_MT_FRAME_RATE, pair(30, 1));
    return t;
}

std::vector<AccessUnit> makeH264Clip(const std::string& referenceMp4, int frames, int width, int height,
                                     int fps) {
    // B-frames make decode order differ from presentation order, so the clip exercises both times.
    // Repeated headers put the parameter sets into the stream itself, in front of key frames.
    std::string arguments = "-f lavfi -i testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) +
                            ":r=" + std::to_string(fps) + " -frames:v " + std::to_string(frames) +
                            " -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -bf 2 -g 30"
                            " -x264-params repeat-headers=1";
    // This and the later setup failures give an empty clip, which callers have to check for.
    if (!fixtures::make(referenceMp4, arguments)) return {};

    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so ownership passes to the
    // unique_ptr only after success.
    if (avformat_open_input(&raw, referenceMp4.c_str(), nullptr, nullptr) < 0) return {};
    std::unique_ptr<AVFormatContext, InputClose> input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
    AVStream* stream = input->streams[0];

    AVBSFContext* bsfRaw = nullptr;
    // MP4 stores each NAL unit behind its length; this filter replaces the lengths with Annex B
    // start codes.
    if (av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsfRaw) < 0) return {};
    std::unique_ptr<AVBSFContext, BsfFree> bsf(bsfRaw);
    // Stream parameters and time base must be in place before av_bsf_init, which reads them to set
    // up the filter.
    avcodec_parameters_copy(bsf->par_in, stream->codecpar);
    bsf->time_base_in = stream->time_base;
    if (av_bsf_init(bsf.get()) < 0) return {};

    std::vector<AccessUnit> units;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Takes out packets until the filter has none ready, since one packet sent need not give
    // exactly one back.
    auto collect = [&] {
        while (av_bsf_receive_packet(bsf.get(), packet.get()) == 0) {
            AccessUnit unit;
            unit.bytes.assign(packet->data, packet->data + packet->size);
            // Times move from the stream's time base to 100 ns units; at 30 fps a frame lasts
            // about 333333 of them.
            unit.pts = av_rescale_q(packet->pts, stream->time_base, kHns);
            unit.dts = av_rescale_q(packet->dts, stream->time_base, kHns);
            unit.duration = av_rescale_q(packet->duration, stream->time_base, kHns);
            unit.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            units.push_back(std::move(unit));
            av_packet_unref(packet.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // A successful send takes over the packet's data and leaves the packet blank for reuse.
        // Skipped or refused packets keep theirs and must be unreferenced here.
        if (packet->stream_index != 0 || av_bsf_send_packet(bsf.get(), packet.get()) < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        collect();
    }
    // A null packet marks the end of input, so the last collect also gets what the filter still
    // held.
    av_bsf_send_packet(bsf.get(), nullptr);
    collect();
    return units;
}

std::vector<uint8_t> parameterSets(const std::vector<uint8_t>& unit) {
    // Start code positions; a NAL unit runs to the next start code.
    std::vector<size_t> starts;
    // Writing the bound as i + 3 <= size avoids an unsigned wrap for units under three bytes. A
    // 4-byte start code matches at its second zero.
    for (size_t i = 0; i + 3 <= unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i + 3);
    std::vector<uint8_t> sets;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Ends before the next 3-byte start code; the loop below then drops zeros, such as the
        // extra one of a 4-byte code. In 00 00 00 01 67 AA 00 00 00 01 68 the starts are 4 and 10,
        // end goes from 7 to 6, and 67 AA remains.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : unit.size();
        while (end > starts[k] && unit[end - 1] == 0) --end;
        // The NAL type is in the low five bits: 0x67 gives 7, an SPS, and 0x68 gives 8, a PPS.
        int type = unit[starts[k]] & 0x1F;
        if (type != 7 && type != 8) continue;
        sets.insert(sets.end(), {0, 0, 0, 1});
        sets.insert(sets.end(), unit.begin() + static_cast<long>(starts[k]), unit.begin() + static_cast<long>(end));
    }
    return sets;
}

ComPtr<IMFSample> sampleOf(const AccessUnit& unit) {
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    MFCreateMemoryBuffer(static_cast<DWORD>(unit.bytes.size()), buffer.put());
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    std::memcpy(memory, unit.bytes.data(), unit.bytes.size());
    buffer->Unlock();
    // The buffer does not notice the copied bytes; until this is set, its current length stays 0.
    buffer->SetCurrentLength(static_cast<DWORD>(unit.bytes.size()));
    MFCreateSample(sample.put());
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(unit.pts);
    sample->SetSampleDuration(unit.duration);
    // The attribute is unsigned, so a negative decode time, possible with B-frames, is stored by
    // its bit pattern and must be cast back when read.
    sample->SetUINT64(MFSampleExtension_DecodeTimestamp, static_cast<UINT64>(unit.dts));
    sample->SetUINT32(MFSampleExtension_CleanPoint, unit.key ? 1 : 0);
    return sample;
}

// count is the number of values over all channels, and time is in 100 ns units. No duration is set
// on the sample.
ComPtr<IMFSample> pcmSample(const int16_t* samples, size_t count, LONGLONG time) {
    const DWORD bytes = static_cast<DWORD>(count * sizeof(int16_t));
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    MFCreateMemoryBuffer(bytes, buffer.put());
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    // An empty vector may hand over a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (bytes) std::memcpy(memory, samples, bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    MFCreateSample(sample.put());
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(time);
    return sample;
}

// A swept sine: its phase never repeats, so the decoded audio lines up with
// the input at exactly one lag.
std::vector<int16_t> sine(UINT32 rate, UINT32 channels, double seconds) {
    // Rounded rather than cut off, as a product such as 0.1 * 48000 may land just below a whole
    // number and lose a frame.
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<int16_t> samples(frames * channels);
    for (UINT32 c = 0; c < channels; ++c) {
        // Each channel sweeps up one octave over the clip: 440 to 880 Hz for the first, 660 to
        // 1320 Hz for the second.
        const double start = 440.0 * std::pow(1.5, c), end = start * 2.0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The phase is the integral of a linearly rising frequency. Its slope is start at t =
            // 0 and end at t = seconds, hence the 2 in the divisor.
            const double phase = 2.0 * M_PI * (start * t + (end - start) * t * t / (2.0 * seconds));
            samples[i * channels + c] = static_cast<int16_t>(std::lround(16383.0 * std::sin(phase)));
        }
    }
    return samples;
}

std::vector<int16_t> decodeAudio(const std::string& file, UINT32 channels) {
    std::string command = "ffmpeg -v error -i " + testsupport::shellQuote(file) + " -map 0:a:0 -f s16le -ac " +
                          std::to_string(channels) + " -";
    std::string bytes = testsupport::run(command).output;
    // Two bytes make a sample and an odd last byte is dropped. If ffmpeg yields no output, the
    // result is empty.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The lag comes from a plain search over -maxLag to maxLag, correlating a short window to keep it
// cheap. For one second at 48000 Hz the window starts at frame 24000 and has min(8192, 12000) =
// 8192 frames.
Alignment bestAlignment(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, UINT32 channels,
                        int maxLag) {
    const long frames = static_cast<long>(input.size() / channels);
    const long decodedFrames = static_cast<long>(decoded.size() / channels);
    // Correlate a window from the middle, then measure the whole overlap.
    const long windowStart = frames / 2, windowFrames = std::min<long>(8192, frames / 4);
    Alignment best;
    // Lower than any real score, so the first lag is always taken, even when its correlation is
    // negative.
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (long i = windowStart; i < windowStart + windowFrames; ++i) {
            long j = i + lag;
            // Frames that fall outside the decoded sound add nothing to the score.
            if (j < 0 || j >= decodedFrames) continue;
            for (UINT32 c = 0; c < channels; ++c)
                score += static_cast<double>(input[i * channels + c]) * decoded[j * channels + c];
        }
        // The strict comparison keeps the lowest lag when scores are equal.
        if (score > bestScore) {
            bestScore = score;
            best.lag = lag;
        }
    }
    double signal = 0, noise = 0;
    for (long i = 0; i < frames; ++i) {
        long j = i + best.lag;
        if (j < 0 || j >= decodedFrames) continue;
        for (UINT32 c = 0; c < channels; ++c) {
            double x = input[i * channels + c], y = decoded[j * channels + c];
            signal += x * x;
            noise += (x - y) * (x - y);
        }
    }
    // Noise at a thousandth of the signal's energy gives 30 dB. Zero noise would divide by zero,
    // so 1000 stands for an exact match; no overlap at all also ends there.
    best.snrDb = noise > 0 ? 10.0 * std::log10(signal / noise) : 1000.0;
    return best;
}

// No output becomes -1, which no duration can equal, whereas strtod gives 0 for text that is not a
// number.
double toDouble(const std::string& text) { return text.empty() ? -1.0 : std::strtod(text.c_str(), nullptr); }

}  // namespace sinktest
