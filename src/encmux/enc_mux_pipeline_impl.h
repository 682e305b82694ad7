// encMuxPipelineImpl: the encoder-mux pipeline handed to hosts as
// sys_enc_mux_pip_interface. It checks arguments and state, decides when the
// streams are added and writing begins, fits and scales video frames into
// the configured box, and forwards the rest to its backend.
//
// Results (0 = success):
//   open            -1 no backend, -2 a file is open, -3 the file could not be created
//   setVideoFormat  -1 a size below 1, -2 writing has begun
//   setAudioFormat  -1 no file open, -2 rate or channels below 1, -3 audio stream exists,
//                   -4 writing has begun, -5 the stream could not be added
//   pushVideoFrame  -1 no file open, -2 no video format, -3 a null array or a size below 1,
//                   -4 no scaler, -5 two-plane frame that needs scaling, -6 scaling failed,
//                   -7 the frame could not be encoded or written (also: the file was finished by stop)
//   pushAudioSamples -1 no file open, -2 no audio stream, -5 video configured but no frame yet,
//                   -6 the samples could not be written (also: the file was finished by stop)
//   stop, close     -1 finishing the file failed
//
// Threading: control operations run under one recursive lock. A video push
// and an audio push may run at the same time on two threads (each kind from
// one thread); stop, close and release must not overlap a push. Create and
// destroy the object on the same thread (the backend's COM apartment).
#pragma once

#include <atomic>
#include <mutex>

#include "corvane/corvane.h"
#include "encmux/encoder_mux_pipeline_hw_interface.h"
#include "frame/shared_handle.h"
#include "vpp/vpp_adapter.h"

class encMuxPipelineImpl final : public sys_enc_mux_pip_interface {
public:
    encMuxPipelineImpl();
    ~encMuxPipelineImpl() override;
    encMuxPipelineImpl(const encMuxPipelineImpl&) = delete;
    encMuxPipelineImpl& operator=(const encMuxPipelineImpl&) = delete;

    int32_t open(const char* path) override;
    int32_t setVideoFormat(int32_t width, int32_t height, float frameRate) override;
    int32_t setAudioFormat(int32_t sampleRate, int32_t channelCount) override;
    int32_t pushVideoFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height, int32_t pixelFormat,
                           const uint8_t* const* planes, const int32_t* planeWidths, const int32_t* planeHeights,
                           const int32_t* planeStrides, int64_t reserved, int64_t timestampMs) override;
    int32_t pushAudioSamples(int32_t reserved1, int32_t reserved2, const void* data, uint32_t byteCount,
                             int64_t timestampMs) override;
    int32_t stop() override;
    int32_t close() override;
    void release() override;

private:
    struct FramePlanes {
        const uint8_t* planes[3] = {};
        int32_t widths[3] = {};
        int32_t heights[3] = {};
        int32_t strides[3] = {};
    };

    int32_t beginVideoRun(int32_t width, int32_t height);
    int32_t scaleFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height, int32_t pixelFormat,
                       const uint8_t* const* planes, const int32_t* planeStrides, FramePlanes& scaled);

    EncoderMuxPipelineHWInterface* backend = nullptr;
    // Read without the lock by the pushes, so atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> videoConfigured{false};
    // The open file was finished by stop: pushes are refused until close,
    // so that nothing is added to a finished file.
    std::atomic<bool> finished{false};
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    float frameRate = 0;
    std::recursive_mutex lock;
    SharedHandle<vppAdapterInterface> vppAdapter;
};
