#include "transcoder/mft_impl.h"

#include "core/safe_release.h"

namespace corvane_impl {

// corvane.h writes the platform's codes out by value.
static_assert(CORVANE_MFT_E_NO_OUTPUT_URL == E_INVALIDARG);
static_assert(CORVANE_MFT_E_NO_AAC_TYPE == E_UNEXPECTED);
static_assert(CORVANE_MFT_E_OUTPUT_REFUSED == E_ACCESSDENIED);
static_assert(CORVANE_MFT_E_OUTPUT_IN_USE == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
static_assert(CORVANE_MFT_E_ALREADY_CALLED == MF_E_INVALIDREQUEST);
static_assert(CORVANE_MFT_SOURCE_E_NO_URL == E_INVALIDARG);
static_assert(CORVANE_MFT_SOURCE_E_NO_OUT == E_POINTER);
static_assert(CORVANE_MFT_SOURCE_E_NOT_A_FILE == MF_E_UNSUPPORTED_BYTESTREAM_TYPE);

MFTImpl::MFTImpl() : creatingThread(std::this_thread::get_id()) {
    running.store(false);
    stopRequested.store(false);
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    if (comStarted) mediaFoundationStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    platformStarted = comStarted && mediaFoundationStarted;
}

MFTImpl::~MFTImpl() {
    if (running.load()) stop();
    if (source) source->Shutdown();
    if (session) session->Shutdown();
    if (worker.joinable()) {
        // Ended from inside onTranscodeFinished: the worker cannot wait for
        // itself; it touches nothing of this object after the listener
        // returns and ends by itself.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
    safeRelease(&session);
    safeRelease(&source);
    safeRelease(&topology);
    safeRelease(&profile);
    if (mediaFoundationStarted) MFShutdown();
    // A thread's apartment can only be left by that thread.
    if (comStarted && std::this_thread::get_id() == creatingThread) CoUninitialize();
}

HRESULT MFTImpl::createMediaSource(const wchar_t* url, IMFMediaSource** result) {
    if (!url) return CORVANE_MFT_SOURCE_E_NO_URL;
    if (!result) return CORVANE_MFT_SOURCE_E_NO_OUT;
    // Opening a FIFO for reading would wait for a writer that may never come.
    FileIdentity file = identifyFile(localPathOf(url).c_str());
    if (file.opened && !file.regular) return CORVANE_MFT_SOURCE_E_NOT_A_FILE;
    IMFSourceResolver* resolver = nullptr;
    IUnknown* object = nullptr;
    HRESULT hr = MFCreateSourceResolver(&resolver);
    if (SUCCEEDED(hr)) {
        MF_OBJECT_TYPE objectType = MF_OBJECT_INVALID;
        hr = resolver->CreateObjectFromURL(url, MF_RESOLUTION_MEDIASOURCE, nullptr, &objectType, &object);
    }
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(result));
    safeRelease(&resolver);
    safeRelease(&object);
    if (SUCCEEDED(hr)) {
        createdSource = *result;
        createdSourceFile = file;
    }
    return hr;
}

// The sink creates (truncates) its file when the topology is resolved:
// checked before, so that the source and things no file can replace are
// left as they are.
HRESULT MFTImpl::checkOutputPath(const wchar_t* outputUrl) const {
    FileIdentity output = identifyFile(localPathOf(outputUrl).c_str());
    if (!output.opened) return S_OK;
    if (!output.regular) return CORVANE_MFT_E_OUTPUT_REFUSED;
    if (source == createdSource && sameFile(output, createdSourceFile))
        return CORVANE_MFT_E_OUTPUT_IN_USE;
    return S_OK;
}

int32_t MFTImpl::transcode(IMFMediaSource* newSource, const wchar_t* outputUrl, MFTListener* listener) {
    if (!platformStarted) return CORVANE_MFT_E_NOT_STARTED;
    if (!newSource) return CORVANE_MFT_E_NO_SOURCE;
    // One transcode per object: a second would overwrite the held session
    // and topology while a worker may still use them.
    if (transcodeCalled) return CORVANE_MFT_E_ALREADY_CALLED;
    transcodeCalled = true;
    HRESULT hr = prepareSource(newSource);
    if (SUCCEEDED(hr)) hr = MFCreateMediaSession(nullptr, &session);
    if (SUCCEEDED(hr)) hr = MFCreateTranscodeProfile(&profile);
    if (SUCCEEDED(hr)) hr = setAudioAttributes();
    if (SUCCEEDED(hr)) hr = setVideoAttributes();
    if (SUCCEEDED(hr)) hr = setContainerAttributes();
    if (FAILED(hr)) return hr;
    return buildTopology(outputUrl, listener);
}

HRESULT MFTImpl::prepareSource(IMFMediaSource* newSource) {
    newSource->AddRef();
    source = newSource;
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    safeRelease(&descriptor);
    return hr;
}

int32_t MFTImpl::buildTopology(const wchar_t* outputUrl, MFTListener* listener) {
    if (!outputUrl) return CORVANE_MFT_E_NO_OUTPUT_URL;
    if (HRESULT checked = checkOutputPath(outputUrl); FAILED(checked)) return checked;
    HRESULT hr = MFCreateTranscodeTopology(source, outputUrl, profile, &topology);
    if (FAILED(hr)) return hr;
    applyEncoderSettings();
    hr = session->SetTopology(0, topology);
    if (FAILED(hr)) return hr;
    if (listener) {
        // The listener may end this object, so the worker may not start
        // before `worker` holds it: otherwise the destructor would read
        // `worker` while it is being assigned, or free it under the
        // assignment. Nothing of the object is touched after the unlock.
        std::unique_lock assigning(workerAssigned);
        worker = std::thread([this, listener] {
            { std::lock_guard assigned(workerAssigned); }
            runSessionEvents(listener);
        });
        return hr;
    }
    return runSessionEvents(nullptr);
}

void MFTImpl::stop() {
    stopRequested.store(true);
    if (running.load()) {
        if (session) session->Close();
        running.store(false);
    }
}

}  // namespace corvane_impl
