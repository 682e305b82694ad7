#include "transforms/frame_rate_converter.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "transforms/builtin_transforms.h"
#include "transforms/providing_transform.h"

namespace mfcompat {

namespace {

class FrameRateConverter final : public ProvidingTransform {
protected:
    HRESULT offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) override {
        if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index > 0) return MF_E_NO_MORE_TYPES;
        type = copyMediaType(inputType());
        return type ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT checkInputType(IMFMediaType* type) override {
        GUID major = GUID_NULL;
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        return major == MFMediaType_Video ? S_OK : MF_E_INVALIDMEDIATYPE;
    }
    HRESULT checkOutputType(IMFMediaType* type) override {
        if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        UINT32 num = 0, den = 0;
        if (FAILED(readPair(type, MF_MT_FRAME_RATE, num, den)) || num == 0 || den == 0) return MF_E_INVALIDMEDIATYPE;
        const bool samePictures = readGuid(type, MF_MT_SUBTYPE) == readGuid(inputType(), MF_MT_SUBTYPE) &&
                                  readUInt64Or(type, MF_MT_FRAME_SIZE, 0) == readUInt64Or(inputType(), MF_MT_FRAME_SIZE, 0);
        return samePictures ? S_OK : MF_E_INVALIDMEDIATYPE;
    }
    HRESULT startStreaming() override {
        readPair(outputType(), MF_MT_FRAME_RATE, rateNum, rateDen);
        return S_OK;
    }
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override;
    void flush() override {
        held = nullptr;
        anchored = false;
        nextSlot = 0;
    }

private:
    LONGLONG slotTime(int64_t slot) const {
        return origin + av_rescale(slot, 10000000LL * rateDen, rateNum);
    }
    // The slot a time falls in, rounded to the nearest.
    int64_t slotOf(LONGLONG time) const {
        return av_rescale_rnd(time - origin, rateNum, 10000000LL * rateDen, AV_ROUND_NEAR_INF);
    }
    HRESULT emitHeldUntil(int64_t endSlot);

    UINT32 rateNum = 30, rateDen = 1;
    bool anchored = false;
    LONGLONG origin = 0;
    int64_t nextSlot = 0;
    ComPtr<IMFSample> held;
    LONGLONG heldEnd = 0;
};

HRESULT FrameRateConverter::emitHeldUntil(int64_t endSlot) {
    for (; held && nextSlot < endSlot; ++nextSlot) {
        ComPtr<IMFSample> out = newSample();
        if (!out) return E_OUTOFMEMORY;
        DWORD count = 0;
        held->GetBufferCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IMFMediaBuffer> buffer;
            if (SUCCEEDED(held->GetBufferByIndex(i, buffer.put()))) out->AddBuffer(buffer.get());
        }
        LONGLONG time = slotTime(nextSlot);
        out->SetSampleTime(time);
        out->SetSampleDuration(slotTime(nextSlot + 1) - time);
        queueOutput(std::move(out));
    }
    return S_OK;
}

HRESULT FrameRateConverter::processInput(IMFSample* sample) {
    LONGLONG time = 0, duration = 0;
    if (FAILED(sample->GetSampleTime(&time))) time = held ? heldEnd : 0;
    if (FAILED(sample->GetSampleDuration(&duration)) || duration <= 0) duration = slotTime(1) - slotTime(0);
    if (!anchored) {
        anchored = true;
        origin = time;
    }
    if (HRESULT hr = emitHeldUntil(slotOf(time)); FAILED(hr)) return hr;
    held = ComPtr<IMFSample>(sample);
    heldEnd = time + duration;
    return S_OK;
}

HRESULT FrameRateConverter::drain() {
    // The output ends where the last picture ends: a last picture whose slot
    // lies at that end is dropped like any other between slots, and a stream
    // shorter than one slot still gives that slot.
    int64_t end = std::max<int64_t>(slotOf(heldEnd), 1);
    HRESULT hr = emitHeldUntil(end);
    held = nullptr;
    anchored = false;
    nextSlot = 0;
    return hr;
}

}  // namespace

HRESULT createFrameRateConverter(REFIID riid, void** object) { return createTransform<FrameRateConverter>(riid, object); }

}  // namespace mfcompat
