// mfcompat: COM start-up, apartments and object creation.
//
// Apartments are per thread: the first successful CoInitialize(Ex) on a
// thread fixes its model (apartment-threaded or multithreaded); further
// calls with the same model answer S_FALSE and must be matched by
// CoUninitialize too; a call asking for the other model answers
// RPC_E_CHANGED_MODE and needs no CoUninitialize.
//
// CoCreateInstance creates the platform's built-in classes (the imaging
// factory) and classes registered in-process with CoRegisterClassObject, on
// threads that have initialised COM.
#pragma once

#include "mfcompat/propvariant.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_ALL = 0x17,
};

#define REGCLS_MULTIPLEUSE 1

MFCOMPAT_API HRESULT CoInitialize(LPVOID reserved);
MFCOMPAT_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
MFCOMPAT_API void CoUninitialize();
MFCOMPAT_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object);
// Makes `factory` create `clsid` for CoCreateInstance in this process until
// CoRevokeClassObject with the returned cookie.
MFCOMPAT_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                                           LPDWORD cookie);
MFCOMPAT_API HRESULT CoRevokeClassObject(DWORD cookie);

MFCOMPAT_API LPVOID CoTaskMemAlloc(SIZE_T size);
MFCOMPAT_API void CoTaskMemFree(LPVOID memory);
