// Sound of a media item: the source reader's native audio samples decoded
// with libavcodec and converted with libswresample into interleaved 16-bit
// PCM in the audio device's rate and channels.
//
// Used by one thread (the player's audio thread).
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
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

class AudioDecoder {
public:
    // A decoder for a native audio type of the source reader, or null when
    // this libavcodec cannot decode it.
    static std::unique_ptr<AudioDecoder> create(IMFMediaType* nativeType);
    ~AudioDecoder();

    int sampleRate() const { return codec->sample_rate; }
    int channels() const { return codec->ch_layout.nb_channels; }

    // The device's format.
    bool setOutput(int deviceRate, int deviceChannels);

    // Decodes one compressed sample into blocks appended to `out`. A
    // damaged sample is dropped. Fails only when memory runs out.
    HRESULT decode(IMFSample* sample, std::vector<PcmBlock>& out);
    // Forgets what the decoder and the converter hold (after a seek).
    void flush();

private:
    struct CodecCloser {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct ResamplerCloser {
        void operator()(SwrContext* s) const { swr_free(&s); }
    };
    explicit AudioDecoder(AVCodecContext* context) : codec(context) {}
    HRESULT receiveFrames(std::vector<PcmBlock>& out);
    bool prepareResampler(const AVFrame* frame);

    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int outRate = 0;
    int outChannels = 0;
    int configuredInRate = 0;
    int configuredInFormat = -1;
    AVChannelLayout configuredInLayout{};
};

}  // namespace mfcompat::mfplay
