// mfcompat: reference counting and QueryInterface for classes that implement
// one or more COM interfaces, the way ATL or WRL serve Windows code.
//
//   class Thing : public mfcompat::ComObject<IMFTransform, ICodecAPI> { ... };
//   Thing* t = new Thing();   // reference count 1, owned by the caller
//
// QueryInterface answers IUnknown, every listed interface and every parent
// of a listed interface; a derived class may answer more by overriding
// queryExtraInterface. Counting is atomic, so references may be taken and
// dropped on any thread; the object is deleted by its last Release.
#pragma once

#include <atomic>
#include <type_traits>

#include "mfcompat/unknwn.h"

namespace mfcompat {

namespace detail {
template <typename Current, typename Listed>
bool findInChain(Listed* listed, REFIID riid, void** object) {
    if constexpr (std::is_same_v<Current, IUnknown> || std::is_void_v<Current>) {
        return false;
    } else {
        if (riid == InterfaceInfo<Current>::iid()) {
            *object = static_cast<Current*>(listed);
            return true;
        }
        return findInChain<typename InterfaceInfo<Current>::parent>(listed, riid, object);
    }
}

template <typename First, typename... Rest>
struct FirstOf {
    using type = First;
};
}  // namespace detail

template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        using First = typename detail::FirstOf<Interfaces...>::type;
        if (riid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(detail::findInChain<Interfaces>(static_cast<Interfaces*>(this), riid, object) || ...)) {
            if (!queryExtraInterface(riid, object)) return E_NOINTERFACE;
        }
        static_cast<IUnknown*>(static_cast<First*>(this))->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;
    // Sets *object (without adding a reference) and returns true to answer
    // an identifier that is not in the listed chains.
    virtual bool queryExtraInterface(REFIID, void**) { return false; }

private:
    std::atomic<ULONG> refCount{1};
};

}  // namespace mfcompat
