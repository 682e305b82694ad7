/*
 * Stands in for a real H.264 encoder so that tests can see how a caller negotiates with and feeds
 * a transform. A registration puts a class factory on the process's local transform list, and each
 * object that factory creates gets a copy of the script and a pointer to one common log. The
 * script decides which types, stream ids and interfaces are answered; the log collects what was
 * asked, under its mutex. Input bytes go to the log and are not encoded: each successful output is
 * the same fixed access unit, stamped with the time of the latest input.
 */
#include "fake_encoder.h"

#include <cstring>

using mfcompat::ComPtr;

namespace {

class FakeEncoder : public mfcompat::ComObject<IMFTransform, ICodecAPI> {
public:
    FakeEncoder(const FakeEncoderScript& script, std::shared_ptr<FakeEncoderLog> log) : script(script), log(log) {}

    // With codecApi off the interface is denied here although the class still implements it, so a
    // caller meets an encoder without codec settings. The out pointer is cleared as COM requires
    // on failure.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_ICodecAPI && !script.codecApi) {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, object);
    }

    // ---- IMFTransform ----
    HRESULT GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
        *a = *b = *c = *d = 1;
        return S_OK;
    }
    HRESULT GetStreamCount(DWORD* in, DWORD* out) override {
        *in = *out = 1;
        return S_OK;
    }
    HRESULT GetStreamIDs(DWORD, DWORD* in, DWORD, DWORD* out) override {
        // By Media Foundation convention E_NOTIMPL means the ids simply count up from 0, so a
        // caller should then use 0 for both streams. With fixedStreamIds off it has to use the
        // script's ids, 7 and 9 by default, and the log shows whether it did.
        if (script.fixedStreamIds) return E_NOTIMPL;
        *in = script.inputId;
        *out = script.outputId;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        noteOutput(id);
        info->dwFlags = 0;  // the caller brings the output sample
        // Must stay at least as large as the 34-byte unit that ProcessOutput copies into the
        // caller's buffer.
        info->cbSize = 4096;
        info->cbAlignment = 0;
        return S_OK;
    }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
        noteInput(id);
        {
            // The guard has its own scope after noteInput has returned, since both take the same
            // non-recursive mutex. The count includes the call that runs off the end: walking two
            // offers to MF_E_NO_MORE_TYPES adds 3.
            std::lock_guard guard(log->lock);
            ++log->typesAsked;
        }
        if (index >= script.offeredInputs.size()) return MF_E_NO_MORE_TYPES;
        HRESULT hr = MFCreateMediaType(type);
        if (SUCCEEDED(hr)) (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        // Several offers of one subtype are told apart by their index.
        if (SUCCEEDED(hr)) (*type)->SetGUID(MF_MT_SUBTYPE, script.offeredInputs[index]);
        // The sample size attribute is only a carrier for the index here; SetInputType reads it
        // back into chosenIndex, so the caller must hand back the offered type with this attribute
        // intact.
        if (SUCCEEDED(hr)) (*type)->SetUINT32(MF_MT_SAMPLE_SIZE, index);
        return hr;
    }
    HRESULT GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD) override {
        // Has to come before the guard: noteInput locks the same std::mutex, and locking it twice
        // on one thread is undefined, typically a deadlock.
        noteInput(id);
        std::lock_guard guard(log->lock);
        type->GetGUID(MF_MT_SUBTYPE, &log->chosenInput);
        type->GetUINT32(MF_MT_SAMPLE_SIZE, &log->chosenIndex);
        return S_OK;
    }
    HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD) override {
        noteOutput(id);
        std::lock_guard guard(log->lock);
        // The frame rate is one packed value, numerator in the high 32 bits and denominator in the
        // low: 30/1 is logged as (30 << 32) | 1.
        type->GetUINT64(MF_MT_FRAME_RATE, &log->outputFrameRate);
        type->GetUINT32(MF_MT_AVG_BITRATE, &log->outputBitrate);
        return S_OK;
    }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        std::lock_guard guard(log->lock);
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM) log->started = true;
        return S_OK;
    }
    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
        noteInput(id);
        ComPtr<IMFMediaBuffer> buffer;
        // Joins a sample made of several buffers into one, so each log entry holds the whole frame
        // in a single run of bytes.
        HRESULT hr = sample->ConvertToContiguousBuffer(buffer.put());
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard guard(log->lock);
            // Copies the bytes while the buffer is locked; data is not valid after Unlock.
            log->inputs.emplace_back(data, data + length);
        }
        buffer->Unlock();
        sample->GetSampleTime(&pendingTime);
        LONGLONG duration = 0;
        sample->GetSampleDuration(&duration);
        {
            std::lock_guard guard(log->lock);
            log->durations.push_back(duration);
        }
        // There is one slot, not a queue: the caller should fetch the output after each input,
        // because a second input before that replaces pendingTime and still yields one output.
        pending = true;
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) override {
        *status = 0;
        // GetOutputStreamInfo sets no flag for providing samples, so a call without a caller's
        // sample is refused.
        if (count != 1 || !outputs[0].pSample) return E_INVALIDARG;
        noteOutput(outputs[0].dwStreamID);
        // Ends the caller's drain loop: after one input the first call delivers and the next lands
        // here. The stream id has been logged in both cases.
        if (!pending) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        pending = false;
        ComPtr<IMFMediaBuffer> buffer;
        outputs[0].pSample->GetBufferByIndex(0, buffer.put());
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        // An access unit the sink writer can store: SPS, PPS and an IDR slice.
        static const uint8_t unit[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1e, 0xac, 0xd9, 0x40, 0xa0, 0x3d, 0xa1,
                                       0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0,
                                       0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
        std::memcpy(data, unit, sizeof unit);
        buffer->Unlock();
        // Writing through the locked pointer does not change the buffer's length, so it is set
        // here for readers to see the 34 bytes.
        buffer->SetCurrentLength(sizeof unit);
        outputs[0].pSample->SetSampleTime(pendingTime);
        // In 100 ns units, one frame at 30 fps: 10,000,000 / 30 = 333,333, whatever duration the
        // input carried.
        outputs[0].pSample->SetSampleDuration(333333);
        // Each unit holds an IDR slice, so each sample is marked as a key frame.
        outputs[0].pSample->SetUINT32(MFSampleExtension_CleanPoint, 1);
        return S_OK;
    }

    // ---- ICodecAPI ----
    HRESULT IsSupported(const GUID*) override { return S_OK; }
    HRESULT IsModifiable(const GUID*) override { return S_OK; }
    HRESULT GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetValue(const GUID* api, VARIANT* value) override {
        std::lock_guard guard(log->lock);
        // Keeps every call in order, repeats included, so a test can check the sequence as well as
        // the values.
        log->codecValues.emplace_back(*api, *value);
        return S_OK;
    }
    HRESULT RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

private:
    // Takes the log's lock itself, so it must be called without holding it; the same goes for
    // noteOutput.
    void noteInput(DWORD id) {
        std::lock_guard guard(log->lock);
        log->inputIdsUsed.push_back(id);
    }
    void noteOutput(DWORD id) {
        std::lock_guard guard(log->lock);
        log->outputIdsUsed.push_back(id);
    }
    FakeEncoderScript script;
    // Shared ownership lets a test read the log after the encoder has been released.
    std::shared_ptr<FakeEncoderLog> log;
    bool pending = false;
    LONGLONG pendingTime = 0;
};

class FakeEncoderFactory : public mfcompat::ComObject<IClassFactory> {
public:
    FakeEncoderFactory(const FakeEncoderScript& script, std::shared_ptr<FakeEncoderLog> log)
        : script(script), log(std::move(log)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object) *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (script.failCreation) return E_OUTOFMEMORY;
        // The local reference ends on return, leaving the caller's reference from QueryInterface
        // to keep the encoder alive; if the interface is refused, the encoder goes away here.
        auto encoder = mfcompat::adopt(new FakeEncoder(script, log));
        return encoder->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    FakeEncoderScript script;
    std::shared_ptr<FakeEncoderLog> log;
};

}  // namespace

ComPtr<IClassFactory> makeFakeEncoderFactory(const FakeEncoderScript& script, std::shared_ptr<FakeEncoderLog> log) {
    return mfcompat::adopt<IClassFactory>(new FakeEncoderFactory(script, std::move(log)));
}

LocalEncoderRegistration::LocalEncoderRegistration(IClassFactory* factory) : factory(factory) {
    MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, GUID_NULL};
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    MFTRegisterLocal(factory, MFT_CATEGORY_VIDEO_ENCODER, L"test encoder", 0, 1, &input, 1, &output);
}

// Unregisters by the same pointer that was registered, which the member keeps alive until then.
LocalEncoderRegistration::~LocalEncoderRegistration() { MFTUnregisterLocal(factory.get()); }
