// The built-in H.264 encoder transform: a synchronous IMFTransform with
// ICodecAPI over libx264, negotiated the way the platform's encoder is.
//
// Streams: one input and one output, both id 0. The output type goes first
// (H.264 with frame size and rate; MF_MT_MPEG2_PROFILE 66/77/100 selects
// baseline/main/high, baseline when absent and CODECAPI_AVEncMPVProfile is
// unset); then the input offers NV12, I420, IYUV, YV12 and YUY2 of that size,
// rows packed. YUY2 is converted to 4:2:0 here, so every stream is 4:2:0.
//
// The x264 encoder opens at MFT_MESSAGE_NOTIFY_START_OF_STREAM (or
// BEGIN_STREAMING, or the first input). Then the current output type gains
// MF_MT_MPEG_SEQUENCE_HEADER (Annex B SPS and PPS); GetOutputCurrentType
// returns a copy, so query it again after opening. Codec properties set
// before opening apply then; afterwards only the bit rates may change.
//
// Output: the transform provides its samples (MFT_OUTPUT_STREAM_PROVIDES_
// SAMPLES), each one Annex B access unit of exactly its size, parameter
// sets repeated before every key frame. A caller that passes a sample of its
// own gets the access unit copied into it (MF_E_BUFFERTOOSMALL if its buffer
// is too small; the output stays queued). Sample time is the presentation
// time of the frame (the input time, reordered when B-frames are on),
// duration that input's duration, MFSampleExtension_CleanPoint = 1 on key
// frames and MFSampleExtension_DecodeTimestamp the decode time as a signed
// 64-bit value stored in the UINT64 (negative for the first frames when
// B-frames delay the stream).
//
// Flow (the rules common to every transform are SyncTransform's): up to
// kMaxQueuedOutputs encoded samples wait for ProcessOutput; beyond that
// ProcessInput answers MF_E_NOTACCEPTING. COMMAND_DRAIN encodes x264's
// delayed frames, which the following ProcessOutput calls return one by one
// before MF_E_TRANSFORM_NEED_MORE_INPUT; the encoder closes with the drain
// and the next input starts a new stream. COMMAND_FLUSH drops queued and
// delayed frames.
//
// CODECAPI_AVEncCommonQualityVsSpeed picks the x264 preset:
//     0-16 ultrafast, 17-33 superfast, 34-50 veryfast, 51-66 faster,
//     67-83 fast, 84-95 medium, 96-100 slow.
// The default, kDefaultQualityVsSpeed (40), is in the "veryfast" band, the
// slowest preset that keeps 1280x720 at 30 fps above three times real time
// on two cores in every configuration we measured (taskset -c 0,1, x264
// 0.164, 4 Mbit/s ABR, worker threads automatic, 300 frames of testsrc2):
// 180-220 fps without B-frames, 113 fps with two. "faster" managed 122 and
// 102 fps, too close to the 90 fps mark to be the default.
// CODECAPI_AVEncCommonQuality (quality mode) maps to CRF = 51 - 0.41 * q,
// so 100 gives CRF 10 and the default 70 gives CRF 22.
// Rate control: CBR is ABR with the VBV at the bit rate (1 s buffer);
// peak-constrained VBR caps the VBV rate at CODECAPI_AVEncCommonMaxBitRate;
// unconstrained VBR (default) is ABR at CODECAPI_AVEncCommonMeanBitRate or,
// when that is 0, MF_MT_AVG_BITRATE; with no bit rate at all, CRF 23.
// CODECAPI_AVLowLatencyMode selects x264's zerolatency tuning: no B-frames,
// no lookahead, sliced threads, so each input gives its output at once.
// CODECAPI_AVEncCommonRealTime says the input is live (a recording): what
// the encoder holds back is what a recording that ends without stop loses.
// B-frames, profile and rate control stay; the pictures x264 holds (the
// lookahead or the B-frames, whichever is longer, one per frame thread
// after the first, and B-frames + 1 of sync lookahead when there are frame
// threads) are kept within kRealTimeHeldSeconds of the frame rate, so that
// with the fragment writer's half second a killed recording loses less
// than a second: the lookahead is at most kRealTimeLookahead and the frame
// threads as many as fit (realTimeThreading), never more than x264's own
// count for the cores, unless CODECAPI_AVEncNumWorkerThreads names a
// count; the lookahead analyses on half as many threads as there are frame
// threads. At 30 fps with two B-frames that is eight frame threads and
// four lookahead threads holding 12 pictures. Measured at 1280x720, 30 fps,
// 300 frames of testsrc2 against ffmpeg's libx264 at the same settings, on
// 15 cores under a load of 7-27, medians of 10 alternated pairs (wall and
// CPU ratios, PSNR dB; ffmpeg 39.78; the whole table is in
// bench/recording/setups.md): six frame threads and a lookahead of two
// with one lookahead thread (the earlier set-up) 1.02-1.20, 0.92-0.96,
// 39.78; eight, two and four 0.86-0.90, 0.97-0.98, 39.78; ten, three and
// five 0.84-0.88, 0.98, 39.91 but up to 0.89 s lost when killed; no sync
// lookahead 1.1-1.3 wall (the lookahead then runs on the caller's thread);
// sliced threads 1.7.
//
// Threading: SyncTransform's, ICodecAPI calls included (one thread at a
// time, no locks). x264 runs its own worker threads inside
// x264_encoder_encode.
// Ownership: SyncTransform's; output samples are new objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"
#include "transforms/sync_transform.h"

namespace mfcompat {

inline constexpr UINT32 kDefaultQualityVsSpeed = 40;
inline constexpr size_t kMaxQueuedOutputs = 8;
inline constexpr int kRealTimeLookahead = 2;
inline constexpr double kRealTimeHeldSeconds = 0.4;
// Frame threads of an encode that is not live, at most (fewer on fewer
// cores: x264's own count for them). Measured on 15 cores, 300 frames of
// 1280x720 at the transcoder's settings from raw input, medians of five
// alternated runs under a load of 11: 12, 16 and 22 (x264's own count)
// threads take the same 0.55-0.57 s, using 3.00, 3.09 and 3.19 CPU-s and
// 253, 297 and 362 MB; 8 threads take 0.85 s.
inline constexpr int kFileEncodeMaxThreads = 16;

// A live source's x264 threading: frame threads and lookahead.
struct RealTimeThreading {
    int frameThreads = 1;
    int lookahead = 0;
};
// The pictures x264 holds back with `threading` and `bFrames`.
int heldPictures(const RealTimeThreading& threading, int bFrames);
// The most frame threads (at most `maxThreads`) and lookahead (at most
// kRealTimeLookahead) whose held pictures last at most kRealTimeHeldSeconds
// at fpsNum/fpsDen; one thread and no lookahead when nothing fits.
RealTimeThreading realTimeThreading(UINT32 fpsNum, UINT32 fpsDen, int bFrames, int maxThreads);

// Codec properties; booleans are held as 0/1.
struct H264EncoderSettings {
    UINT32 bFrames = 0;
    UINT32 gopSize = 0;  // 0: x264's default
    UINT32 cabac = 1;
    UINT32 rateControl = eAVEncCommonRateControlMode_UnconstrainedVBR;
    UINT32 meanBitrate = 0;  // 0: MF_MT_AVG_BITRATE
    UINT32 maxBitrate = 0;
    UINT32 quality = 70;
    UINT32 qualityVsSpeed = kDefaultQualityVsSpeed;
    UINT32 profile = 0;  // eAVEncH264VProfile; 0: from the output type, else baseline
    UINT32 workerThreads = 0;  // 0: automatic
    UINT32 lowLatency = 0;
    UINT32 realTime = 0;
};

const char* presetForQualityVsSpeed(UINT32 value);
float crfForQuality(UINT32 quality);

class H264Encoder : public SyncTransform, public ICodecAPI {
public:
    // IUnknown, shared by both interfaces.
    HRESULT QueryInterface(REFIID riid, void** object) override { return SyncTransform::QueryInterface(riid, object); }
    ULONG AddRef() override { return SyncTransform::AddRef(); }
    ULONG Release() override { return SyncTransform::Release(); }

    // ICodecAPI
    HRESULT IsSupported(const GUID* api) override;
    HRESULT IsModifiable(const GUID* api) override;
    HRESULT GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDefaultValue(const GUID* api, VARIANT* value) override;
    HRESULT GetValue(const GUID* api, VARIANT* value) override;
    HRESULT SetValue(const GUID* api, VARIANT* value) override;
    HRESULT RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetAllDefaults() override;
    HRESULT SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

protected:
    bool queryExtraInterface(REFIID riid, void** object) override;

    HRESULT offerInputType(DWORD index, ComPtr<IMFMediaType>& type) override;
    HRESULT offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) override;
    HRESULT checkInputType(IMFMediaType* type) override;
    HRESULT checkOutputType(IMFMediaType* type) override;
    HRESULT adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) override;
    HRESULT adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) override;
    void describeInput(MFT_INPUT_STREAM_INFO& info) override;
    void describeOutput(MFT_OUTPUT_STREAM_INFO& info) override;
    HRESULT startStreaming() override;
    HRESULT processInput(IMFSample* sample) override;
    bool canAcceptInput() const override { return queuedOutputs() < kMaxQueuedOutputs; }
    HRESULT drain() override;
    void flush() override { closeEncoder(); }

private:
    struct EncoderClose {
        void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
    };
    enum class InputLayout { I420, YV12, NV12, YUY2 };

    ~H264Encoder() override = default;

    HRESULT validateInputType(IMFMediaType* type, InputLayout* layout) const;
    ComPtr<IMFMediaType> inputTypeAt(DWORD index) const;
    HRESULT openEncoder();
    HRESULT fillParameters(x264_param_t& param) const;
    void applyRateControl(x264_param_t& param) const;
    void holdFewPictures(x264_param_t& param) const;
    void tagColour(x264_param_t& param) const;
    void closeEncoder();
    HRESULT encode(x264_picture_t* picture);
    HRESULT queueEncoded(const x264_nal_t* nals, int size, const x264_picture_t& picture);
    HRESULT encodeSample(IMFSample* sample, const BYTE* data, DWORD length);
    void pictureFor(const BYTE* data, x264_picture_t& picture);
    HRESULT reconfigureBitrate();
    UINT32 targetBitrate() const;
    DWORD frameBytes() const;

    InputLayout layout = InputLayout::I420;
    UINT32 width = 0;
    UINT32 height = 0;
    UINT32 fpsNum = 0;
    UINT32 fpsDen = 1;
    H264EncoderSettings settings;

    std::unique_ptr<x264_t, EncoderClose> encoder;
    std::map<int64_t, LONGLONG> durations;  // presentation time -> input duration
    LONGLONG nextTime = 0;
    std::vector<BYTE> converted;  // YUY2 input as I420
};

}  // namespace mfcompat
