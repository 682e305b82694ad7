// The transcode profile interface for the Windows build: mingw-w64's
// <mfidl.h> declares the profile functions but only names the interface.
// Its methods, in the platform's vtable order, are all the transcoder calls.
#pragma once

#include "core/platform.h"

#if defined(_WIN32) && !defined(__IMFTranscodeProfile_INTERFACE_DEFINED__)
#define __IMFTranscodeProfile_INTERFACE_DEFINED__
struct IMFTranscodeProfile : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAudioAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAudioAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContainerAttributes(IMFAttributes* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainerAttributes(IMFAttributes** attributes) = 0;
};
#endif
