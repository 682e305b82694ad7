// The activation objects that MFTEnumEx hands out: an attribute store that
// describes one registered transform, plus the means to create it.
//
// Threading: every method may be called from any thread; activation is
// serialised by the object's own lock, so concurrent ActivateObject calls
// create the transform once.
// Ownership: the activation object keeps one reference to the transform it
// created until ShutdownObject or DetachObject; each ActivateObject hands the
// caller a further reference.
#pragma once

#include <functional>
#include <mutex>

#include "mf/attribute_store.h"
#include "mfcompat/comobject.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Creates a new transform answering `riid` in *object (one reference).
using TransformCreator = std::function<HRESULT(REFIID riid, void** object)>;

class TransformActivate : public AttributesImpl<ComObject<IMFActivate>> {
public:
    explicit TransformActivate(TransformCreator creator) : creator(std::move(creator)) {}

    HRESULT ActivateObject(REFIID riid, void** object) override;
    HRESULT ShutdownObject() override;
    HRESULT DetachObject() override;

private:
    std::mutex lock;
    TransformCreator creator;
    ComPtr<IUnknown> activated;
};

}  // namespace mfcompat
