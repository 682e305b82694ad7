// Records three seconds of a moving test picture (640x360 at 30 fps) and a
// 440 Hz tone (48 kHz stereo) into an MP4 file through the encoder-mux
// pipeline.
//
//   record [OUT.mp4]        default: recording.mp4
#include <corvane/corvane.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int width = 640, height = 360, framesPerSecond = 30, seconds = 3;
constexpr int sampleRate = 48000, channels = 2;

// A diagonal ramp that moves with the frame number, on grey chroma.
void drawFrame(std::vector<uint8_t>& luma, int frame) {
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            luma[row * width + column] = static_cast<uint8_t>((row + column + 4 * frame) & 0xff);
}

// One frame's share of a sine tone, the same on every channel.
void fillTone(std::vector<int16_t>& pcm, double& phase) {
    const double step = 2 * M_PI * 440.0 / sampleRate;
    for (size_t i = 0; i < pcm.size(); i += channels) {
        auto sample = static_cast<int16_t>(8000 * std::sin(phase));
        for (int c = 0; c < channels; ++c) pcm[i + c] = sample;
        phase += step;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "recording.mp4";

    sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
    if (int32_t code = pipeline->open(path); code != CORVANE_PIP_OK) {
        std::fprintf(stderr, "record: cannot create %s (open: %d)\n", path, code);
        pipeline->release();
        return 1;
    }
    pipeline->setVideoFormat(width, height, framesPerSecond);  // the box and the frame rate
    pipeline->setAudioFormat(sampleRate, channels);            // before the first frame

    // The three planes of one I420 frame (Y, then U and V at half size),
    // with their row sizes, rows and strides.
    std::vector<uint8_t> y(width * height), u(width * height / 4, 128), v(width * height / 4, 128);
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int32_t planeWidths[3] = {width, width / 2, width / 2};
    int32_t planeHeights[3] = {height, height / 2, height / 2};
    int32_t planeStrides[3] = {width, width / 2, width / 2};
    std::vector<int16_t> pcm(sampleRate / framesPerSecond * channels);  // one frame's worth of sound
    double phase = 0;

    int failed = 0;
    for (int frame = 0; frame < framesPerSecond * seconds && !failed; ++frame) {
        int64_t timeMs = int64_t{frame} * 1000 / framesPerSecond;
        drawFrame(y, frame);
        int32_t video = pipeline->pushVideoFrame(0, 0, width, height, 0, planes, planeWidths, planeHeights,
                                                 planeStrides, 0, timeMs);
        fillTone(pcm, phase);  // sound follows the first accepted frame
        int32_t audio = pipeline->pushAudioSamples(0, 0, pcm.data(), uint32_t(pcm.size() * sizeof(int16_t)), timeMs);
        if (video != CORVANE_PIP_OK || audio != CORVANE_PIP_OK) {
            std::fprintf(stderr, "record: frame %d refused (video %d, audio %d)\n", frame, video, audio);
            failed = 1;
        }
    }
    if (pipeline->stop() != CORVANE_PIP_OK) {  // finishes the file: drains the encoders, writes the index
        std::fprintf(stderr, "record: %s could not be finished\n", path);
        failed = 1;
    }
    pipeline->release();
    if (!failed) std::printf("record: wrote %s\n", path);
    return failed;
}
