// The two streams of the file. addVideoStream finds, activates and tunes an
// H.264 encoder, adds the H.264 stream to the sink writer and negotiates the
// encoder's input; addAudioStream adds an AAC stream that the sink writer
// encodes from 16-bit PCM.
#include <cmath>
#include <map>

#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "encmux/frame_rate.h"
#include "core/encoder_settings.h"
#include "core/geometry.h"
#include "core/safe_release.h"
#include "core/shared_handle.h"

namespace {

constexpr UINT32 kAacBitrate = 128000;

// Raw input subtypes the frame writer can lay out, by preference.
int32_t inputSubtypePriority(const GUID& subtype) {
    // IYUV and I420 name the same layout. Only the order of the scores matters, except that
    // chooseEncoderInputType stops looking at 100 and drops what scores below 0.
    if (subtype == MFVideoFormat_IYUV || subtype == MFVideoFormat_I420) return 100;
    if (subtype == MFVideoFormat_YV12) return 50;
    if (subtype == MFVideoFormat_NV12) return 10;
    return -1;
}

// Takes over the reference it is given and adds none, so a caller that goes on using its own
// pointer must AddRef first.
SharedHandle<IMFMediaType> holdType(IMFMediaType* type) {
    return SharedHandle<IMFMediaType>(type, [](IMFMediaType* t) { safeRelease(&t); });
}

// Used for both the AAC type and the PCM type, so the two sides agree on rate, channels and sample
// width. The 16 bits here are the 2 bytes per channel in audioBlockBytes.
HRESULT setAudioBasics(IMFMediaType* type, const GUID& subtype, int32_t sampleRate, int32_t channelCount) {
    HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(sampleRate));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(channelCount));
    return hr;
}

}  // namespace

// Keeps the first encoder in the list that activates. The member is replaced only once a new
// transform is in hand, so a failure leaves the earlier encoder in place.
HRESULT EncoderMuxPipelineMFImpl::activateEncoder() {
    MFT_REGISTER_TYPE_INFO h264Output{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SORTANDFILTER, nullptr, &h264Output,
                           &activates, &count);
    if (FAILED(hr)) return MF_E_TOPO_CODEC_NOT_FOUND;
    IMFTransform* activated = nullptr;
    hr = MF_E_TOPO_CODEC_NOT_FOUND;  // an empty list finds no encoder
    for (UINT32 i = 0; i < count && !activated; ++i) {
        hr = activates[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&activated));
        if (FAILED(hr)) activated = nullptr;
    }
    // The list holds a reference to every entry, tried or not, and its array is a separate COM
    // allocation; both must go on success and failure alike.
    for (UINT32 i = 0; i < count; ++i) safeRelease(&activates[i]);
    CoTaskMemFree(activates);
    if (!activated) return FAILED(hr) ? hr : MF_E_TOPO_CODEC_NOT_FOUND;
    safeRelease(&encoder);
    encoder = activated;
    return S_OK;
}

// Best effort: an encoder without ICodecAPI keeps its defaults, and a refused worker count does
// not fail the set-up. Runs before addVideoStream gives the encoder its types.
void EncoderMuxPipelineMFImpl::tuneEncoder() {
    ICodecAPI* codecApi = nullptr;
    if (FAILED(encoder->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(&codecApi))) || !codecApi) return;
    applyH264EncoderSettings(codecApi);
    // One worker: each more holds another picture back, and what the
    // encoder holds is what a recording that ends without stop loses
    // (one worker keeps 1280x720 at 30 frames a second with time to spare).
    VARIANT workers;
    VariantInit(&workers);
    workers.vt = VT_UI4;
    workers.ulVal = 1;
    codecApi->SetValue(&CODECAPI_AVEncNumWorkerThreads, &workers);
    safeRelease(&codecApi);
}

HRESULT EncoderMuxPipelineMFImpl::createVideoType(int32_t width, int32_t height, float frameRate,
                                                  IMFMediaType** type) {
    // Only the bitrate sees the rate held to 15..30: 60 frames a second gets the bitrate of 30,
    // and 5 that of 15. The frame-rate attribute below keeps the real rate.
    float bitrateRate = frameRate >= 15.0f ? frameRate : 15.0f;
    bitrateRate = bitrateRate <= 30.0f ? bitrateRate : 30.0f;
    UINT32 bitrate = static_cast<UINT32>(computeTargetBitrate(width, height, bitrateRate));
    UINT64 frameSize = (static_cast<UINT64>(static_cast<UINT32>(width)) << 32) | static_cast<UINT32>(height);
    // Numerator in the high 32 bits, denominator in the low: 29.97 becomes 29970 over 1000. The
    // limits of isUsableFrameRate keep the numerator between 1 and 1000000000, inside int32_t.
    UINT64 rate = (static_cast<UINT64>(static_cast<UINT32>(static_cast<int32_t>(frameRate * 1000.0f))) << 32) | 1000u;
    UINT64 squarePixels = (static_cast<UINT64>(1) << 32) | 1u;

    // When a later attribute fails, *type still holds the new object, and the caller has to
    // release it.
    HRESULT hr = MFCreateMediaType(type);
    IMFMediaType* t = *type;
    if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_FRAME_RATE, rate);
    if (SUCCEEDED(hr)) hr = t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, squarePixels);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High);
    return hr;
}

// Needs the encoder's output type set first. The subtype it settles on decides how
// copyFrameIntoInputBuffer lays out each frame.
HRESULT EncoderMuxPipelineMFImpl::chooseEncoderInputType() {
    std::map<int32_t, SharedHandle<IMFMediaType>> candidates;
    for (DWORD index = 0;; ++index) {
        IMFMediaType* offered = nullptr;
        HRESULT hr = encoder->GetInputAvailableType(encoderInputStreamId, index, &offered);
        // Any failure ends the list: a transform that cannot describe an
        // index would never describe the later ones either.
        if (FAILED(hr) || !offered) break;
        GUID subtype{};
        int32_t priority = SUCCEEDED(offered->GetGUID(MF_MT_SUBTYPE, &subtype)) ? inputSubtypePriority(subtype) : -1;
        if (priority < 0) {
            safeRelease(&offered);
            continue;
        }
        // One reference goes to the holder, the other is dropped two lines down.
        offered->AddRef();
        candidates[priority] = holdType(offered);
        safeRelease(&offered);
        if (priority >= 100) break;
    }
    if (candidates.empty()) return MF_E_INVALIDMEDIATYPE;
    // The map sorts by score, so its last entry is the best: from NV12 (10) and YV12 (50) it takes
    // YV12. The pointer is borrowed from `candidates`.
    IMFMediaType* chosen = candidates.rbegin()->second.get();
    HRESULT hr = encoder->SetInputType(encoderInputStreamId, chosen, 0);
    if (SUCCEEDED(hr)) chosen->GetGUID(MF_MT_SUBTYPE, &encoderInputSubtype);
    return hr;
}

// Needs an open sink writer. The order matters: the encoder's output type comes before its buffer
// needs are read and its input types are listed.
int32_t EncoderMuxPipelineMFImpl::addVideoStream(int32_t width, int32_t height, float frameRate) {
    if (!isUsableFrameRate(frameRate)) return E_INVALIDARG;
    frameDuration = static_cast<int64_t>(10000000.0f / frameRate);
    // The timeline gets the unrounded duration: at 30 frames a second three slots make 1000000
    // units, where three truncated durations of 333333 would make 999999.
    timeline.setFrameDuration(10000000.0 / frameRate);
    // Stays false unless every step below succeeds, so writeVideoFrame refuses frames after a
    // partial set-up.
    encoderReady = false;

    HRESULT hr = activateEncoder();
    if (FAILED(hr)) return hr;
    tuneEncoder();

    IMFMediaType* h264Type = nullptr;
    hr = createVideoType(width, height, frameRate, &h264Type);
    DWORD streamIndex = 0;
    if (SUCCEEDED(hr)) hr = sinkWriter->AddStream(h264Type, &streamIndex);
    if (SUCCEEDED(hr)) {
        videoStreamIndex = static_cast<int32_t>(streamIndex);
        // Input type equal to the stream type: the sink writer takes samples already encoded and
        // adds no encoder of its own.
        hr = sinkWriter->SetInputMediaType(streamIndex, h264Type, nullptr);
    }
    if (SUCCEEDED(hr)) {
        // A transform with fixed stream numbering may not implement this call; its streams are
        // then numbered from 0.
        if (FAILED(encoder->GetStreamIDs(1, &encoderInputStreamId, 1, &encoderOutputStreamId))) {
            encoderInputStreamId = 0;
            encoderOutputStreamId = 0;
        }
        hr = encoder->SetOutputType(encoderOutputStreamId, h264Type, 0);
    }
    // pullEncodedSample relies on this to know who allocates the output samples and how large
    // their buffers must be.
    if (SUCCEEDED(hr)) hr = encoder->GetOutputStreamInfo(encoderOutputStreamId, &outputStreamInfo);
    if (SUCCEEDED(hr)) hr = chooseEncoderInputType();
    if (SUCCEEDED(hr)) hr = encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    encoderReady = SUCCEEDED(hr);
    safeRelease(&h264Type);
    return hr;
}

int32_t EncoderMuxPipelineMFImpl::addAudioStream(int32_t sampleRate, int32_t channelCount) {
    IMFMediaType* aacType = nullptr;
    IMFMediaType* pcmType = nullptr;
    HRESULT hr = MFCreateMediaType(&aacType);
    if (SUCCEEDED(hr)) hr = setAudioBasics(aacType, MFAudioFormat_AAC, sampleRate, channelCount);
    if (SUCCEEDED(hr)) hr = aacType->SetUINT32(MF_MT_AVG_BITRATE, kAacBitrate);
    DWORD streamIndex = 0;
    if (SUCCEEDED(hr)) hr = sinkWriter->AddStream(aacType, &streamIndex);
    if (SUCCEEDED(hr)) {
        audioStreamIndex = static_cast<int32_t>(streamIndex);
        hr = MFCreateMediaType(&pcmType);
    }
    if (SUCCEEDED(hr)) hr = setAudioBasics(pcmType, MFAudioFormat_PCM, sampleRate, channelCount);
    // PCM in and AAC out differ, which makes the sink writer put its own encoder between them.
    if (SUCCEEDED(hr)) hr = sinkWriter->SetInputMediaType(streamIndex, pcmType, nullptr);
    if (SUCCEEDED(hr)) {
        // Set last, since writeAudioSamples refuses blocks while this is below 1. Stereo gives 4,
        // so 4096 bytes are 1024 samples; 8 channels give 16, which just fills partialFrame.
        audioBlockBytes = channelCount * 2;
        timeline.setSampleRate(sampleRate);
    }
    safeRelease(&aacType);
    safeRelease(&pcmType);
    return hr;
}
