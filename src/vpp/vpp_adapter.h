// vppAdapterInterface: the long-lived scaler of the encoder-mux pipeline.
// It brings every frame to one target size in three-plane 4:2:0 through one
// kvr engine and one output buffer, both made on first use.
//
// The target size and the first source size are fixed by the first call
// that creates the engine; later calls with another target are refused
// (-2), and so are sources whose aspect drifts beyond 2% of the first one
// (-3). The output planes belong to the adapter and are valid until the next
// call. One thread at a time; no lock.
//
// convertFrame results: 0 success; -1 a size below 1; -2 another target
// size; -3 aspect drift; -4 no engine; -6 output allocation failed (also for
// a target whose buffer exceeds 2^31 - 1 bytes); -7 the
// engine refused the picture.
#pragma once

#include <cstdint>
#include <memory>

#include <kvr/kvr.h>

#include "core/shared_handle.h"

class vppAdapterInterface {
public:
    virtual ~vppAdapterInterface() = default;
    virtual void release() = 0;
    virtual int32_t convertFrame(const VppFrame& source, int32_t targetWidth, int32_t targetHeight,
                                 VppFrame& destination) = 0;
};

class vppAdapterInterfaceImpl final : public vppAdapterInterface {
public:
    void release() override { delete this; }
    int32_t convertFrame(const VppFrame& source, int32_t targetWidth, int32_t targetHeight,
                         VppFrame& destination) override;

private:
    int32_t checkAgainstFirstCall(const VppFrame& source, int32_t targetWidth, int32_t targetHeight) const;
    int32_t allocateOutput(const VppFrame& source, int32_t targetWidth, int32_t targetHeight);

    int32_t firstSourceWidth = 0;
    int32_t firstSourceHeight = 0;
    VppFrame output{};
    std::unique_ptr<uint8_t[]> outputBuffer;
    SharedHandle<kvrIVpp> engine;
};

// One-shot operations of the thumbnail path, each with an engine of its own:
// 0 success, -1 no engine, -2 the engine refused.
int32_t vppScale(const VppFrame& source, VppFrame& destination);
int32_t vppRotate(const VppFrame& source, VppFrame& destination, int32_t rotationDegrees);
