// addAudioStream: an AAC stream that the sink writer encodes from 16-bit PCM.
#include "encmux/encoder_mux_pipeline_mf_impl.h"
#include "core/safe_release.h"

namespace {
// Goes on the encoded type alone; the PCM input type gets no bitrate.
constexpr UINT32 kAacBitrate = 128000;

// Fills what the AAC type and the PCM type share, so both sides of the encoder agree on rate,
// channels and sample size. After the first failing setter the rest are skipped and its HRESULT is
// returned.
HRESULT setAudioBasics(IMFMediaType* type, const GUID& subtype, int32_t sampleRate, int32_t channelCount) {
    HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(sampleRate));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(channelCount));
    return hr;
}
}  // namespace

// The AAC type creates the stream and yields its index; only then can the PCM type be set as that
// stream's input.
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
    if (SUCCEEDED(hr)) hr = sinkWriter->SetInputMediaType(streamIndex, pcmType, nullptr);
    if (SUCCEEDED(hr)) {
        // 16-bit samples take two bytes per channel, so stereo gives 4.
        audioBlockBytes = channelCount * 2;
        timeline.setSampleRate(sampleRate);
    }
    // Failures skip ahead to here instead of returning, so neither type leaks.
    safeRelease(&aacType);
    safeRelease(&pcmType);
    return hr;
}
