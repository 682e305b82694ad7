/*
 * Converts decoded float sound to the device's 16-bit format through one resampler kept from call
 * to call. The resampler may hold back some sound between calls, so samples must arrive in order,
 * and a jump in the stream needs `flush` first.
 */
#include "mfplay/pcm_converter.h"

#include "mfcompat/comptr.h"

namespace mfcompat::mfplay {

std::unique_ptr<PcmConverter> PcmConverter::create(int rate, int channels, int deviceRate, int deviceChannels) {
    if (rate <= 0 || channels <= 0 || deviceRate <= 0 || deviceChannels <= 0) return nullptr;
    std::unique_ptr<PcmConverter> made(new PcmConverter());
    made->inRate = rate;
    made->inChannels = channels;
    made->outRate = deviceRate;
    made->outChannels = deviceChannels;
    if (!made->prepare()) return nullptr;
    return made;
}

bool PcmConverter::prepare() {
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* made = nullptr;
    int err = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_FLT, inRate,
                                  0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Ownership passes before the result is checked, so a context that fails to initialise is
    // still freed.
    resampler.reset(made);
    return err >= 0 && made && swr_init(made) >= 0;
}

HRESULT PcmConverter::convert(IMFSample* sample, std::vector<PcmBlock>& out) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return S_OK;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&bytes, nullptr, &length))) return S_OK;
    // For stereo, 8192 bytes / (4 * 2) gives 1024 frames.
    int frames = static_cast<int>(length / (sizeof(float) * static_cast<DWORD>(inChannels)));
    PcmBlock block;
    block.frameDuration = 1e7 / outRate;
    LONGLONG time = 0;
    // What the resampler still holds came before this sample.
    int64_t held = swr_get_delay(resampler.get(), 10000000);
    // The delay must be read before this sample is fed in. With 5 ms held (50000 units), a sample
    // at 1000000 yields a block starting at 950000.
    block.time = SUCCEEDED(sample->GetSampleTime(&time)) ? time - held : LONGLONG(AV_NOPTS_VALUE);
    // An upper bound that only sizes the buffer; the block is cut to the real count after
    // converting. A count of zero adds no block.
    int capacity = swr_get_out_samples(resampler.get(), frames);
    HRESULT hr = S_OK;
    if (capacity > 0) {
        block.samples.resize(static_cast<size_t>(capacity) * outChannels);
        uint8_t* target = reinterpret_cast<uint8_t*>(block.samples.data());
        const uint8_t* from = bytes;
        int made = swr_convert(resampler.get(), &target, capacity, &from, frames);
        if (made > 0) {
            block.samples.resize(static_cast<size_t>(made) * outChannels);
            out.push_back(std::move(block));
        } else if (made < 0) {
            hr = E_FAIL;
        }
    }
    buffer->Unlock();
    return hr;
}

// Builds a fresh resampler with the same formats; replacing the old one discards the sound it
// held.
void PcmConverter::flush() { prepare(); }

}  // namespace mfcompat::mfplay
