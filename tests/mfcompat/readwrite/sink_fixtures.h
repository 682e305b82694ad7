// Fixtures for the sink writer and AAC encoder tests: media types, an
// H.264 clip split into access units with their times, PCM sine waves, and
// the measurements made on what the writer produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfcompat/mfcompat.h"
#include "mfcompat/comptr.h"

namespace sinktest {

using mfcompat::ComPtr;

ComPtr<IMFMediaType> h264Type(UINT32 width, UINT32 height, UINT32 fps);
ComPtr<IMFMediaType> aacType(UINT32 rate, UINT32 channels, UINT32 bitrate = 128000);
ComPtr<IMFMediaType> pcmType(UINT32 rate, UINT32 channels, UINT32 bits = 16);
ComPtr<IMFMediaType> videoType(REFGUID subtype, UINT32 width, UINT32 height);

// One access unit of an H.264 clip: Annex B bytes, times in 100 ns.
struct AccessUnit {
    std::vector<uint8_t> bytes;
    LONGLONG pts = 0;
    LONGLONG dts = 0;
    LONGLONG duration = 0;
    bool key = false;
};

// Encodes testsrc2 with libx264 (B-frames 2, GOP 30, parameter sets on
// every key frame) into `referenceMp4` with the ffmpeg tool, and reads its
// access units back in decode order as Annex B (h264_mp4toannexb).
std::vector<AccessUnit> makeH264Clip(const std::string& referenceMp4, int frames, int width, int height,
                                     int fps);

// The SPS and PPS NAL units of an Annex B access unit, each behind a
// 4-byte start code.
std::vector<uint8_t> parameterSets(const std::vector<uint8_t>& accessUnit);

ComPtr<IMFSample> sampleOf(const AccessUnit& unit);
ComPtr<IMFSample> pcmSample(const int16_t* samples, size_t count, LONGLONG time);

// Interleaved 16-bit sine waves, one frequency per channel (440 Hz, then
// a fifth up per channel), amplitude 0.5.
std::vector<int16_t> sine(UINT32 rate, UINT32 channels, double seconds);

// Decodes a file's first audio stream to interleaved 16-bit samples with
// the ffmpeg tool (edit lists applied, as a player does).
std::vector<int16_t> decodeAudio(const std::string& file, UINT32 channels);

struct Alignment {
    int lag = 0;        // decoded[i + lag] best matches input[i]
    double snrDb = 0;   // at that lag, over the overlapping samples
};
Alignment bestAlignment(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, UINT32 channels,
                        int maxLag);

double toDouble(const std::string& text);

}  // namespace sinktest
