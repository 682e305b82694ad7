#include "transforms/frame_rate_converter.h"

#include <algorithm>
#include <cmath>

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
        inputSlots = SUCCEEDED(readPair(inputType(), MF_MT_FRAME_RATE, num, den)) && num && den
                         ? std::min(1.0, double(den) * rateNum / (double(num) * rateDen))
                         : 0;
        return S_OK;
    }
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override;
    void flush() override {
        held = nullptr;
        anchored = false;
        nextSlot = 0;
        std::fill(recentRepeats, recentRepeats + 3, 0);
    }

private:
    LONGLONG slotTime(int64_t slot) const {
        return origin + av_rescale(slot, 10000000LL * rateDen, rateNum);
    }
    // The slots lie on the grid of the stream's own timeline (slot n at
    // n / rate from time 0), as ffmpeg's do, not on the first picture: a
    // first picture a fraction of a slot late moves which slot every later
    // picture falls into.
    LONGLONG slotGridAtOrBefore(LONGLONG time) const {
        const int64_t slot = av_rescale_rnd(time, rateNum, 10000000LL * rateDen,
                                            static_cast<AVRounding>(AV_ROUND_DOWN));
        return av_rescale(slot, 10000000LL * rateDen, rateNum);
    }
    // A time in slots from the first slot, unrounded.
    double slotsAt(LONGLONG time) const { return double(time - origin) * rateNum / (10000000.0 * rateDen); }
    HRESULT emit(const ComPtr<IMFSample>& picture, int64_t count);

    UINT32 rateNum = 30, rateDen = 1;
    double inputSlots = 0;  // one input picture's length in slots (at most 1), 0 when the stream states no rate
    bool anchored = false;
    LONGLONG origin = 0;
    int64_t nextSlot = 0;
    ComPtr<IMFSample> held;  // the last picture given
    int64_t recentRepeats[3] = {};  // slots the last three pictures' gaps filled, the latest first
};

HRESULT FrameRateConverter::emit(const ComPtr<IMFSample>& picture, int64_t count) {
    for (; picture && count > 0; --count, ++nextSlot) {
        ComPtr<IMFSample> out = newSample();
        if (!out) return E_OUTOFMEMORY;
        DWORD buffers = 0;
        picture->GetBufferCount(&buffers);
        for (DWORD i = 0; i < buffers; ++i) {
            ComPtr<IMFMediaBuffer> buffer;
            if (SUCCEEDED(picture->GetBufferByIndex(i, buffer.put()))) out->AddBuffer(buffer.get());
        }
        LONGLONG time = slotTime(nextSlot);
        out->SetSampleTime(time);
        out->SetSampleDuration(slotTime(nextSlot + 1) - time);
        queueOutput(std::move(out));
    }
    return S_OK;
}

// Each picture takes the next slot unless it lies too far behind it (then it
// is dropped) or too far ahead (then the slots up to it are filled), with
// the margins of ffmpeg's constant-rate output, so that a conversion shows
// the source pictures that ffmpeg's own conversion shows at each moment.
HRESULT FrameRateConverter::processInput(IMFSample* sample) {
    LONGLONG time = 0, duration = 0;
    if (!anchored) {
        if (FAILED(sample->GetSampleTime(&time))) time = 0;
        anchored = true;
        origin = slotGridAtOrBefore(time);
    }
    if (FAILED(sample->GetSampleTime(&time))) time = slotTime(nextSlot);
    double length = inputSlots;
    if (length <= 0)
        length = SUCCEEDED(sample->GetSampleDuration(&duration)) && duration > 0
                     ? std::min(1.0, double(duration) * rateNum / (10000000.0 * rateDen))
                     : 1.0;
    double behind = slotsAt(time) - double(nextSlot);  // > 0: the picture lies after the next slot
    const double reach = behind + length;
    if (behind < 0 && reach > 0) behind = 0;
    int64_t count = 1, repeats = 0;
    if (reach < -1.1) {
        count = 0;
    } else if (reach > 1.1) {
        count = std::llrint(reach);
        if (behind > 1.1) repeats = std::min<int64_t>(count, std::llrint(behind - 0.6));
    }
    // A gap before the picture shows the picture before it.
    if (HRESULT hr = emit(held ? held : ComPtr<IMFSample>(sample), repeats); FAILED(hr)) return hr;
    if (HRESULT hr = emit(ComPtr<IMFSample>(sample), count - repeats); FAILED(hr)) return hr;
    held = ComPtr<IMFSample>(sample);
    std::copy_backward(recentRepeats, recentRepeats + 2, recentRepeats + 3);
    recentRepeats[0] = repeats;
    return S_OK;
}

HRESULT FrameRateConverter::drain() {
    // A stream that gave pictures but no slot (all behind) still shows one.
    // Else the last picture fills the gap a picture usually leaves before
    // the next (the median of the last three gaps), as ffmpeg's end does: a
    // sparse stream lasts until its next picture would have come.
    const int64_t gap = std::max(std::min(recentRepeats[0], recentRepeats[1]),
                                 std::min(std::max(recentRepeats[0], recentRepeats[1]), recentRepeats[2]));
    HRESULT hr = emit(held, nextSlot == 0 ? 1 : gap);
    flush();
    return hr;
}

}  // namespace

HRESULT createFrameRateConverter(REFIID riid, void** object) { return createTransform<FrameRateConverter>(riid, object); }

}  // namespace mfcompat
