// Built-in classes that CoCreateInstance can make without a registration
// (the imaging factory); each subsystem adds its class in class_table.cpp.
#pragma once

#include "mfcompat/objbase.h"

namespace mfcompat {
bool comInitializedOnThisThread();
HRESULT createBuiltinClass(REFCLSID clsid, REFIID riid, void** object);
}  // namespace mfcompat
