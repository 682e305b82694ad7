// A base for the platform's own one-in, one-out synchronous transforms (the
// decoders, the frame-rate converter, the video processor, the resampler):
// the IMFTransform bookkeeping is here, the work in four hooks.
//
// Streams: one input and one output, both id 0. Types: the input type
// first, then the output type (checkInput/checkOutput decide); a type can be
// tested with MFT_SET_TYPE_TEST_ONLY. Samples: the transform provides its
// output samples; results wait in a queue that ProcessOutput empties one
// sample per call, MF_E_TRANSFORM_NEED_MORE_INPUT when it is empty.
// ProcessInput answers MF_E_NOTACCEPTING while more than kMaxPending
// outputs wait. COMMAND_DRAIN and NOTIFY_END_OF_STREAM call drain(), which
// queues what the transform still holds; COMMAND_FLUSH calls flush().
//
// Threading: one thread drives the transform at a time; no locks.
// Ownership: types handed out are copies; outputs are new samples with one
// reference for the caller.
#pragma once

#include <deque>

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

class SimpleTransform : public ComObject<IMFTransform> {
public:
    static constexpr size_t kMaxPending = 16;

    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) override;
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD inputStreamID, MFT_INPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetOutputStreamInfo(DWORD outputStreamID, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD inputStreamID, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT GetOutputAvailableType(DWORD outputStreamID, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT SetInputType(DWORD inputStreamID, IMFMediaType* type, DWORD flags) override;
    HRESULT SetOutputType(DWORD outputStreamID, IMFMediaType* type, DWORD flags) override;
    HRESULT GetInputCurrentType(DWORD inputStreamID, IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(DWORD outputStreamID, IMFMediaType** type) override;
    HRESULT GetInputStatus(DWORD inputStreamID, DWORD* flags) override;
    HRESULT GetOutputStatus(DWORD* flags) override;
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    HRESULT ProcessInput(DWORD inputStreamID, IMFSample* sample, DWORD flags) override;
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

protected:
    // Whether the transform takes these types (the other one may be unset).
    virtual HRESULT checkInput(IMFMediaType* type) = 0;
    virtual HRESULT checkOutput(IMFMediaType* type) = 0;
    // The output type the transform proposes for the current input, if any.
    virtual ComPtr<IMFMediaType> proposedOutput() { return nullptr; }
    // Called once both types are set, before the first input.
    virtual HRESULT start() { return S_OK; }
    virtual HRESULT process(IMFSample* sample) = 0;
    virtual HRESULT drain() { return S_OK; }
    virtual void flush() {}

    void emit(ComPtr<IMFSample> sample) { pending.push_back(std::move(sample)); }

    ComPtr<IMFMediaType> inputType;
    ComPtr<IMFMediaType> outputType;

private:
    bool started = false;
    std::deque<ComPtr<IMFSample>> pending;
};

}  // namespace mfcompat
