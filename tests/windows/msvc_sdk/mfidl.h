// Stand-in for the SDK's <mfidl.h> (see windows.h here): corvane.h only
// passes media-source pointers through; the host gives its reference up
// through IUnknown's slots, which every interface begins with.
#pragma once

#include <windows.h>

struct IUnknown {
    virtual HRESULT __stdcall QueryInterface(const void* iid, void** object) = 0;
    virtual unsigned long __stdcall AddRef() = 0;
    virtual unsigned long __stdcall Release() = 0;
};

struct IMFMediaSource : IUnknown {};
