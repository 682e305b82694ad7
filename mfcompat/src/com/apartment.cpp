// Per-thread COM apartments and the in-process class table.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "com/class_table.h"
#include "mfcompat/comptr.h"
#include "mfcompat/objbase.h"

namespace {

// The mode has meaning only while initCount is above 0; the next first initialization on the
// thread overwrites it.
struct Apartment {
    unsigned initCount = 0;
    bool apartmentThreaded = false;
};
thread_local Apartment currentApartment;

struct RegisteredClass {
    CLSID clsid;
    mfcompat::ComPtr<IUnknown> factory;
    DWORD cookie;
};

struct ClassTable {
    std::mutex lock;
    std::vector<RegisteredClass> classes;
    DWORD nextCookie = 1;
};
ClassTable& classTable() {
    static ClassTable* table = new ClassTable;  // outlives every static user
    return *table;
}

}  // namespace

// On a fresh thread the first call returns S_OK and a second with the same mode S_FALSE, leaving a
// count of 2 that takes two CoUninitialize calls to undo. A call with the other mode fails and
// leaves the count alone, so it must not be paired with CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    bool wantsApartment = (coInit & COINIT_APARTMENTTHREADED) != 0;
    Apartment& apartment = currentApartment;
    if (apartment.initCount == 0) {
        apartment.apartmentThreaded = wantsApartment;
        apartment.initCount = 1;
        return S_OK;
    }
    if (apartment.apartmentThreaded != wantsApartment) return RPC_E_CHANGED_MODE;
    ++apartment.initCount;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // The count is unsigned; the test keeps a surplus call from wrapping it round.
    if (currentApartment.initCount > 0) --currentApartment.initCount;
}

namespace mfcompat {
bool comInitializedOnThisThread() { return currentApartment.initCount > 0; }
}  // namespace mfcompat

// A class id may be registered more than once: each entry gets its own cookie, and the earliest
// usable one serves CoCreateInstance until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, LPDWORD cookie) {
    if (!factory || !cookie) return E_INVALIDARG;
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    *cookie = table.nextCookie++;
    table.classes.push_back({clsid, mfcompat::ComPtr<IUnknown>(factory), *cookie});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
        if (it->cookie == cookie) {
            table.classes.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// Returns an owning pointer, so the factory stays alive and is called after the lock is released,
// even if another thread revokes it meanwhile. An entry that yields no IClassFactory is passed
// over.
static mfcompat::ComPtr<IClassFactory> findRegisteredFactory(REFCLSID clsid) {
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    for (auto& entry : table.classes) {
        if (entry.clsid == clsid) {
            mfcompat::ComPtr<IClassFactory> factory;
            if (SUCCEEDED(entry.factory.as(factory))) return factory;
        }
    }
    return {};
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!mfcompat::comInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
    // Registered factories come before built-in classes and so can replace them. They also receive
    // `outer` and decide on aggregation themselves, which built-in classes do not support.
    if (auto factory = findRegisteredFactory(clsid)) return factory->CreateInstance(outer, riid, object);
    if (outer) return CLASS_E_NOAGGREGATION;
    return mfcompat::createBuiltinClass(clsid, riid, object);
}

// A request for 0 bytes becomes 1, so null means only that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HRESULT QISearch(void* that, LPCQITAB table, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!that || !table) return E_NOINTERFACE;
    for (LPCQITAB entry = table; entry->piid; ++entry) {
        // IUnknown is answered from the first entry, so each query for it on an object gives the
        // same pointer, as COM's identity rule demands. The table ends at a null piid.
        if (*entry->piid == riid || (riid == IID_IUnknown && entry == table)) {
            auto* found = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + entry->dwOffset);
            found->AddRef();
            *object = found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}
