// EncoderMuxPipelineHWInterface: what the pipeline facade needs from a
// backend that writes an MP4 file with one H.264 and one AAC stream.
//
// Ownership: the facade owns its backend and ends it with release(); there
// is no virtual destructor.
// Threading: the facade calls everything under its lock except
// writeVideoFrame and writeAudioSamples, which may run at the same time as
// each other (never two video writes at once). No write runs during
// finishWriting or closeWriter: the facade lets the running writes finish
// and refuses later ones before it calls them.
#pragma once

#include <cstdint>

class EncoderMuxPipelineHWInterface {
public:
    virtual bool isWriterReady() = 0;
    virtual bool hasVideoStream() = 0;
    virtual bool hasAudioStream() = 0;
    // Creates the writer for a path; negative when it was not created.
    virtual int32_t openOutput(const char* path) = 0;
    // HRESULTs.
    virtual int32_t addVideoStream(int32_t width, int32_t height, float frameRate) = 0;
    virtual int32_t addAudioStream(int32_t sampleRate, int32_t channelCount) = 0;
    virtual int32_t writeVideoFrame(int32_t width, int32_t height, int32_t pixelFormat, const uint8_t* const* planes,
                                    const int32_t* planeWidths, const int32_t* planeHeights,
                                    const int32_t* planeStrides, int64_t reserved, int64_t timestampMs) = 0;
    virtual int32_t writeAudioSamples(int32_t reserved1, int32_t reserved2, const void* data, uint32_t byteCount,
                                      int64_t timestampMs) = 0;
    virtual int32_t beginWriting() = 0;
    // 0, or -1 when finishing the file failed.
    virtual int32_t finishWriting() = 0;
    virtual int32_t closeWriter() = 0;
    virtual void release() = 0;

protected:
    ~EncoderMuxPipelineHWInterface() = default;
};
