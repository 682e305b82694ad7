// mfcompat: IUnknown, IClassFactory and QISearch.
//
// Every interface of this platform derives from IUnknown and names its
// identifier and parent through `mfcompat_iid()` and `mfcompat_parent`, which
// mfcompat::ComObject uses to answer QueryInterface for the whole chain.
#pragma once

#include "mfcompat/wintypes.h"

#define MFCOMPAT_INTERFACE(Name, Parent)            \
    MFCOMPAT_NAMED_GUID(IID_##Name);                \
    struct Name;                                    \
    namespace mfcompat::detail {                    \
    template <>                                     \
    struct InterfaceInfo<Name> {                    \
        using parent = Parent;                      \
        static const IID& iid() { return IID_##Name; } \
    };                                              \
    }

namespace mfcompat::detail {
template <typename T>
struct InterfaceInfo;
}

struct IUnknown;
MFCOMPAT_NAMED_GUID(IID_IUnknown);
namespace mfcompat::detail {
template <>
struct InterfaceInfo<IUnknown> {
    using parent = void;
    static const IID& iid() { return IID_IUnknown; }
};
}  // namespace mfcompat::detail

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
using LPUNKNOWN = IUnknown*;

MFCOMPAT_INTERFACE(IClassFactory, IUnknown)
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

// Table-driven QueryInterface, as the shell's light-weight API offers it:
// entries of {interface id, byte offset of that interface in the object},
// ended by an entry with a null id.
struct QITAB {
    const IID* piid;
    DWORD dwOffset;
};
using LPCQITAB = const QITAB*;
#define QITABENTMULTI(Cthis, Ifoo, Iimpl) \
    { &IID_##Ifoo, static_cast<DWORD>(reinterpret_cast<char*>(static_cast<Iimpl*>(reinterpret_cast<Cthis*>(8))) - reinterpret_cast<char*>(8)) }
#define QITABENT(Cthis, Ifoo) QITABENTMULTI(Cthis, Ifoo, Ifoo)

MFCOMPAT_API HRESULT QISearch(void* that, LPCQITAB table, REFIID riid, void** object);
