// Built-in classes that CoCreateInstance can make without a registration
// (the imaging factory). COM knows none of them: each subsystem above it
// adds its creator once, from a constant of its own initialized when the
// library loads, before any caller can ask. Creators are asked in the
// order they were added; the table is safe to read from any thread.
#pragma once

#include "mfcompat/objbase.h"

namespace mfcompat {
bool comInitializedOnThisThread();

// Answers REGDB_E_CLASSNOTREG for a class it does not make.
using BuiltinClassCreator = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
// Returns true, so that a namespace-scope constant can add a creator.
bool addBuiltinClass(BuiltinClassCreator creator);
HRESULT createBuiltinClass(REFCLSID clsid, REFIID riid, void** object);
}  // namespace mfcompat
