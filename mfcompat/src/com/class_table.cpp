#include "com/class_table.h"

namespace mfcompat {

// Subsystems with a class of their own declare a weak creator here, so that
// the table stays usable while a subsystem is being built.
HRESULT createImagingFactory(REFCLSID clsid, REFIID riid, void** object) __attribute__((weak));

HRESULT createBuiltinClass(REFCLSID clsid, REFIID riid, void** object) {
    if (createImagingFactory) {
        HRESULT hr = createImagingFactory(clsid, riid, object);
        if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

}  // namespace mfcompat
