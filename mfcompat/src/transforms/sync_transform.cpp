/*
 * Implements what all derived transforms share: argument checks, current types, stream state and
 * the output queue. Input passes from ProcessInput through beginStream to the processInput hook,
 * which queues samples in ready; ProcessOutput then takes them from the front through deliver. Two
 * flags steer this: streaming says that startStreaming has succeeded, and draining holds new input
 * back until ProcessOutput has found the queue empty. Setting a type or flushing goes through
 * endStream, which resets the queue and both flags.
 */
#include "transforms/sync_transform.h"

#include <cstring>

#include "mf/media_objects.h"

namespace mfcompat {

// A constructor has no result to return, so a failed creation leaves attributes null and
// GetAttributes reports it as E_OUTOFMEMORY. The 2 is an initial size, not a limit.
SyncTransform::SyncTransform() { MFCreateAttributes(attributes.put(), 2); }

SyncTransform::~SyncTransform() = default;

// ---- streams --------------------------------------------------------------------

HRESULT SyncTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                       DWORD* outputMaximum) {
    if (!inputMinimum || !inputMaximum || !outputMinimum || !outputMaximum) return E_POINTER;
    *inputMinimum = *inputMaximum = *outputMinimum = *outputMaximum = 1;
    return S_OK;
}

HRESULT SyncTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    if (!inputStreams || !outputStreams) return E_POINTER;
    *inputStreams = *outputStreams = 1;
    return S_OK;
}

HRESULT SyncTransform::GetInputStreamInfo(DWORD inputStreamID, MFT_INPUT_STREAM_INFO* streamInfo) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!streamInfo) return E_POINTER;
    *streamInfo = {};
    describeInput(*streamInfo);
    return S_OK;
}

HRESULT SyncTransform::GetOutputStreamInfo(DWORD outputStreamID, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!streamInfo) return E_POINTER;
    *streamInfo = {};
    describeOutput(*streamInfo);
    return S_OK;
}

HRESULT SyncTransform::GetAttributes(IMFAttributes** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!attributes) return E_OUTOFMEMORY;
    attributes.copyTo(out);
    return S_OK;
}

// ---- types ----------------------------------------------------------------------

namespace {

// Turns an offer hook's answer into the caller's result. The type comes in by reference, so it is
// read only after the hook has filled it, whatever order the call's arguments are evaluated in.
HRESULT handOut(HRESULT offered, ComPtr<IMFMediaType>& type, IMFMediaType** out) {
    if (FAILED(offered)) return offered;
    if (!type) return E_OUTOFMEMORY;
    *out = type.detach();
    return S_OK;
}

}  // namespace

HRESULT SyncTransform::GetInputAvailableType(DWORD inputStreamID, DWORD typeIndex, IMFMediaType** type) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    *type = nullptr;
    ComPtr<IMFMediaType> offered;
    return handOut(offerInputType(typeIndex, offered), offered, type);
}

HRESULT SyncTransform::GetOutputAvailableType(DWORD outputStreamID, DWORD typeIndex, IMFMediaType** type) {
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return E_POINTER;
    *type = nullptr;
    ComPtr<IMFMediaType> offered;
    return handOut(offerOutputType(typeIndex, offered), offered, type);
}

HRESULT SyncTransform::adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    current = copyMediaType(type);
    // A null current has two causes: a null type, which clears the stream and succeeds, or a copy
    // that failed, which is an error.
    return type && !current ? E_OUTOFMEMORY : S_OK;
}

HRESULT SyncTransform::adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    current = copyMediaType(type);
    return type && !current ? E_OUTOFMEMORY : S_OK;
}

// Check, then (unless testing) stop streaming and let the transform adopt it.
HRESULT SyncTransform::setType(Direction direction, DWORD streamID, IMFMediaType* type, DWORD flags) {
    if (streamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    const bool input = direction == Direction::Input;
    // A null type skips the check, so the check hooks never receive one; with the test flag it
    // answers S_OK and changes nothing.
    HRESULT hr = !type ? S_OK : input ? checkInputType(type) : checkOutputType(type);
    if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
    // The stream ends while the old types are still current, so the flush hook still sees them.
    // Queued output is gone even if the adoption below fails.
    endStream();
    ComPtr<IMFMediaType> adopted;
    hr = input ? adoptInputType(type, adopted) : adoptOutputType(type, adopted);
    // The hook filled a local, so a failure leaves the member untouched. Only this direction's
    // member is written: if adoptOutputType calls dropInputType, the input type stays cleared.
    if (SUCCEEDED(hr)) (input ? currentInput : currentOutput) = std::move(adopted);
    return hr;
}

HRESULT SyncTransform::SetInputType(DWORD inputStreamID, IMFMediaType* type, DWORD flags) {
    return setType(Direction::Input, inputStreamID, type, flags);
}

HRESULT SyncTransform::SetOutputType(DWORD outputStreamID, IMFMediaType* type, DWORD flags) {
    return setType(Direction::Output, outputStreamID, type, flags);
}

HRESULT SyncTransform::GetInputCurrentType(DWORD inputStreamID, IMFMediaType** type) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    return copyMediaTypeTo(currentInput.get(), type, MF_E_TRANSFORM_TYPE_NOT_SET);
}

HRESULT SyncTransform::GetOutputCurrentType(DWORD outputStreamID, IMFMediaType** type) {
    if (outputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    return copyMediaTypeTo(currentOutput.get(), type, MF_E_TRANSFORM_TYPE_NOT_SET);
}

// ---- status and messages --------------------------------------------------------

HRESULT SyncTransform::GetInputStatus(DWORD inputStreamID, DWORD* flags) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!flags) return E_POINTER;
    if (!typesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = (!draining && canAcceptInput()) ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
    return S_OK;
}

HRESULT SyncTransform::GetOutputStatus(DWORD* flags) {
    if (!flags) return E_POINTER;
    if (!typesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = ready.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return S_OK;
}

void SyncTransform::endStream() {
    flush();
    // Cleared after the hook, so anything flush might queue is dropped as well.
    ready.clear();
    streaming = false;
    draining = false;
}

// Repeated calls start one stream: BEGIN_STREAMING, START_OF_STREAM and the first sample together
// run startStreaming once. A failed start leaves streaming false, so the next call tries again.
HRESULT SyncTransform::beginStream() {
    if (streaming) return S_OK;
    HRESULT hr = startStreaming();
    streaming = SUCCEEDED(hr);
    return hr;
}

HRESULT SyncTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        endStream();
        return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN: {
        if (!typesSet()) return S_OK;
        // The hook runs only for a started stream. Whatever it answers, streaming goes false so
        // that later input calls startStreaming again, and draining goes true even with an empty
        // queue, so a ProcessOutput call that finds nothing, a flush or a type change must come
        // before new input.
        HRESULT hr = streaming ? drain() : S_OK;
        streaming = false;
        draining = true;
        return hr;
    }
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        if (!typesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        return beginStream();
    case MFT_MESSAGE_SET_D3D_MANAGER:
        return E_NOTIMPL;
    default:
        return S_OK;
    }
}

// ---- input and output -----------------------------------------------------------

HRESULT SyncTransform::ProcessInput(DWORD inputStreamID, IMFSample* sample, DWORD) {
    if (inputStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!sample) return E_POINTER;
    if (!typesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (draining || !canAcceptInput()) return MF_E_NOTACCEPTING;
    HRESULT hr = beginStream();
    return SUCCEEDED(hr) ? processInput(sample) : hr;
}

HRESULT SyncTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                     DWORD* status) {
    if (!outputSamples || !status) return E_POINTER;
    if (outputBufferCount != 1) return E_INVALIDARG;
    *status = 0;
    MFT_OUTPUT_DATA_BUFFER& slot = outputSamples[0];
    // Reset ahead of the later checks, so their errors leave no stale status or events. pSample is
    // left alone because deliver reads it as the caller's choice.
    slot.dwStatus = 0;
    slot.pEvents = nullptr;
    if (slot.dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!typesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (ready.empty()) {
        draining = false;  // a drain is complete once everything was taken
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    HRESULT hr = deliver(ready.front().get(), slot);
    if (FAILED(hr)) return hr;
    // Removed only after delivery succeeded, so a failed call can be repeated for the same sample.
    // With three queued, successive calls report INCOMPLETE, INCOMPLETE and 0, and a fourth asks
    // for more input.
    ready.pop_front();
    if (!ready.empty()) slot.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
    return S_OK;
}

namespace {

// The produced bytes into the caller's sample: its first buffer, or a new
// one when it has none.
HRESULT copyBytes(IMFSample* produced, IMFSample* theirs) {
    ComPtr<IMFMediaBuffer> source;
    HRESULT hr = produced->ConvertToContiguousBuffer(source.put());
    if (FAILED(hr)) return hr;
    DWORD bufferCount = 0;
    theirs->GetBufferCount(&bufferCount);
    // No bytes are copied here: the caller's sample shares the produced buffer.
    if (bufferCount == 0) return theirs->AddBuffer(source.get());
    ComPtr<IMFMediaBuffer> target;
    hr = theirs->GetBufferByIndex(0, target.put());
    if (FAILED(hr)) return hr;
    DWORD size = 0, capacity = 0;
    source->GetCurrentLength(&size);
    target->GetMaxLength(&capacity);
    // Compared before either buffer is locked: 3000 bytes for a 2000-byte buffer return here with
    // nothing written.
    if (capacity < size) return MF_E_BUFFERTOOSMALL;
    BYTE *from = nullptr, *to = nullptr;
    hr = source->Lock(&from, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    hr = target->Lock(&to, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        if (size) std::memcpy(to, from, size);
        target->Unlock();
        hr = target->SetCurrentLength(size);
    }
    // Reached also when locking the target failed, so the source does not stay locked.
    source->Unlock();
    return hr;
}

}  // namespace

HRESULT SyncTransform::deliver(IMFSample* produced, MFT_OUTPUT_DATA_BUFFER& slot) const {
    if (!slot.pSample) {
        // This reference is the caller's own; ProcessOutput gives up the queue's when it pops the
        // sample.
        produced->AddRef();
        slot.pSample = produced;
        return S_OK;
    }
    IMFSample* theirs = slot.pSample;
    HRESULT hr = copyBytes(produced, theirs);
    if (SUCCEEDED(hr)) hr = produced->CopyAllItems(theirs);
    if (FAILED(hr)) return hr;
    LONGLONG value = 0;
    if (SUCCEEDED(produced->GetSampleTime(&value))) theirs->SetSampleTime(value);
    if (SUCCEEDED(produced->GetSampleDuration(&value))) theirs->SetSampleDuration(value);
    return S_OK;
}

}  // namespace mfcompat
