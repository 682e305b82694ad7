// encMuxPipelineImpl: the encoder-mux pipeline handed to hosts as
// sys_enc_mux_pip_interface. It checks arguments and state, decides when the
// streams are added and writing begins, fits and scales video frames into
// the configured box, and forwards the rest to its backend.
//
// Results: the CORVANE_PIP_* codes of corvane.h, where each operation lists
// its conditions.
//
// Only a frame that is accepted begins writing and fixes the encoded size;
// a first frame refused for its own arguments leaves the pipeline as it was.
// Timestamps are placed by the backend's timeline (see
// EncoderMuxPipelineMFImpl): jitter, drift, repeats and jumps are normal
// input and never make later samples fail.
//
// Threading: control operations run under one recursive lock. A video push
// and an audio push may run at the same time on two threads (each kind from
// one thread). stop and close may be called from any thread while pushes
// run: a push that is running completes before the file is finished, and
// one that comes later is refused (after stop as not written, after close as
// no file). release is close and then destruction: no call may follow it, so
// the host must not start a push that could come after it. Create and
// destroy the object on the same thread (the backend's COM apartment).
#pragma once

#include <atomic>
#include <mutex>

#include "corvane/corvane.h"
#include "encmux/encoder_mux_pipeline_hw_interface.h"
#include "encmux/push_gate.h"
#include "core/shared_handle.h"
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

    // The host's description of one frame, as pushVideoFrame receives it.
    struct HostFrame {
        int32_t cropX, cropY, width, height, pixelFormat;
        const uint8_t* const* planes;
        const int32_t* planeWidths;
        const int32_t* planeHeights;
        const int32_t* planeStrides;
    };

    int32_t finishFile();
    void settleGate();
    int32_t pushFirstFrame(const HostFrame& host, int64_t reserved, int64_t timestampMs);
    int32_t prepareFrame(const HostFrame& host, int32_t targetWidth, int32_t targetHeight, FramePlanes& frame);
    int32_t scaleFrame(const HostFrame& host, int32_t targetWidth, int32_t targetHeight, FramePlanes& scaled);

    EncoderMuxPipelineHWInterface* backend = nullptr;
    // Read without the lock by the pushes, so atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> videoConfigured{false};
    // Admits pushes only while a file is being written; stop and close hold
    // it and wait for the running pushes before they touch the writer.
    // After stop it refuses pushes until close, so that nothing is added to
    // a finished file.
    PushGate gate;
    bool fileFinished = false;  // under the lock
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    float frameRate = 0;
    std::recursive_mutex lock;
    SharedHandle<vppAdapterInterface> vppAdapter;
};
