// The library's five exported functions and, on Windows, its entry point.
#include "corvane/corvane.h"
#include "encmux/enc_mux_pipeline_impl.h"
#include "core/log_module.h"
#include "player/mfp_impl.h"
#include "thumbnail/thumbnail.h"
#include "transcoder/mft_impl.h"

#if defined(_WIN32)
#define CORVANE_EXPORT
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif

// The interface classes only declare these destructors; the implementing classes need one
// definition of each to link.
sys_enc_mux_pip_interface::~sys_enc_mux_pip_interface() = default;
corvane_impl::MFPInterface::~MFPInterface() = default;
corvane_impl::MFTInterface::~MFTInterface() = default;

extern "C" {

// Each call makes a new object and no record of it is kept here, so its release is up to the
// caller.
CORVANE_EXPORT corvane_impl::MFPInterface* CreateInstance() { return new corvane_impl::MFPImpl(); }

CORVANE_EXPORT corvane_impl::MFTInterface* CreateMFTInstance() { return new corvane_impl::MFTImpl(); }

CORVANE_EXPORT sys_enc_mux_pip_interface* CreateSysEncMuxPipInstance() {
    // Comes before the construction, so the log module is already registered when the constructor
    // runs.
    registerLogModule();
    return new encMuxPipelineImpl();
}

CORVANE_EXPORT HRESULT GetThumbNail(const wchar_t* sourcePath, const wchar_t* jpegPath) {
    // Forwards, so that the registration stays in one place.
    return GetThumbNail2(sourcePath, jpegPath, 0, 0);
}

CORVANE_EXPORT HRESULT GetThumbNail2(const wchar_t* sourcePath, const wchar_t* jpegPath, int32_t maxWidth,
                                     int32_t maxHeight) {
    registerLogModule();
    return makeThumbnail(sourcePath, jpegPath, maxWidth, maxHeight);
}

}  // extern "C"

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // DllMain does nothing on thread start and exit, so those notifications are switched off.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
