/*
 * Keeps a locked list of creator functions and offers a requested class id to each in the order
 * they were added, until one recognizes it.
 */
#include "com/class_table.h"

#include <mutex>
#include <vector>

namespace mfcompat {

namespace {

struct BuiltinClasses {
    std::mutex lock;
    std::vector<BuiltinClassCreator> creators;
};

// Reached from other files' initializers, whatever their order.
BuiltinClasses& builtinClasses() {
    static BuiltinClasses* classes = new BuiltinClasses;  // outlives every static user
    return *classes;
}

}  // namespace

bool addBuiltinClass(BuiltinClassCreator creator) {
    BuiltinClasses& classes = builtinClasses();
    std::lock_guard guard(classes.lock);
    classes.creators.push_back(creator);
    return true;
}

HRESULT createBuiltinClass(REFCLSID clsid, REFIID riid, void** object) {
    BuiltinClasses& classes = builtinClasses();
    std::lock_guard guard(classes.lock);
    for (BuiltinClassCreator creator : classes.creators) {
        HRESULT hr = creator(clsid, riid, object);
        // Any other failure is final too, as the class was recognized. The lock is still held
        // while a creator runs, so a creator must not call back into this table.
        if (hr != REGDB_E_CLASSNOTREG) return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

}  // namespace mfcompat
