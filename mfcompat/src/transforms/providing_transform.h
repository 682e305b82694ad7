// ProvidingTransform: the shape shared by the transforms a transcode chains
// (the decoders, the frame-rate converter, the video processor and the
// resampler). Their caller sets both types, input first, so they offer no
// input type of their own; they hand out samples they allocate themselves,
// whole ones, and hold at most a few finished outputs before asking the
// caller to take them (MF_E_NOTACCEPTING until it does).
//
// Threading and ownership are SyncTransform's.
#pragma once

#include <cstddef>

#include "transforms/sync_transform.h"

namespace mfcompat {

class ProvidingTransform : public SyncTransform {
protected:
    // Finished outputs held before further input is refused.
    static constexpr size_t kPendingOutputs = 16;

    HRESULT offerInputType(DWORD, ComPtr<IMFMediaType>&) override { return MF_E_NO_MORE_TYPES; }
    void describeInput(MFT_INPUT_STREAM_INFO& info) override { info.dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES; }
    void describeOutput(MFT_OUTPUT_STREAM_INFO& info) override {
        info.dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    }
    bool canAcceptInput() const override { return queuedOutputs() < kPendingOutputs; }
};

}  // namespace mfcompat
