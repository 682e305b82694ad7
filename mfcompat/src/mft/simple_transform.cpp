/*
 * Keeps the IMFTransform state for transforms with one input and one output, and leaves the media
 * work to virtual hooks. A caller sets the input type, then the output type, then feeds
 * ProcessInput and empties ProcessOutput. The first input calls start(); what the hooks pass to
 * emit() waits in the pending queue, and ProcessOutput hands it out in order. Once started is set
 * the types are fixed: both setters refuse, and nothing clears it.
 */
#include "mft/simple_transform.h"

#include "mf/media_objects.h"

namespace mfcompat {

namespace {

// Types cross the interface as copies, so a caller that changes its object later cannot alter the
// one that was checked.
ComPtr<IMFMediaType> copyOf(IMFMediaType* type) {
    ComPtr<IMFMediaType> copy = newMediaType();
    if (copy && type) type->CopyAllItems(copy.get());
    return copy;
}

}  // namespace

HRESULT SimpleTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                         DWORD* outputMaximum) {
    if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
    *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
    return S_OK;
}

HRESULT SimpleTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    if (!inputStreams || !outputStreams) return E_POINTER;
    *inputStreams = *outputStreams = 1;
    return S_OK;
}

HRESULT SimpleTransform::GetInputStreamInfo(DWORD inputStreamID, MFT_INPUT_STREAM_INFO* streamInfo) {
    if (!streamInfo) return E_POINTER;
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    *streamInfo = {};
    streamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES;
    return S_OK;
}

HRESULT SimpleTransform::GetOutputStreamInfo(DWORD outputStreamID, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    if (!streamInfo) return E_POINTER;
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    *streamInfo = {};
    streamInfo->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    return S_OK;
}

HRESULT SimpleTransform::GetInputAvailableType(DWORD inputStreamID, DWORD, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    return inputStreamID != 0 ? MF_E_INVALIDSTREAMNUMBER : MF_E_NO_MORE_TYPES;
}

HRESULT SimpleTransform::GetOutputAvailableType(DWORD outputStreamID, DWORD typeIndex, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // At most one type is proposed, at index 0; index 1 ends the caller's enumeration.
    ComPtr<IMFMediaType> proposed = typeIndex == 0 ? proposedOutput() : nullptr;
    if (!proposed) return MF_E_NO_MORE_TYPES;
    *type = proposed.detach();
    return S_OK;
}

HRESULT SimpleTransform::SetInputType(DWORD inputStreamID, IMFMediaType* type, DWORD flags) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Holds for clearing and test-only calls too: after start() the hooks may have built their
    // state from these types.
    if (started) return MF_E_INVALIDREQUEST;
    if (!type) {
        if (!(flags & MFT_SET_TYPE_TEST_ONLY)) inputType = nullptr;
        return S_OK;
    }
    if (HRESULT hr = checkInput(type); FAILED(hr)) return hr;
    if (!(flags & MFT_SET_TYPE_TEST_ONLY)) inputType = copyOf(type);
    return S_OK;
}

HRESULT SimpleTransform::SetOutputType(DWORD outputStreamID, IMFMediaType* type, DWORD flags) {
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (started) return MF_E_INVALIDREQUEST;
    if (!type) {
        if (!(flags & MFT_SET_TYPE_TEST_ONLY)) outputType = nullptr;
        return S_OK;
    }
    // The input comes first because checkOutput may judge the output against it; clearing the
    // output above needs no input.
    if (!inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (HRESULT hr = checkOutput(type); FAILED(hr)) return hr;
    if (!(flags & MFT_SET_TYPE_TEST_ONLY)) outputType = copyOf(type);
    return S_OK;
}

HRESULT SimpleTransform::GetInputCurrentType(DWORD inputStreamID, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = copyOf(inputType.get()).detach();
    return S_OK;
}

HRESULT SimpleTransform::GetOutputCurrentType(DWORD outputStreamID, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = copyOf(outputType.get()).detach();
    return S_OK;
}

// Uses the same limit as ProcessInput: with 15 outputs waiting it accepts, with 16 it does not.
HRESULT SimpleTransform::GetInputStatus(DWORD inputStreamID, DWORD* flags) {
    if (!flags) return E_POINTER;
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    *flags = pending.size() < kMaxPending ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
    return S_OK;
}

HRESULT SimpleTransform::GetOutputStatus(DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = pending.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return S_OK;
}

HRESULT SimpleTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        // The types and started survive a flush, so the next input goes to process() without
        // another start().
        pending.clear();
        flush();
        return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN:
    // Before the first input start() has not run, so drain() is skipped. Both messages lead here:
    // a caller that sends both after starting has drain() called twice.
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return started ? drain() : S_OK;
    default: return S_OK;
    }
}

HRESULT SimpleTransform::ProcessInput(DWORD inputStreamID, IMFSample* sample, DWORD) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!sample) return E_POINTER;
    if (!inputType || !outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Refused before the sample is touched, so the caller can offer it again after taking an
    // output. Only new input is held back: one process() call may emit several samples and take
    // the queue past the limit.
    if (pending.size() >= kMaxPending) return MF_E_NOTACCEPTING;
    if (!started) {
        // After a failed start() started stays false, so the types can still be changed and the
        // next input tries again.
        if (HRESULT hr = start(); FAILED(hr)) return hr;
        started = true;
    }
    return process(sample);
}

HRESULT SimpleTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                       DWORD* status) {
    if (!outputSamples || !status || outputBufferCount != 1) return E_INVALIDARG;
    *status = 0;
    outputSamples[0].dwStatus = 0;
    if (pending.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (outputSamples[0].pSample) return E_INVALIDARG;  // this transform provides its samples
    // The queue's reference passes to the caller, who has to release the sample.
    outputSamples[0].pSample = pending.front().detach();
    pending.pop_front();
    return S_OK;
}

}  // namespace mfcompat
