#include "transforms/aac_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "mf/media_objects.h"
#include "transforms/builtin_transforms.h"

namespace mfcompat {

namespace {

constexpr LONGLONG kHnsPerSecond = 10000000;
constexpr DWORD kMaxFrameBytesPerChannel = 6144 / 8;  // the largest raw AAC frame, per channel
constexpr std::array<UINT32, 4> kOfferedBitrates{kDefaultAacBitrate, 96000, 160000, 192000};

HRESULT readRateAndChannels(IMFMediaType* type, REFGUID subtype, UINT32& rate, UINT32& channels) {
    GUID major{}, sub{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &sub)) || sub != subtype) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || !isAacSampleRate(rate))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) || channels < 1 || channels > kAacMaxChannels)
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

// ISO 14496-3 sampling frequency index.
int frequencyIndex(UINT32 rate) {
    static constexpr UINT32 table[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i)
        if (table[i] == rate) return i;
    return -1;
}

// Audio profile-level indication for AAC-LC: the AAC Profile level that
// covers the rate and channel count.
UINT32 profileLevel(UINT32 rate, UINT32 channels) {
    if (channels <= 2 && rate <= 24000) return 0x28;
    if (channels <= 2 && rate <= 48000) return 0x29;
    if (channels <= 6 && rate <= 48000) return 0x2A;
    return 0x2B;
}

}  // namespace

bool isAacSampleRate(UINT32 rate) {
    return std::find(kAacSampleRates.begin(), kAacSampleRates.end(), rate) != kAacSampleRates.end();
}

std::vector<BYTE> aacLcAudioSpecificConfig(UINT32 rate, UINT32 channels) {
    int index = frequencyIndex(rate);
    UINT32 configuration = channels == 8 ? 7 : channels;
    if (index < 0 || configuration < 1 || configuration > 7 || channels == 7) return {};
    // 5 bits object type (2 = LC), 4 bits frequency index, 4 bits channel
    // configuration, 3 bits of GASpecificConfig flags (all zero).
    UINT32 bits = (2u << 11) | (static_cast<UINT32>(index) << 7) | (configuration << 3);
    return {static_cast<BYTE>(bits >> 8), static_cast<BYTE>(bits)};
}

HRESULT createAacEncoder(REFIID riid, void** object) { return createTransform<AacEncoder>(riid, object); }

// ---- stream layout ------------------------------------------------------------

void AacEncoder::describeInput(MFT_INPUT_STREAM_INFO& info) { info.cbAlignment = 1; }

void AacEncoder::describeOutput(MFT_OUTPUT_STREAM_INFO& info) {
    info.dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                   MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
    info.cbSize = kMaxFrameBytesPerChannel * std::max<UINT32>(format.channels, 1);
    info.cbAlignment = 1;
}

// ---- media types --------------------------------------------------------------

HRESULT AacEncoder::readInputFormat(IMFMediaType* type, Format& out) {
    Format f;
    HRESULT hr = readRateAndChannels(type, MFAudioFormat_PCM, f.rate, f.channels);
    if (FAILED(hr)) return hr;
    UINT32 bits = 0;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || bits != 16) return MF_E_INVALIDMEDIATYPE;
    if (!absentOrEquals(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, f.channels * 2) ||
        !absentOrEquals(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, f.rate * f.channels * 2))
        return MF_E_INVALIDMEDIATYPE;
    out = f;
    return S_OK;
}

HRESULT AacEncoder::readOutputFormat(IMFMediaType* type, Format& out, UINT32& outBitrate) {
    Format f;
    HRESULT hr = readRateAndChannels(type, MFAudioFormat_AAC, f.rate, f.channels);
    if (FAILED(hr)) return hr;
    if (!absentOrEquals(type, MF_MT_AAC_PAYLOAD_TYPE, 0)) return MF_E_INVALIDMEDIATYPE;
    UINT32 bits = 0, bytesPerSecond = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) && bits != 16) return MF_E_INVALIDMEDIATYPE;
    UINT32 rate = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_AVG_BITRATE, &rate)) && rate > 0) {
        outBitrate = rate;
    } else if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond)) && bytesPerSecond > 0) {
        outBitrate = bytesPerSecond * 8;
    } else {
        outBitrate = kDefaultAacBitrate;
    }
    out = f;
    return S_OK;
}

// The other direction's type, if set, must have the same rate and channels.
bool AacEncoder::agreesWithOther(const Format& f, bool isInput) const {
    IMFMediaType* other = isInput ? outputType() : inputType();
    return !other || (f.rate == format.rate && f.channels == format.channels);
}

ComPtr<IMFMediaType> AacEncoder::pcmType(const Format& f) const {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, f.rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, f.channels);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, f.channels * 2);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, f.rate * f.channels * 2);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

ComPtr<IMFMediaType> AacEncoder::aacType(const Format& f, UINT32 bits) const {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, f.rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, f.channels);
    type->SetUINT32(MF_MT_AVG_BITRATE, bits);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, bits / 8);
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    return type;
}

// Without an output type every supported rate and channel count is offered
// (rate-major); with one, only its rate and channels.
HRESULT AacEncoder::offerInputType(DWORD index, ComPtr<IMFMediaType>& type) {
    Format f = format;
    if (!outputType()) {
        if (index >= kAacSampleRates.size() * kAacMaxChannels) return MF_E_NO_MORE_TYPES;
        f = {kAacSampleRates[index / kAacMaxChannels], index % kAacMaxChannels + 1};
    } else if (index > 0) {
        return MF_E_NO_MORE_TYPES;
    }
    type = pcmType(f);
    return S_OK;
}

// With an input type: its rate and channels at a few common bit rates, the
// default first. Without: every rate and channel count at the default rate.
HRESULT AacEncoder::offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) {
    Format f = format;
    UINT32 bits = kDefaultAacBitrate;
    if (inputType()) {
        if (index >= kOfferedBitrates.size()) return MF_E_NO_MORE_TYPES;
        bits = kOfferedBitrates[index];
    } else {
        if (index >= kAacSampleRates.size() * kAacMaxChannels) return MF_E_NO_MORE_TYPES;
        f = {kAacSampleRates[index / kAacMaxChannels], index % kAacMaxChannels + 1};
    }
    type = aacType(f, bits);
    return S_OK;
}

HRESULT AacEncoder::checkInputType(IMFMediaType* type) {
    Format f;
    HRESULT hr = readInputFormat(type, f);
    if (FAILED(hr)) return hr;
    return agreesWithOther(f, true) ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT AacEncoder::checkOutputType(IMFMediaType* type) {
    Format f;
    UINT32 bits = 0;
    HRESULT hr = readOutputFormat(type, f, bits);
    if (FAILED(hr)) return hr;
    return agreesWithOther(f, false) ? S_OK : MF_E_INVALIDMEDIATYPE;
}

// The current input type is the canonical PCM type of its format.
HRESULT AacEncoder::adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    current = nullptr;
    if (!type) return S_OK;
    Format f;
    readInputFormat(type, f);
    current = pcmType(f);
    if (!current) return E_OUTOFMEMORY;
    format = f;
    return S_OK;
}

// The encoder opens here, so that a combination libavcodec refuses fails
// now and the current output type can carry the AudioSpecificConfig.
HRESULT AacEncoder::adoptOutputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    current = nullptr;
    if (!type) return S_OK;
    Format f;
    UINT32 bits = 0;
    readOutputFormat(type, f, bits);
    const Format previous = format;
    const UINT32 previousBits = bitrate;
    format = f;
    bitrate = bits;
    current = aacType(f, bits);
    HRESULT hr = current ? openEncoder() : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        format = previous;
        bitrate = previousBits;
        current = nullptr;
        return hr == E_OUTOFMEMORY ? hr : MF_E_INVALIDMEDIATYPE;
    }
    describeEncoder(current.get());
    return S_OK;
}

// ---- the encoder --------------------------------------------------------------

HRESULT AacEncoder::openEncoder() {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return MF_E_TOPO_CODEC_NOT_FOUND;
    ff::CodecPtr context(avcodec_alloc_context3(aac));
    if (!context) return E_OUTOFMEMORY;
    av_channel_layout_default(&context->ch_layout, static_cast<int>(format.channels));
    context->sample_rate = static_cast<int>(format.rate);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = bitrate;
    context->profile = FF_PROFILE_AAC_LOW;
    context->time_base = AVRational{1, static_cast<int>(format.rate)};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), aac, nullptr) < 0) return MF_E_INVALIDMEDIATYPE;
    codec = std::move(context);
    pending.clear();
    bytesAccepted = 0;
    samplesEncoded = 0;
    anchors.clear();
    return S_OK;
}

void AacEncoder::closeEncoder() {
    codec.reset();
    pending.clear();
    anchors.clear();
    bytesAccepted = 0;
    samplesEncoded = 0;
}

void AacEncoder::describeEncoder(IMFMediaType* type) const {
    std::vector<BYTE> userData(kAacUserDataHeaderBytes, 0);
    UINT32 indication = profileLevel(format.rate, format.channels);
    userData[2] = static_cast<BYTE>(indication);  // wAudioProfileLevelIndication, little-endian
    userData.insert(userData.end(), codec->extradata, codec->extradata + codec->extradata_size);
    type->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, indication);
    type->SetUINT32(MFCOMPAT_MT_AAC_ENCODER_DELAY, static_cast<UINT32>(codec->initial_padding));
}

// ---- timing -------------------------------------------------------------------

// Re-anchors when the input's time runs ahead of the running count by more
// than one frame (or the caller flags a discontinuity). An input that starts
// before the count ends (sound cut and joined with an overlap) continues the
// count: frames that went back would overlap those already given out, and no
// container takes times that go back.
void AacEncoder::anchorInput(IMFSample* sample) {
    LONGLONG time = 0;
    bool timed = SUCCEEDED(sample->GetSampleTime(&time));
    const int64_t position = samplesAccepted();
    if (anchors.empty()) {
        anchors.push_back({position, timed ? time : 0});
        return;
    }
    if (!timed) return;
    UINT32 discontinuity = 0;
    sample->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity);
    LONGLONG frameTime = av_rescale(kAacFrameSamples, kHnsPerSecond, format.rate);
    LONGLONG counted = timeAt(position, anchorFor(position));
    if (time <= counted) return;
    // The distance in unsigned arithmetic: times from either end of the
    // range have no signed difference.
    uint64_t distance = static_cast<uint64_t>(time) - static_cast<uint64_t>(counted);
    if (discontinuity || distance > static_cast<uint64_t>(frameTime)) anchors.push_back({position, time});
}

// The last anchor at or before `index`; the first one for the priming
// before sample 0.
const AacEncoder::Anchor& AacEncoder::anchorFor(int64_t index) const {
    const Anchor* anchor = &anchors.front();
    for (const Anchor& a : anchors)
        if (a.index <= index) anchor = &a;
    return *anchor;
}

// Saturates at the ends of the range, where an extreme anchor time would
// otherwise overflow.
LONGLONG AacEncoder::timeAt(int64_t index, const Anchor& anchor) const {
    LONGLONG offset = av_rescale(index - anchor.index, kHnsPerSecond, format.rate);
    if (offset > 0 && anchor.time > std::numeric_limits<LONGLONG>::max() - offset)
        return std::numeric_limits<LONGLONG>::max();
    if (offset < 0 && anchor.time < std::numeric_limits<LONGLONG>::min() - offset)
        return std::numeric_limits<LONGLONG>::min();
    return anchor.time + offset;
}

// ---- input --------------------------------------------------------------------

HRESULT AacEncoder::processInput(IMFSample* sample) {
    LockedSampleBytes bytes;
    HRESULT hr = bytes.lock(sample);
    if (FAILED(hr)) return hr;
    anchorInput(sample);
    return acceptPcm(bytes.data, bytes.length);
}

// Completes the pending frame, encodes whole frames straight from the
// input, and keeps the rest for later.
HRESULT AacEncoder::acceptPcm(const BYTE* data, DWORD length) {
    const size_t frameBytes = static_cast<size_t>(kAacFrameSamples) * blockBytes();
    size_t used = 0;
    bytesAccepted += length;
    if (!pending.empty()) {
        used = std::min<size_t>(frameBytes - pending.size(), length);
        pending.insert(pending.end(), data, data + used);
        if (pending.size() < frameBytes) return S_OK;
        HRESULT hr = encodeFrame(reinterpret_cast<const int16_t*>(pending.data()), kAacFrameSamples);
        pending.clear();
        if (FAILED(hr)) return hr;
    }
    std::vector<int16_t> aligned(frameBytes / 2);
    for (; length - used >= frameBytes; used += frameBytes) {
        // Input buffers need not be 2-byte aligned.
        std::memcpy(aligned.data(), data + used, frameBytes);
        HRESULT hr = encodeFrame(aligned.data(), kAacFrameSamples);
        if (FAILED(hr)) return hr;
    }
    pending.assign(data + used, data + length);
    return S_OK;
}

HRESULT AacEncoder::encodeFrame(const int16_t* interleaved, int samples) {
    ff::FramePtr frame = ff::newFrame();
    if (!frame) return E_OUTOFMEMORY;
    frame->nb_samples = samples;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = codec->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return E_OUTOFMEMORY;
    const int channels = static_cast<int>(format.channels);
    for (int c = 0; c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < samples; ++i) plane[i] = interleaved[i * channels + c] * (1.0f / 32768.0f);
    }
    frame->pts = samplesEncoded;
    samplesEncoded += samples;
    if (avcodec_send_frame(codec.get(), frame.get()) < 0) return E_FAIL;
    return receivePackets();
}

HRESULT AacEncoder::receivePackets() {
    for (;;) {
        ff::PacketPtr packet = ff::newPacket();
        if (!packet) return E_OUTOFMEMORY;
        int result = avcodec_receive_packet(codec.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return S_OK;
        if (result < 0) return E_FAIL;
        ComPtr<IMFSample> encoded = sampleFor(*packet);
        if (!encoded) return E_OUTOFMEMORY;
        queueOutput(std::move(encoded));
    }
}

// Start and end are both counted from the anchor in force at the start, so
// consecutive frames tile exactly. Frames come out in order, so anchors
// before this frame's are no longer needed.
ComPtr<IMFSample> AacEncoder::sampleFor(const AVPacket& packet) {
    while (anchors.size() > 1 && anchors[1].index <= packet.pts) anchors.pop_front();
    ComPtr<IMFSample> sample = newSampleWithBytes(packet.data, static_cast<DWORD>(packet.size));
    if (!sample) return sample;
    const int64_t duration = packet.duration > 0 ? packet.duration : kAacFrameSamples;
    const Anchor& anchor = anchorFor(packet.pts);
    LONGLONG start = timeAt(packet.pts, anchor);
    sample->SetSampleTime(start);
    sample->SetSampleDuration(timeAt(packet.pts + duration, anchor) - start);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    return sample;
}

// The padded last frame and the encoder's delayed frames; the encoder then
// closes, keeping the queued frames for ProcessOutput.
HRESULT AacEncoder::drain() {
    if (!codec) return S_OK;
    const size_t whole = pending.size() / blockBytes();
    HRESULT hr = S_OK;
    if (whole > 0) {
        std::vector<int16_t> tail(whole * format.channels);
        std::memcpy(tail.data(), pending.data(), whole * blockBytes());
        hr = encodeFrame(tail.data(), static_cast<int>(whole));
    }
    pending.clear();
    if (SUCCEEDED(hr) && avcodec_send_frame(codec.get(), nullptr) < 0) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = receivePackets();
    codec.reset();
    return hr;
}

}  // namespace mfcompat
