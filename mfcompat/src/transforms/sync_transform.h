// The base of every built-in transform: a synchronous IMFTransform with one
// input and one output stream. It answers the transform rules once, so that
// all transforms answer a call the same way; a transform supplies only its
// types and its processing through the hooks below.
//
// Streams: one input and one output, both id 0; any other id is
// MF_E_INVALIDSTREAMNUMBER. The stream set is fixed, so GetStreamIDs,
// AddInputStreams, DeleteInputStream and the per-stream attribute stores
// answer E_NOTIMPL, as do SetOutputBounds and ProcessEvent. GetAttributes
// returns the transform's own (initially empty) attribute store.
//
// Types: GetInput/OutputAvailableType ask offer*Type; Set*Type asks
// check*Type (nothing changes) and, unless MFT_SET_TYPE_TEST_ONLY, flushes
// and calls adopt*Type, which decides what the current type becomes. A null
// type clears the stream's type. GetInput/OutputCurrentType return a copy,
// MF_E_TRANSFORM_TYPE_NOT_SET while there is none. Whether one stream must
// be set before the other is the transform's rule (its check and offer
// hooks answer MF_E_TRANSFORM_TYPE_NOT_SET).
//
// Streaming needs both types; until then GetInput/OutputStatus,
// ProcessInput, ProcessOutput, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING and
// MFT_MESSAGE_NOTIFY_START_OF_STREAM answer MF_E_TRANSFORM_TYPE_NOT_SET.
// A stream starts with BEGIN_STREAMING, START_OF_STREAM or the first input
// (startStreaming, which may fail and then fails that call).
//
// Messages:
//   COMMAND_FLUSH        drops queued output and everything the transform
//                        holds (flush); S_OK with or without types.
//   COMMAND_DRAIN        the transform queues all output it still holds
//                        (drain); the stream then ends. Until ProcessOutput
//                        has answered MF_E_TRANSFORM_NEED_MORE_INPUT once,
//                        ProcessInput answers MF_E_NOTACCEPTING. Without
//                        types there is nothing to drain: S_OK.
//   NOTIFY_END_OF_STREAM marks the end of input; it produces nothing (send
//                        COMMAND_DRAIN for the rest). S_OK.
//   SET_D3D_MANAGER      E_NOTIMPL: software transforms only.
//   any other            S_OK.
//
// Flow: ProcessInput answers MF_E_NOTACCEPTING while draining or while
// canAcceptInput() is false (output waiting to be taken). ProcessOutput
// takes one queued sample per call, MFT_OUTPUT_DATA_BUFFER_INCOMPLETE in
// dwStatus when more are queued, MF_E_TRANSFORM_NEED_MORE_INPUT when none
// is. It takes exactly one MFT_OUTPUT_DATA_BUFFER (E_INVALIDARG otherwise).
// With pSample null the caller receives the transform's sample (one
// reference); with a sample of the caller's, the bytes are copied into its
// first buffer (a buffer is added when it has none; MF_E_BUFFERTOOSMALL
// when too small, the output then stays queued) and its time, duration and
// attributes become the output's.
//
// Writing a transform: derive from SyncTransform, implement the hooks under
// "what each transform supplies", keep the codec's own state in the derived
// class, hand finished samples to queueOutput, and list the creator
// (createTransform<YourTransform>) in builtin_transforms.h and the registry.
// The conformance suite in tests/mfcompat/transforms runs every registered
// transform through these rules.
//
// Threading: one thread drives a transform at a time, as for every
// synchronous transform; the base takes no locks and neither do the hooks.
// Reference counting alone is thread-safe (ComObject).
// Ownership: types handed out are copies with one reference for the caller;
// the transform keeps its own current types. Samples queued with
// queueOutput are held until delivered or flushed. Input samples are not
// kept beyond ProcessInput unless the transform takes a reference.
#pragma once

#include <deque>
#include <new>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

class SyncTransform : public ComObject<IMFTransform> {
public:
    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) final;
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) final;
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) final { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD inputStreamID, MFT_INPUT_STREAM_INFO* streamInfo) final;
    HRESULT GetOutputStreamInfo(DWORD outputStreamID, MFT_OUTPUT_STREAM_INFO* streamInfo) final;
    HRESULT GetAttributes(IMFAttributes** attributes) final;
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) final { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) final { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) final { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) final { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD inputStreamID, DWORD typeIndex, IMFMediaType** type) final;
    HRESULT GetOutputAvailableType(DWORD outputStreamID, DWORD typeIndex, IMFMediaType** type) final;
    HRESULT SetInputType(DWORD inputStreamID, IMFMediaType* type, DWORD flags) final;
    HRESULT SetOutputType(DWORD outputStreamID, IMFMediaType* type, DWORD flags) final;
    HRESULT GetInputCurrentType(DWORD inputStreamID, IMFMediaType** type) final;
    HRESULT GetOutputCurrentType(DWORD outputStreamID, IMFMediaType** type) final;
    HRESULT GetInputStatus(DWORD inputStreamID, DWORD* flags) final;
    HRESULT GetOutputStatus(DWORD* flags) final;
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) final { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) final { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) final;
    HRESULT ProcessInput(DWORD inputStreamID, IMFSample* sample, DWORD flags) final;
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) final;

protected:
    SyncTransform();
    ~SyncTransform() override;

    // ---- what each transform supplies ----------------------------------

    // The available type at `index` (a new object for the caller), given
    // the other stream's current type; MF_E_NO_MORE_TYPES past the last.
    virtual HRESULT offerInputType(DWORD index, ComPtr<IMFMediaType>& type) = 0;
    virtual HRESULT offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) = 0;
    // Whether `type` (not null) would be accepted now; changes nothing.
    virtual HRESULT checkInputType(IMFMediaType* type) = 0;
    virtual HRESULT checkOutputType(IMFMediaType* type) = 0;
    // Makes a checked type (or null: none) current after the base flushed.
    // `current` is what the stream reports from now on; the default keeps a
    // copy of `type`. On failure the stream keeps its previous type.
    virtual HRESULT adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current);
    virtual HRESULT adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current);
    // Stream information; `info` arrives zeroed.
    virtual void describeInput(MFT_INPUT_STREAM_INFO& info) = 0;
    virtual void describeOutput(MFT_OUTPUT_STREAM_INFO& info) = 0;

    // Both types are set and no stream runs: get ready for input.
    virtual HRESULT startStreaming() { return S_OK; }
    // One input sample of a running stream; outputs go to queueOutput.
    virtual HRESULT processInput(IMFSample* sample) = 0;
    // False while the transform wants its queued output taken first.
    virtual bool canAcceptInput() const { return true; }
    // Queue every output still held inside; the stream ends after it.
    virtual HRESULT drain() = 0;
    // Drop everything held inside (the base drops the queue); the stream ends.
    virtual void flush() = 0;

    // ---- what the base offers its transforms -----------------------------

    IMFMediaType* inputType() const { return currentInput.get(); }
    IMFMediaType* outputType() const { return currentOutput.get(); }
    bool typesSet() const { return currentInput && currentOutput; }
    // Forgets the input type (say, when a new output type no longer fits it).
    void dropInputType() { currentInput = nullptr; }
    void queueOutput(ComPtr<IMFSample> sample) { ready.push_back(std::move(sample)); }
    size_t queuedOutputs() const { return ready.size(); }

private:
    enum class Direction { Input, Output };

    HRESULT setType(Direction direction, DWORD streamID, IMFMediaType* type, DWORD flags);
    void endStream();
    HRESULT beginStream();
    HRESULT deliver(IMFSample* produced, MFT_OUTPUT_DATA_BUFFER& slot) const;

    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaType> currentInput;
    ComPtr<IMFMediaType> currentOutput;
    std::deque<ComPtr<IMFSample>> ready;
    bool streaming = false;
    bool draining = false;
};

// A new transform of type T answering `riid` in *object (one reference).
template <typename T>
HRESULT createTransform(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    auto* transform = new (std::nothrow) T();
    if (!transform) return E_OUTOFMEMORY;
    HRESULT hr = transform->QueryInterface(riid, object);
    transform->Release();
    return hr;
}

}  // namespace mfcompat
