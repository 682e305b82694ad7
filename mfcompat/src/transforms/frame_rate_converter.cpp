#include "transforms/frame_rate_converter.h"

#include <algorithm>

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
        UINT32 num = 0, den = 0;
        statedFrameLength = SUCCEEDED(readPair(inputType(), MF_MT_FRAME_RATE, num, den)) && num && den
                                ? av_rescale(10000000LL, den, num)
                                : 0;
        return S_OK;
    }
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override;
    void flush() override {
        held = nullptr;
        nextSlot = 0;
        heldTime = heldLength = lastGap = 0;
        emitted = false;
    }

private:
    LONGLONG slotTime(int64_t slot) const { return av_rescale(slot, 10000000LL * rateDen, rateNum); }
    // The slot nearest a time; half-way goes to the later one. Times come
    // rounded to 100 ns, so a picture exactly half-way (every fourth of
    // 23.976 fps between slots of 29.97, every other of 59.94) may come a
    // unit early: taken a unit later it still lies no more than half-way.
    int64_t slotNearest(LONGLONG time) const {
        return av_rescale_rnd(time + 1, rateNum, 10000000LL * rateDen, AV_ROUND_NEAR_INF);
    }
    // The first slot at or after the midpoint of two pictures' times: the
    // first the later picture is nearer to (a slot on the midpoint shows the
    // later one). Halving the sum in the rescale keeps the half unit.
    int64_t firstSlotFromMidpoint(LONGLONG earlier, LONGLONG later) const {
        return av_rescale_rnd(earlier + later, rateNum, 20000000LL * rateDen, AV_ROUND_UP);
    }
    HRESULT emitHeldUpTo(int64_t endSlot);
    LONGLONG lengthOf(IMFSample* sample) const;

    UINT32 rateNum = 30, rateDen = 1;
    LONGLONG statedFrameLength = 0;  // one source picture's length by the input type's rate, 0 when it states none
    ComPtr<IMFSample> held;  // the last picture given: the next slots show it until a later one is nearer
    LONGLONG heldTime = 0, heldLength = 0;
    LONGLONG lastGap = 0;  // between the last two pictures' times
    int64_t nextSlot = 0;  // the first slot not yet given out
    bool emitted = false;
};

HRESULT FrameRateConverter::emitHeldUpTo(int64_t endSlot) {
    for (; held && nextSlot < endSlot; ++nextSlot) {
        ComPtr<IMFSample> out = newSample();
        if (!out) return E_OUTOFMEMORY;
        DWORD buffers = 0;
        held->GetBufferCount(&buffers);
        for (DWORD i = 0; i < buffers; ++i) {
            ComPtr<IMFMediaBuffer> buffer;
            if (SUCCEEDED(held->GetBufferByIndex(i, buffer.put()))) out->AddBuffer(buffer.get());
        }
        LONGLONG time = slotTime(nextSlot);
        out->SetSampleTime(time);
        out->SetSampleDuration(slotTime(nextSlot + 1) - time);
        queueOutput(std::move(out));
        emitted = true;
    }
    return S_OK;
}

// A picture's own length: its sample's duration, else the stream's frame
// length, else the gap the pictures before it left.
LONGLONG FrameRateConverter::lengthOf(IMFSample* sample) const {
    LONGLONG duration = 0;
    if (SUCCEEDED(sample->GetSampleDuration(&duration)) && duration > 0) return duration;
    if (statedFrameLength > 0) return statedFrameLength;
    return lastGap;
}

// A picture closes the slots nearer the held picture than itself: those
// show the held one. It is then held until a later picture shows where its
// own slots end.
HRESULT FrameRateConverter::processInput(IMFSample* sample) {
    LONGLONG time = 0;
    // Pictures come in display order: one without a time, or timed before
    // the picture before it (a decoder's guess for its last picture), follows
    // that picture rather than going back over slots already given out.
    if (FAILED(sample->GetSampleTime(&time))) time = held ? heldTime + heldLength : 0;
    else if (held && time < heldTime) time = heldTime + heldLength;
    if (!held) {
        nextSlot = slotNearest(time);
    } else {
        lastGap = time - heldTime;
        if (HRESULT hr = emitHeldUpTo(firstSlotFromMidpoint(heldTime, time)); FAILED(hr)) return hr;
    }
    held = ComPtr<IMFSample>(sample);
    heldTime = time;
    heldLength = lengthOf(sample);
    return S_OK;
}

HRESULT FrameRateConverter::drain() {
    // The last picture lasts to the end of its own length; a stream whose
    // pictures all fell into one slot still shows one.
    HRESULT hr = S_OK;
    if (held) {
        const LONGLONG length = heldLength > 0 ? heldLength : slotTime(1);
        hr = emitHeldUpTo(std::max(slotNearest(heldTime + length), emitted ? nextSlot : nextSlot + 1));
    }
    flush();
    return hr;
}

}  // namespace

HRESULT createFrameRateConverter(REFIID riid, void** object) { return createTransform<FrameRateConverter>(riid, object); }

}  // namespace mfcompat
