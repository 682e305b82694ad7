// Finding a registered transform for a stream, as Media Foundation's
// topology loader does: those registered for the input's subtype first
// (locally registered ones ahead of the built-in ones, in MFTEnumEx's
// order), then every transform of the category for its major type, since a
// decoder may take a codec it does not list. The first candidate that
// accepts is kept; the others are never activated past the test.
//
// One search serves the media session's topology, the source reader and the
// player, so that a file finds the same decoder in all three.
//
// Threading: any thread; the registry is read under its own lock.
// Ownership: `transform` receives the one reference to the chosen object,
// its types already set.
#pragma once

#include <functional>

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Sets the types a candidate must take; false rejects it.
using TransformAcceptance = std::function<bool(IMFTransform* candidate)>;

HRESULT findRegisteredTransform(REFGUID category, IMFMediaType* input, const TransformAcceptance& accepts,
                                ComPtr<IMFTransform>& transform);

// A decoder that takes `input` and its own first offered output type. With
// `lowLatency`, MF_LOW_LATENCY is set on the candidate's attributes before
// its input type, where a decoder reads it.
HRESULT findRegisteredDecoder(REFGUID category, IMFMediaType* input, bool lowLatency, ComPtr<IMFTransform>& decoder);
// The same with every item of `settings` (MF_LOW_LATENCY,
// CODECAPI_AVDecNumWorkerThreads, ...) copied onto the candidate's
// attributes before its input type.
HRESULT findRegisteredDecoder(REFGUID category, IMFMediaType* input, IMFAttributes* settings,
                              ComPtr<IMFTransform>& decoder);

}  // namespace mfcompat
