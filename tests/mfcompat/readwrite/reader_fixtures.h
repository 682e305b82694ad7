// Clips for the source-reader tests, made with ffmpeg on first use and kept
// for the test process, and small helpers to open and read them.
#pragma once

#include <string>
#include <vector>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfcompat.h"

namespace readertest {

using mfcompat::ComPtr;

using fixtures::clip;

// Common clips.
std::string h264Mp4();  // 2 s 320x240 25 fps testsrc2, key frame every 25, with AAC audio
bool haveEncoder(const std::string& name);

ComPtr<IMFSourceReader> openReader(const std::string& path, bool videoProcessing = true);
HRESULT setVideoOutput(IMFSourceReader* reader, REFGUID subtype);

struct Picture {
    UINT32 width = 0;   // frame (buffer) size
    UINT32 height = 0;
    LONGLONG time = 0;
    bool cleanPoint = false;
    std::vector<uint8_t> bytes;
};
// Reads decoded samples of the first video stream; `frames` pictures (all
// when < 0). Fails the test on errors.
std::vector<Picture> readPictures(IMFSourceReader* reader, int frames);
std::vector<uint8_t> sampleBytes(IMFSample* sample);
// A packed pair attribute (frame size, rates, ratios).
HRESULT readPair(IMFAttributes* attributes, REFGUID key, UINT32& high, UINT32& low);

// ffmpeg's own decode of picture `index` (in output order) as raw pixels of
// `pixelFormat`; `filters` run before the conversion.
std::vector<uint8_t> ffmpegPicture(const std::string& path, int index, const std::string& pixelFormat,
                                   const std::string& filters = "", bool autorotate = false);

// PSNR of the B, G, R bytes of a width x height area of two BGRA images.
double psnrBgra(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height);
double psnrBytes(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace readertest
