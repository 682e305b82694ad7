// The transcoder's event loop over the media session, and its progress lines.
#include <cstdio>
#include <cstring>

#include "core/safe_release.h"
#include "transcoder/mft_impl.h"

namespace corvane_impl {

namespace {

// The fixed progress texts are ASCII. On Windows the runtime's secure wide
// output prints them; elsewhere a wide print would make standard output
// wide-oriented and silence the host's printf afterwards, so the same text
// goes out narrow.
void printLine(const wchar_t* text) {
#if defined(_WIN32)
    wprintf_s(L"%ls", text);
#else
    for (const wchar_t* c = text; *c; ++c) std::fputc(static_cast<char>(*c), stdout);
#endif
    std::fflush(stdout);
}

void printFailure(HRESULT status) {
#if defined(_WIN32)
    wprintf_s(L"Failed. 0x%X error condition triggered this event.\n", static_cast<unsigned>(status));
#else
    std::printf("Failed. 0x%X error condition triggered this event.\n", static_cast<unsigned>(status));
#endif
    std::fflush(stdout);
}

}  // namespace

int32_t MFTImpl::runSessionEvents(MFTListener* listener) {
    HRESULT result = S_OK;
    IMFMediaEvent* event = nullptr;
    for (;;) {
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        if (FAILED(result = session->GetEvent(0, &event))) break;
        if (FAILED(result = event->GetType(&type))) break;
        if (FAILED(result = event->GetStatus(&status))) break;
        if (FAILED(status)) {
            printFailure(status);
            result = status;
            break;
        }
        if (stopRequested.load() && !running.load()) {
            result = S_OK;
            break;
        }
        bool closed = false;
        if (FAILED(result = handleEvent(type, closed))) break;
        safeRelease(&event);
        if (closed) {
            result = S_OK;
            break;
        }
    }
    safeRelease(&event);
    // Nothing of this object is touched after the listener: it may end the object.
    if (listener) listener->onTranscodeFinished(result);
    return result;
}

HRESULT MFTImpl::handleEvent(MediaEventType type, bool& closed) {
    switch (type) {
    case MESessionTopologySet: {
        PROPVARIANT start;
        std::memset(&start, 0, sizeof start);
        HRESULT hr = session->Start(&GUID_NULL, &start);
        printLine(FAILED(hr) ? L"Failed to start the session...\n" : L"Ready to start.\n");
        running.store(true);
        // A stop that came while the session was starting saw it not yet
        // running and left the closing to this thread.
        if (SUCCEEDED(hr) && stopRequested.load()) stop();
        return hr;
    }
    case MESessionStarted: printLine(L"Started encoding...\n"); return S_OK;
    case MESessionClosed:
        printLine(L"Output file created.\n");
        closed = true;
        return S_OK;
    case MESessionEnded: {
        HRESULT hr = session->Close();
        if (SUCCEEDED(hr)) printLine(L"Finished encoding.\n");
        running.store(false);
        return hr;
    }
    default: return S_OK;
    }
}

}  // namespace corvane_impl
