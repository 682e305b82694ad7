/*
 * Models one stream of a recording: it checks the stored format and the input type, describes the
 * stream to libavformat and turns media samples into packets. A stream is made from its target
 * type and then given an input, which settles whether samples pass through or go to an AAC
 * encoder. The description belongs after that, since an audio input sets the priming delay it
 * reports. Packets carry times in the stream's own base, 1/90000 for video and 1/rate for audio.
 * Encoder output and passed-through AAC share the same packet code, and once the stream is
 * finished further samples are refused.
 */
#include "readwrite/sink_stream.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "codec/h264_bitstream.h"
#include "mf/media_objects.h"
#include "transforms/aac_encoder.h"
#include "transforms/builtin_transforms.h"

namespace mfcompat::sink {

namespace {

// The AAC encoder's rule: MF_MT_AVG_BITRATE, else bytes per second x 8,
// else the default.
UINT32 aacBitrateOf(IMFMediaType* type) {
    UINT32 bits = readUInt32Or(type, MF_MT_AVG_BITRATE, 0);
    // A type without a bit rate but with 16000 bytes per second gives 128000 bits per second.
    if (bits == 0) bits = readUInt32Or(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0) * 8;
    return bits ? bits : kDefaultAacBitrate;
}

// The AudioSpecificConfig inside MF_MT_USER_DATA (after the HEAACWAVEINFO
// fields), if there is one.
std::vector<uint8_t> ascFromUserData(IMFMediaType* type) {
    std::vector<uint8_t> userData = readBlob(type, MF_MT_USER_DATA);
    // A blob no longer than the fixed fields has no config behind them. The empty result means
    // "none" to the callers, which then fall back or fail.
    if (userData.size() <= kAacUserDataHeaderBytes) return {};
    return std::vector<uint8_t>(userData.begin() + kAacUserDataHeaderBytes, userData.end());
}

HRESULT copyPayload(IMFSample* sample, AVPacket& packet) {
    LockedSampleBytes bytes;
    HRESULT hr = bytes.lock(sample);
    if (FAILED(hr)) return hr;
    // The packet gets its own buffer, so it does not depend on the sample once this returns. An
    // empty sample gives a packet of size 0 and skips the memcpy.
    if (av_new_packet(&packet, static_cast<int>(bytes.length)) < 0) return E_OUTOFMEMORY;
    if (bytes.length) std::memcpy(packet.data, bytes.data, bytes.length);
    return S_OK;
}

}  // namespace

// ---- stored formats -------------------------------------------------------------

HRESULT SinkStream::create(IMFMediaType* target, std::unique_ptr<SinkStream>& stream) {
    if (!target) return E_POINTER;
    std::unique_ptr<SinkStream> made(new (std::nothrow) SinkStream());
    if (!made) return E_OUTOFMEMORY;
    GUID major = readGuid(target, MF_MT_MAJOR_TYPE), subtype = readGuid(target, MF_MT_SUBTYPE);
    // Stands for every pair of major type and subtype other than H.264 video and AAC audio. The
    // caller's pointer is set only on success.
    HRESULT hr = MF_E_INVALIDMEDIATYPE;
    if (major == MFMediaType_Video && subtype == MFVideoFormat_H264) hr = made->readVideoTarget(target);
    else if (major == MFMediaType_Audio && subtype == MFAudioFormat_AAC) hr = made->readAudioTarget(target);
    if (FAILED(hr)) return hr;
    stream = std::move(made);
    return S_OK;
}

HRESULT SinkStream::readVideoTarget(IMFMediaType* target) {
    streamKind = Kind::H264;
    // Size and frame rate are required and must not be zero; the rate also supplies the duration
    // of samples that bring none.
    if (FAILED(readPair(target, MF_MT_FRAME_SIZE, width, height)) || width == 0 || height == 0)
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(readPair(target, MF_MT_FRAME_RATE, fpsNum, fpsDen)) || fpsNum == 0 || fpsDen == 0)
        return MF_E_INVALIDMEDIATYPE;
    // The pixel aspect ratio is optional: if it is missing or has a zero, both halves are reset to
    // 1, so that no half-read pair remains.
    if (FAILED(readPair(target, MF_MT_PIXEL_ASPECT_RATIO, parNum, parDen)) || parNum == 0 || parDen == 0)
        parNum = parDen = 1;
    bitrate = readUInt32Or(target, MF_MT_AVG_BITRATE, 0);
    profile = readUInt32Or(target, MF_MT_MPEG2_PROFILE, 0);
    config = readBlob(target, MF_MT_MPEG_SEQUENCE_HEADER);
    // In this base a frame at 30 fps lasts 3000 ticks and one at 30000/1001 fps lasts 3003, both
    // whole numbers.
    base = AVRational{1, 90000};
    return S_OK;
}

HRESULT SinkStream::readAudioTarget(IMFMediaType* target) {
    streamKind = Kind::Aac;
    rate = readUInt32Or(target, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    channels = readUInt32Or(target, MF_MT_AUDIO_NUM_CHANNELS, 0);
    if (!isAacSampleRate(rate) || channels < 1 || channels > kAacMaxChannels) return MF_E_INVALIDMEDIATYPE;
    // A missing sample size counts as 16 bits and a missing payload type as 0, so only a type that
    // states something else is refused.
    if (readUInt32Or(target, MF_MT_AUDIO_BITS_PER_SAMPLE, 16) != 16) return MF_E_INVALIDMEDIATYPE;
    if (readUInt32Or(target, MF_MT_AAC_PAYLOAD_TYPE, 0) != 0) return MF_E_INVALIDMEDIATYPE;
    bitrate = aacBitrateOf(target);
    config = ascFromUserData(target);
    // One tick is one sample per channel, so frame lengths and the encoder's delay are whole
    // ticks.
    base = AVRational{1, static_cast<int>(rate)};
    return S_OK;
}

// ---- inputs ---------------------------------------------------------------------

HRESULT SinkStream::setInput(IMFMediaType* input) {
    if (!input) return E_POINTER;
    return streamKind == Kind::H264 ? setVideoInput(input) : setAudioInput(input);
}

HRESULT SinkStream::setVideoInput(IMFMediaType* input) {
    if (readGuid(input, MF_MT_MAJOR_TYPE) != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    // This writer encodes no video: raw pictures have no path to the file.
    if (readGuid(input, MF_MT_SUBTYPE) != MFVideoFormat_H264) return MF_E_TOPO_CODEC_NOT_FOUND;
    UINT32 w = 0, h = 0;
    // An input without a frame size is accepted; one that states a size must match the target.
    if (SUCCEEDED(readPair(input, MF_MT_FRAME_SIZE, w, h)) && (w != width || h != height))
        return MF_E_INVALIDMEDIATYPE;
    std::vector<uint8_t> header = readBlob(input, MF_MT_MPEG_SEQUENCE_HEADER);
    // The input's sequence header takes precedence; without one, the header from the target type
    // stays.
    if (!header.empty()) config = std::move(header);
    mode = Mode::Passthrough;
    return S_OK;
}

HRESULT SinkStream::setAudioInput(IMFMediaType* input) {
    if (readGuid(input, MF_MT_MAJOR_TYPE) != MFMediaType_Audio) return MF_E_INVALIDMEDIATYPE;
    // There is no resampling or remixing here, so both values must equal the target's. A missing
    // channel count reads as 0 and never matches, because the target has at least one channel.
    if (readUInt32Or(input, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0) != rate ||
        readUInt32Or(input, MF_MT_AUDIO_NUM_CHANNELS, 0) != channels)
        return MF_E_INVALIDMEDIATYPE;
    GUID subtype = readGuid(input, MF_MT_SUBTYPE);
    if (subtype == MFAudioFormat_PCM) return startEncoder(input);
    if (subtype != MFAudioFormat_AAC || readUInt32Or(input, MF_MT_AAC_PAYLOAD_TYPE, 0) != 0)
        return MF_E_INVALIDMEDIATYPE;
    std::vector<uint8_t> asc = ascFromUserData(input);
    // The config is looked for in the input type, then in what the stream already holds, and last
    // is built from rate and channel count. Members change only after the last check, so a refused
    // AAC input leaves the stream as it was.
    if (asc.empty()) asc = config;
    if (asc.empty()) asc = aacLcAudioSpecificConfig(rate, channels);
    if (asc.empty()) return MF_E_INVALIDMEDIATYPE;
    config = std::move(asc);
    delay = readUInt32Or(input, MFCOMPAT_MT_AAC_ENCODER_DELAY, 0);
    // Drops the encoder of an earlier PCM input, so that mode and encoder agree.
    encoder = nullptr;
    mode = Mode::Passthrough;
    return S_OK;
}

// The AAC transform encodes the PCM; its output type says the
// AudioSpecificConfig and the priming delay.
HRESULT SinkStream::startEncoder(IMFMediaType* input) {
    ComPtr<IMFTransform> aac;
    HRESULT hr = createAacEncoder(IID_IMFTransform, aac.putVoid());
    if (FAILED(hr)) return hr;
    if (FAILED(aac->SetInputType(0, input, 0))) return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFMediaType> output = newMediaType();
    if (!output) return E_OUTOFMEMORY;
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    output->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    output->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    output->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    output->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
    if (FAILED(aac->SetOutputType(0, output.get(), 0))) return MF_E_INVALIDMEDIATYPE;
    ComPtr<IMFMediaType> current;
    hr = aac->GetOutputCurrentType(0, current.put());
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> asc = ascFromUserData(current.get());
    // Without the config the stream could not be described to the muxer, so its absence is an
    // error here and not a case for a fallback.
    if (asc.empty()) return E_UNEXPECTED;
    // Config, delay, encoder and mode are set together once every step that can fail is behind; a
    // failed start leaves the earlier input in force.
    config = std::move(asc);
    delay = readUInt32Or(current.get(), MFCOMPAT_MT_AAC_ENCODER_DELAY, 0);
    encoder = std::move(aac);
    mode = Mode::EncodePcm;
    return S_OK;
}

// ---- stream description ---------------------------------------------------------

HRESULT SinkStream::describe(AVStream* stream, const std::vector<uint8_t>& extradata) const {
    AVCodecParameters* par = stream->codecpar;
    // Empty extradata leaves what the stream already has untouched.
    if (!extradata.empty()) {
        // Described again when a header that failed (a full disk) is tried
        // once more at Finalize: the earlier copy is the stream's to free.
        av_freep(&par->extradata);
        par->extradata_size = 0;
        // libavcodec expects zeroed padding after extradata; the size set below leaves it out. If
        // the allocation fails, pointer and size are already null and 0, so they still agree.
        par->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) return E_OUTOFMEMORY;
        std::memcpy(par->extradata, extradata.data(), extradata.size());
        par->extradata_size = static_cast<int>(extradata.size());
    }
    par->bit_rate = bitrate;
    stream->time_base = base;
    if (streamKind == Kind::H264) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = static_cast<int>(width);
        par->height = static_cast<int>(height);
        par->sample_aspect_ratio = AVRational{static_cast<int>(parNum), static_cast<int>(parDen)};
        par->field_order = AV_FIELD_PROGRESSIVE;
        // A profile of 0 means the target named none, and the field keeps its default.
        if (profile) par->profile = static_cast<int>(profile);
        stream->sample_aspect_ratio = par->sample_aspect_ratio;
        stream->avg_frame_rate = AVRational{static_cast<int>(fpsNum), static_cast<int>(fpsDen)};
        return S_OK;
    }
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->profile = FF_PROFILE_AAC_LOW;
    par->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&par->ch_layout, static_cast<int>(channels));
    par->frame_size = static_cast<int>(kAacFrameSamples);
    // Tells the muxer how many samples at the start are encoder priming and not recorded sound.
    par->initial_padding = static_cast<int>(delay);
    return S_OK;
}

// ---- samples to packets ---------------------------------------------------------

HRESULT SinkStream::packetsFor(IMFSample* sample, bool wantConfig, std::vector<PacketPtr>& packets,
                               std::vector<uint8_t>& discovered) {
    if (isEnded) return MF_E_INVALIDREQUEST;
    LONGLONG time = 0;
    // Time and count are noted before the sample is processed, so a sample that fails below is
    // included in both.
    if (SUCCEEDED(sample->GetSampleTime(&time))) lastTimeReceived = time;
    ++samplesReceived;
    if (mode == Mode::EncodePcm) {
        HRESULT hr = encoder->ProcessInput(0, sample, 0);
        // One PCM sample may yield no packet or several, so samplesReceived and samplesEncoded can
        // differ in this mode.
        return SUCCEEDED(hr) ? pullEncoded(packets) : hr;
    }
    PacketPtr packet = newPacket();
    if (!packet) return E_OUTOFMEMORY;
    HRESULT hr = streamKind == Kind::H264 ? videoPacket(sample, packet) : audioPacket(sample, packet);
    if (FAILED(hr)) return hr;
    // On request, H.264 parameter sets are taken from the payload itself, for a stream whose types
    // brought no header. For audio, `discovered` is left alone.
    if (wantConfig && streamKind == Kind::H264)
        discovered = h264::parameterSetsOf(packet->data, static_cast<size_t>(packet->size));
    packets.push_back(std::move(packet));
    ++samplesEncoded;
    return S_OK;
}

HRESULT SinkStream::finish(std::vector<PacketPtr>& packets) {
    if (isEnded) return S_OK;
    // Set before draining, so a second call does nothing and returns S_OK even if this drain
    // fails.
    isEnded = true;
    if (mode != Mode::EncodePcm) return S_OK;
    HRESULT hr = encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    // The drain makes the encoder give up the input it still holds; pullEncoded then collects it.
    // Passed-through streams hold nothing back and have returned above.
    if (SUCCEEDED(hr)) hr = encoder->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (SUCCEEDED(hr)) hr = pullEncoded(packets);
    return hr;
}

HRESULT SinkStream::pullEncoded(std::vector<PacketPtr>& packets) {
    for (;;) {
        MFT_OUTPUT_DATA_BUFFER output{};
        DWORD status = 0;
        HRESULT hr = encoder->ProcessOutput(0, 1, &output, &status);
        ComPtr<IMFSample> encoded;
        // Takes over the sample and releases any events before looking at the result, so that no
        // way out of the loop leaks them.
        encoded.attach(output.pSample);
        if (output.pEvents) output.pEvents->Release();
        // The normal end of the loop: the encoder has nothing more to give for now. On an error,
        // packets gathered earlier stay in the list.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
        if (FAILED(hr)) return hr;
        if (!encoded) return E_UNEXPECTED;
        PacketPtr packet = newPacket();
        if (!packet) return E_OUTOFMEMORY;
        hr = audioPacket(encoded.get(), packet);
        if (FAILED(hr)) return hr;
        packets.push_back(std::move(packet));
        ++samplesEncoded;
    }
}

HRESULT SinkStream::videoPacket(IMFSample* sample, PacketPtr& packet) const {
    LONGLONG time = 0, duration = 0;
    HRESULT hr = sample->GetSampleTime(&time);
    if (FAILED(hr)) return MF_E_NO_SAMPLE_TIMESTAMP;
    hr = copyPayload(sample, *packet);
    if (FAILED(hr)) return hr;
    packet->pts = fromHns(time, base);
    UINT64 decodeTime = 0;
    // Without a decode timestamp dts equals pts, which fits streams whose frames are not
    // reordered.
    packet->dts = SUCCEEDED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime))
                      ? fromHns(static_cast<LONGLONG>(decodeTime), base)
                      : packet->pts;
    if (SUCCEEDED(sample->GetSampleDuration(&duration)) && duration > 0)
        packet->duration = fromHns(duration, base);
    else
        packet->duration = av_rescale_q(1, AVRational{static_cast<int>(fpsDen), static_cast<int>(fpsNum)}, base);
    // A sample without the clean point attribute is not a key frame. FragmentedMuxer::cutBefore
    // relies on this flag for its early cuts.
    if (readUInt32Or(sample, MFSampleExtension_CleanPoint, 0)) packet->flags |= AV_PKT_FLAG_KEY;
    return S_OK;
}

// Audio times are converted relative to the stream's first packet, so that
// durations counted in samples (the AAC encoder's) survive the round trip
// through 100-ns units exactly.
HRESULT SinkStream::audioPacket(IMFSample* sample, PacketPtr& packet) {
    LONGLONG time = 0, duration = 0;
    if (FAILED(sample->GetSampleTime(&time))) return MF_E_NO_SAMPLE_TIMESTAMP;
    HRESULT hr = copyPayload(sample, *packet);
    if (FAILED(hr)) return hr;
    // The anchor is set only after the payload was copied, so a sample that failed does not become
    // the reference for later ones.
    if (!anchored) {
        anchored = true;
        anchorTime = time;
        anchorPts = fromHns(time, base);
    }
    // At 48000 Hz a sample 200000 units (20 ms) after the first gets anchorPts + 960. Audio is not
    // reordered, so dts equals pts.
    packet->pts = packet->dts = anchorPts + fromHns(time - anchorTime, base);
    // A missing or non-positive duration is taken as one full AAC frame.
    packet->duration = SUCCEEDED(sample->GetSampleDuration(&duration)) && duration > 0
                           ? fromHns(duration, base)
                           : static_cast<int64_t>(kAacFrameSamples);
    packet->flags |= AV_PKT_FLAG_KEY;
    return S_OK;
}

}  // namespace mfcompat::sink
