// Sound for the audio device: decoded samples (32-bit float, interleaved,
// as the platform's audio decoders give them) converted with libswresample
// into interleaved 16-bit PCM in the device's rate and channels.
//
// Used by one thread (the player's audio thread).
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat::mfplay {

// A run of PCM frames for the device, and the media time of its first frame.
struct PcmBlock {
    LONGLONG time = 0;
    // Media time one frame stands for (100-ns units; 1e7 / rate of output).
    double frameDuration = 0;
    std::vector<int16_t> samples;  // interleaved
};

class PcmConverter {
public:
    // From float sound of `rate` and `channels` to the device's format.
    static std::unique_ptr<PcmConverter> create(int rate, int channels, int deviceRate, int deviceChannels);

    // Appends the block made of one decoded sample (nothing for an empty one).
    HRESULT convert(IMFSample* sample, std::vector<PcmBlock>& out);
    // Forgets the sound the converter holds (after a seek).
    void flush();

private:
    struct ResamplerCloser {
        void operator()(SwrContext* s) const { swr_free(&s); }
    };
    PcmConverter() = default;
    bool prepare();

    std::unique_ptr<SwrContext, ResamplerCloser> resampler;
    int inRate = 0, inChannels = 0, outRate = 0, outChannels = 0;
};

}  // namespace mfcompat::mfplay
