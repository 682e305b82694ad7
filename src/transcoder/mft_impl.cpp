#include "transcoder/mft_impl.h"

#include "frame/platform.h"

namespace corvane_impl {

MFTImpl::MFTImpl() {
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    if (comStarted) platformStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
}

MFTImpl::~MFTImpl() {
    // Only what started is shut down, so that a thread whose apartment had
    // another model is not uninitialised by us.
    if (platformStarted) MFShutdown();
    if (comStarted) CoUninitialize();
}

int32_t MFTImpl::transcode(IMFMediaSource*, const wchar_t*, MFTListener*) { return E_NOTIMPL; }

HRESULT MFTImpl::createMediaSource(const wchar_t*, IMFMediaSource** source) {
    if (source) *source = nullptr;
    return E_NOTIMPL;
}

}  // namespace corvane_impl
