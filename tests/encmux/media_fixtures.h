// Raw media made by ffmpeg for the pipeline tests, and a host-side pusher.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/corvane.h"

struct RawVideo {
    int32_t width = 0, height = 0, frames = 0;
    std::vector<uint8_t> bytes;  // I420 frames one after another
    // ffmpeg's layout: chroma planes of half the size rounded up.
    int32_t chromaWidth() const { return (width + 1) / 2; }
    int32_t chromaHeight() const { return (height + 1) / 2; }
    size_t frameBytes() const {
        return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chromaWidth()) * chromaHeight();
    }
    const uint8_t* frame(int32_t index) const { return bytes.data() + frameBytes() * index; }
};

// ffmpeg's testsrc2 (moving, detailed) as raw I420.
RawVideo makeTestVideo(const std::string& folder, int32_t width, int32_t height, double rate, int32_t frames);
// A sine tone as interleaved 16-bit PCM.
std::vector<int16_t> makeTone(int32_t sampleRate, int32_t channels, double seconds, double frequency = 1000.0);

// Pushes one frame of `video` whole (no region) with the given timestamp.
int32_t pushFrame(sys_enc_mux_pip_interface* pipeline, const RawVideo& video, int32_t index, int64_t timestampMs,
                  int32_t pixelFormat = 0);
// Pushes `pcm` in blocks of `blockSamples` per channel, timestamps from the
// sample count; returns the first non-zero result or 0.
int32_t pushAudio(sys_enc_mux_pip_interface* pipeline, const std::vector<int16_t>& pcm, int32_t sampleRate,
                  int32_t channels, int32_t blockSamples, size_t firstSample = 0, size_t sampleCount = SIZE_MAX);

// Signal-to-noise ratio (dB) of the decoded audio of `file` against `pcm`,
// over the middle of the signal, after finding the best alignment.
double audioSnr(const std::string& folder, const std::string& file, const std::vector<int16_t>& pcm,
                int32_t sampleRate, int32_t channels);
