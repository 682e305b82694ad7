// Drives any registered transform the way the platform's callers (sink
// writer, pipeline, transcode session) do, knowing nothing of it but what
// the registry and the transform itself say: its registered types, the
// types it offers, its stream information.
//
// Types are negotiated as a topology loader does: the stream the transform
// accepts first, each offered type completed with a small fixture geometry
// (320x240 at 30 fps, 48 kHz stereo) where the offer leaves it open.
// Input for a raw format is made here; input for a compressed format comes
// from another registered transform that produces it (an encoder for a
// decoder), so new transforms join the conformance suite without a fixture
// of their own.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace conformance {

using mfcompat::ComPtr;

struct RegisteredTransform {
    std::string name;  // friendly name, for the test's label
    GUID category{};
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    ComPtr<IMFActivate> activate;
};

inline void PrintTo(const RegisteredTransform& entry, std::ostream* out) { *out << entry.name; }

// Every transform the registry lists, in every category.
std::vector<RegisteredTransform> registeredTransforms();
// A new instance (the activation object keeps none).
ComPtr<IMFTransform> createInstance(const RegisteredTransform& entry);

// A transform with both types set, and what it takes as input.
struct Negotiated {
    ComPtr<IMFTransform> transform;
    std::vector<ComPtr<IMFSample>> inputs;  // consecutive samples, in order
    std::string failure;                    // why negotiation failed, or empty
};
Negotiated negotiate(const RegisteredTransform& entry, size_t inputCount);

// One ProcessOutput with the transform's own sample (or, when it cannot
// provide one, a sample of cbSize bytes).
HRESULT pullOne(IMFTransform* transform, ComPtr<IMFSample>& sample);
// Pulls until MF_E_TRANSFORM_NEED_MORE_INPUT; the failure otherwise.
HRESULT pullAll(IMFTransform* transform, std::vector<ComPtr<IMFSample>>& samples);

}  // namespace conformance
