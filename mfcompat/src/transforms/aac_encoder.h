// The built-in AAC encoder transform: a synchronous IMFTransform over
// libavcodec's native "aac" encoder (AAC-LC), 16-bit PCM in, raw AAC out.
//
// Types may be set in either order; each must agree with the other on rate
// and channel count, else MF_E_INVALIDMEDIATYPE:
//   input   MFAudioFormat_PCM, MF_MT_AUDIO_BITS_PER_SAMPLE 16, interleaved,
//           MF_MT_AUDIO_SAMPLES_PER_SECOND, MF_MT_AUDIO_NUM_CHANNELS (block
//           alignment and bytes per second are optional; when present they
//           must be the derived values);
//   output  MFAudioFormat_AAC with the same rate and channels, bit rate from
//           MF_MT_AVG_BITRATE, else MF_MT_AUDIO_AVG_BYTES_PER_SECOND x 8,
//           else kDefaultAacBitrate; MF_MT_AAC_PAYLOAD_TYPE 0 (raw) if given.
// Rates: the kAacSampleRates below; channels 1 to 8 in libavutil's default
// layout for the count (3 is 2.1 and 7 is 6.1, both carried in a program
// config element inside the AudioSpecificConfig).
//
// The current output type (GetOutputCurrentType, a copy) carries:
//   MF_MT_USER_DATA      the 12 bytes that follow WAVEFORMATEX in a
//                        HEAACWAVEINFO (payload type 0, profile-level
//                        indication, zeros) and then the AudioSpecificConfig;
//                        the ASC alone is user data from offset
//                        kAacUserDataHeaderBytes;
//   MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, MF_MT_AVG_BITRATE,
//   MF_MT_AUDIO_AVG_BYTES_PER_SECOND (the bit rate in force);
//   MFCOMPAT_MT_AAC_ENCODER_DELAY  the encoder's priming in samples per
//                        channel (1024): the first output frame decodes to
//                        that much silence ahead of the first input sample.
//
// Timing: input bytes of any count are gathered into frames of 1024 samples
// per channel. Output sample times are presentation times of the decoded
// frames, counted sample-exactly from the first input sample's time: frame
// k starts at firstTime + (k * 1024 - delay) / rate, so the first frame
// (pure priming) starts `delay` before the first input, and a container that
// trims `delay` samples at the start (an MP4 edit list) plays the audio from
// the first input's time. Input times that stray from the count by less than
// one frame are taken as jitter (timestamps rounded to milliseconds, say) and
// ignored; a larger jump ahead, or MFSampleExtension_Discontinuity with a
// time ahead of the count, re-anchors the count at that input's time from
// that sample on (no silence is inserted). An input timed before the count
// (an overlap, a clock that went back) continues the count, so output times
// never go back.
// An input without a time continues the count.
//
// Flow (the rules common to every transform are SyncTransform's):
// ProcessInput accepts any amount of PCM outside a drain and encodes every
// complete frame at once; the encoded frames wait in the queue, one per
// ProcessOutput (time, duration, CleanPoint 1). The transform can provide
// its samples or fill the caller's. MFT_MESSAGE_COMMAND_DRAIN encodes the
// partial last frame (the encoder pads it; its duration is the real sample
// count) and the encoder's delayed frames; the next input after the drain
// starts a new stream (new priming, new time anchor).
// MFT_MESSAGE_COMMAND_FLUSH drops pending PCM and queued frames.
//
// Threading and ownership: SyncTransform's.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "codec/ffmpeg_handles.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"
#include "transforms/sync_transform.h"

// UINT32 on the encoder's current output type: priming samples per channel.
MFCOMPAT_NAMED_GUID(MFCOMPAT_MT_AAC_ENCODER_DELAY);

namespace mfcompat {

inline constexpr UINT32 kDefaultAacBitrate = 128000;
inline constexpr UINT32 kAacFrameSamples = 1024;
inline constexpr UINT32 kAacMaxChannels = 8;
inline constexpr UINT32 kAacUserDataHeaderBytes = 12;
inline constexpr std::array<UINT32, 12> kAacSampleRates{8000,  11025, 12000, 16000, 22050, 24000,
                                                        32000, 44100, 48000, 64000, 88200, 96000};

bool isAacSampleRate(UINT32 rate);
// An AAC-LC AudioSpecificConfig for a rate and a channel count of 1..6 or 8
// (the counts with a standard channel configuration); empty otherwise.
std::vector<BYTE> aacLcAudioSpecificConfig(UINT32 rate, UINT32 channels);

class AacEncoder : public SyncTransform {
protected:
    HRESULT offerInputType(DWORD index, ComPtr<IMFMediaType>& type) override;
    HRESULT offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) override;
    HRESULT checkInputType(IMFMediaType* type) override;
    HRESULT checkOutputType(IMFMediaType* type) override;
    HRESULT adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) override;
    HRESULT adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) override;
    void describeInput(MFT_INPUT_STREAM_INFO& info) override;
    void describeOutput(MFT_OUTPUT_STREAM_INFO& info) override;
    HRESULT startStreaming() override { return codec ? S_OK : openEncoder(); }
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override;
    void flush() override { closeEncoder(); }

private:
    struct Format {
        UINT32 rate = 0;
        UINT32 channels = 0;
    };
    // Sample `index` of the stream (counted per channel from the encoder's
    // start) was presented at `time` (100 ns).
    struct Anchor {
        int64_t index;
        LONGLONG time;
    };

    ~AacEncoder() override = default;

    static HRESULT readInputFormat(IMFMediaType* type, Format& format);
    static HRESULT readOutputFormat(IMFMediaType* type, Format& format, UINT32& bitrate);
    bool agreesWithOther(const Format& format, bool isInput) const;
    ComPtr<IMFMediaType> pcmType(const Format& format) const;
    ComPtr<IMFMediaType> aacType(const Format& format, UINT32 bitrate) const;
    HRESULT openEncoder();
    void closeEncoder();
    void describeEncoder(IMFMediaType* type) const;
    DWORD blockBytes() const { return format.channels * 2; }

    int64_t samplesAccepted() const { return static_cast<int64_t>(bytesAccepted / blockBytes()); }
    void anchorInput(IMFSample* sample);
    const Anchor& anchorFor(int64_t index) const;
    LONGLONG timeAt(int64_t index, const Anchor& anchor) const;
    HRESULT acceptPcm(const BYTE* data, DWORD length);
    HRESULT encodeFrame(const int16_t* interleaved, int samples);
    HRESULT receivePackets();
    ComPtr<IMFSample> sampleFor(const AVPacket& packet);

    Format format;
    UINT32 bitrate = kDefaultAacBitrate;

    ff::CodecPtr codec;
    std::vector<BYTE> pending;    // PCM bytes short of a whole frame
    uint64_t bytesAccepted = 0;   // since the encoder opened
    int64_t samplesEncoded = 0;   // per channel, handed to the encoder
    std::deque<Anchor> anchors;
};

}  // namespace mfcompat
