/*
 * Converts 16-bit or float PCM to 16-bit PCM at another rate and channel count through one
 * SwrContext. Type checks restrict both formats, startStreaming builds the context from the set
 * types, and processInput passes each locked sample to convert, which queues the result. Output
 * times come from an anchor time plus a running frame count, so they stay continuous until an
 * input time jumps. The drain runs the same convert with no input.
 */
#include "transforms/audio_resampler.h"

#include <cstdlib>
#include <memory>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "mf/media_objects.h"
#include "transforms/builtin_transforms.h"
#include "transforms/providing_transform.h"

namespace mfcompat {

namespace {

struct ResamplerFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

struct PcmFormat {
    UINT32 rate = 0, channels = 0, bits = 0;
    bool isFloat = false;
};

// Accepts only 16-bit integer or 32-bit float with 1 to 8 channels and a nonzero rate. On failure
// the format may be partly filled.
HRESULT readFormat(IMFMediaType* type, PcmFormat& format) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (major != MFMediaType_Audio || (subtype != MFAudioFormat_PCM && subtype != MFAudioFormat_Float))
        return MF_E_INVALIDMEDIATYPE;
    format.isFloat = subtype == MFAudioFormat_Float;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &format.rate)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &format.channels)) || format.rate == 0 ||
        format.channels == 0 || format.channels > 8)
        return MF_E_INVALIDMEDIATYPE;
    // A missing sample size takes the subtype's usual one; a stated one must match it, so 24-bit
    // PCM is refused.
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &format.bits))) format.bits = format.isFloat ? 32 : 16;
    if (format.bits != (format.isFloat ? 32u : 16u)) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

constexpr LONGLONG kReanchorHns = 400000;  // 40 ms

class AudioResampler final : public ProvidingTransform {
protected:
    HRESULT offerOutputType(DWORD, ComPtr<IMFMediaType>&) override { return MF_E_NO_MORE_TYPES; }

    HRESULT checkInputType(IMFMediaType* type) override {
        PcmFormat format;
        return readFormat(type, format);
    }
    HRESULT checkOutputType(IMFMediaType* type) override {
        if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        PcmFormat format;
        if (HRESULT hr = readFormat(type, format); FAILED(hr)) return hr;
        return format.isFloat ? MF_E_INVALIDMEDIATYPE : S_OK;
    }
    HRESULT startStreaming() override;
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override { return convert(nullptr, 0); }
    // Reinitialising discards what the filter holds. With the anchor dropped, the next input that
    // carries a time starts a new count.
    void flush() override {
        anchored = false;
        if (resampler) swr_init(resampler.get());
    }

private:
    HRESULT convert(const uint8_t* input, int frames);

    // Filled by startStreaming; processInput and convert divide by and scale with them, so they
    // need it to have run first.
    PcmFormat in, out;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    bool anchored = false;
    LONGLONG anchorTime = 0;
    int64_t producedSinceAnchor = 0;
    int64_t consumedSinceAnchor = 0;
};

HRESULT AudioResampler::startStreaming() {
    readFormat(inputType(), in);
    readFormat(outputType(), out);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, int(in.channels));
    av_channel_layout_default(&outLayout, int(out.channels));
    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, int(out.rate), &inLayout,
                                  in.isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, int(in.rate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (err < 0) return E_OUTOFMEMORY;
    // Ownership passes before swr_init, so a context that fails to initialise is still freed.
    resampler.reset(raw);
    return swr_init(raw) < 0 ? MF_E_INVALIDMEDIATYPE : S_OK;
}

HRESULT AudioResampler::processInput(IMFSample* sample) {
    LockedSampleBytes bytes;
    if (HRESULT hr = bytes.lock(sample); FAILED(hr)) return hr;
    const DWORD frameBytes = in.channels * (in.bits / 8);
    LONGLONG time = 0;
    if (SUCCEEDED(sample->GetSampleTime(&time))) {
        // Input frames are counted here, not output, so samples delayed in the filter don't look
        // like a gap. At 48000 Hz, 4800 frames after anchor 0 give 1000000: an input at 1300000
        // continues the run, one at 1500000 re-anchors.
        LONGLONG expected = anchorTime + av_rescale(consumedSinceAnchor, 10000000, in.rate);
        if (!anchored || std::llabs(time - expected) > kReanchorHns) {
            if (anchored) {
                // Must precede the new anchor, so the tail is stamped on the old timeline.
                if (HRESULT hr = convert(nullptr, 0); FAILED(hr)) return hr;  // what the filter holds ends the run
                swr_init(resampler.get());
            }
            anchored = true;
            anchorTime = time;
            producedSinceAnchor = consumedSinceAnchor = 0;
        }
    } else if (!anchored) {
        anchored = true;
    }
    // Bytes short of a whole frame are dropped: 4098 bytes of 16-bit stereo make 1024 frames.
    int frames = int(bytes.length / frameBytes);
    consumedSinceAnchor += frames;
    return convert(bytes.data, frames);
}

HRESULT AudioResampler::convert(const uint8_t* input, int frames) {
    // An upper bound that includes samples held from earlier calls, so it can be positive with no
    // new input.
    int capacity = swr_get_out_samples(resampler.get(), frames);
    if (capacity <= 0) return S_OK;
    const DWORD frameBytes = out.channels * 2;
    ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(DWORD(capacity) * frameBytes);
    if (!buffer) return E_OUTOFMEMORY;
    BYTE* target = nullptr;
    buffer->Lock(&target, nullptr, nullptr);
    // Null input tells swr_convert to flush its tail.
    int produced = swr_convert(resampler.get(), &target, capacity, input ? &input : nullptr, frames);
    buffer->Unlock();
    if (produced < 0) return E_FAIL;
    if (produced == 0) return S_OK;
    buffer->SetCurrentLength(DWORD(produced) * frameBytes);
    ComPtr<IMFSample> sample = newSample();
    if (!sample) return E_OUTOFMEMORY;
    sample->AddBuffer(buffer.get());
    LONGLONG time = anchorTime + av_rescale(producedSinceAnchor, 10000000, out.rate);
    producedSinceAnchor += produced;
    sample->SetSampleTime(time);
    // The difference of two rounded positions, so rounding never accumulates: at 44100 Hz, two
    // blocks of 1024 end at 232200 and 464399, lasting 232200 and 232199.
    sample->SetSampleDuration(anchorTime + av_rescale(producedSinceAnchor, 10000000, out.rate) - time);
    queueOutput(std::move(sample));
    return S_OK;
}

}  // namespace

HRESULT createAudioResampler(REFIID riid, void** object) { return createTransform<AudioResampler>(riid, object); }

}  // namespace mfcompat
