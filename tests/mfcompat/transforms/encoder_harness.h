// Helpers for driving the H.264 encoder transform the way the platform's
// callers do: negotiate types, feed raw frames one at a time, pull every
// output after each input, then drain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfttest {

using mfcompat::ComPtr;

struct EncodedFrame {
    std::vector<uint8_t> bytes;
    LONGLONG time = 0;
    LONGLONG duration = -1;  // -1: none set
    int64_t decodeTime = 0;
    bool cleanPoint = false;
};

struct OutputTypeSpec {
    UINT32 width = 320;
    UINT32 height = 240;
    UINT32 fpsNum = 30;
    UINT32 fpsDen = 1;
    UINT32 bitrate = 1'000'000;
    UINT32 profile = eAVEncH264VProfile_High;  // 0: leave the attribute out
};

ComPtr<IMFMediaType> makeOutputType(const OutputTypeSpec& spec);
ComPtr<IMFMediaType> makeInputType(const GUID& subtype, UINT32 width, UINT32 height, UINT32 fpsNum = 30,
                                   UINT32 fpsDen = 1);

// The built-in encoder through the registry (first H.264 video encoder).
ComPtr<IMFTransform> createEncoder();

HRESULT setUInt(IMFTransform* transform, const GUID& api, UINT32 value);
HRESULT setBool(IMFTransform* transform, const GUID& api, bool value);

// Presentation time of frame `index` at `fps` frames per second, 100 ns.
LONGLONG frameTime(int index, UINT32 fpsNum = 30, UINT32 fpsDen = 1);

ComPtr<IMFSample> makeFrameSample(const uint8_t* bytes, size_t size, LONGLONG time, LONGLONG duration);

// Takes one output; S_OK with the frame, or the transform's failure
// (MF_E_TRANSFORM_NEED_MORE_INPUT when nothing is ready).
HRESULT pullOne(IMFTransform* transform, EncodedFrame& frame);
// Pulls until the transform needs more input; returns the frames.
std::vector<EncodedFrame> pullAll(IMFTransform* transform);

struct EncodeRun {
    std::vector<EncodedFrame> frames;  // in output order
    size_t beforeDrain = 0;            // frames that came out before the drain
    std::vector<LONGLONG> inputTimes;
    HRESULT failure = S_OK;            // first unexpected result
};

// Feeds `count` frames of `frameBytes` each from `raw`, pulling after every
// input, then drains.
EncodeRun encodeFrames(IMFTransform* transform, const std::vector<uint8_t>& raw, size_t frameBytes, int count);

std::vector<uint8_t> concatenate(const std::vector<EncodedFrame>& frames);
// NAL unit types of an Annex B access unit, in order.
std::vector<int> nalTypes(const std::vector<uint8_t>& accessUnit);

// Raw frames made by ffmpeg from testsrc2 in the given pixel format.
std::vector<uint8_t> makeRawVideo(const std::string& path, UINT32 width, UINT32 height, int frames,
                                  const std::string& pixelFormat);
// Decodes an H.264 elementary stream with ffmpeg to raw I420 at `yuvPath`;
// true on success.
bool decodeToI420(const std::string& h264Path, const std::string& yuvPath);
// I420 frames with their two chroma planes swapped: YV12.
std::vector<uint8_t> swapChromaPlanes(const std::vector<uint8_t>& i420, UINT32 width, UINT32 height);

}  // namespace mfttest
