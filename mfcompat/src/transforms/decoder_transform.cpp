#include "transforms/decoder_transform.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "codec/codec_parameters.h"
#include "codec/ffmpeg_handles.h"
#include "codec/h264_bitstream.h"
#include "codec/subtypes.h"
#include "colour/colour_path.h"
#include "mf/media_objects.h"
#include "mf/media_type_helpers.h"
#include "transforms/frame_buffer.h"
#include "transforms/picture_pool.h"
#include "transforms/providing_transform.h"

namespace mfcompat {

namespace {

using ff::CodecPtr;
using ff::FramePtr;
using ff::kHns;

// Frame threads each hold pictures of their own: beyond a few, they cost
// memory and take cores from the encoder, which runs at the same time,
// without making the transcode faster.
constexpr int kMaxDecoderThreads = 8;

// Counted over the cores this process may run on (av_cpu_count reads the
// affinity), so a process confined to two cores does not start threads for
// the whole machine and wait on them.
int decoderThreads() {
    return std::clamp(av_cpu_count() / 2, 1, kMaxDecoderThreads);
}

// What a decoder is opened for: a trial only tells whether the codec takes
// the type, and is closed again at once.
enum class DecoderUse { Trial, LowLatency, Streaming };

// A caller that wants one picture now (MF_LOW_LATENCY: a thumbnail) gets
// slice threads only: frame threads would each take a packet, a context and
// a picture pool of their own before the first picture came out, which at
// 2160p is tens of MiB and the wait for several packets. A trial decodes
// nothing: the threads it would start and join again are all its cost.
void setDecoderThreads(AVCodecContext* context, DecoderUse use) {
    context->thread_count = use == DecoderUse::Trial ? 1 : decoderThreads();
    context->thread_type = use == DecoderUse::Streaming ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
}

struct ResamplerFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Pictures in the I420 layout travel as they are (full-range ones say so in
// their own tags and the type's nominal range).
bool isI420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The decoder's setup bytes: the sequence header of a video type, the user
// data of an audio type (for AAC, the AudioSpecificConfig after the
// HEAACWAVEINFO fields).
bool setExtradata(AVCodecContext* context, IMFMediaType* type, bool video) {
    std::vector<UINT8> data = readBlob(type, video ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA);
    size_t skip = context->codec_id == AV_CODEC_ID_AAC ? 12 : 0;
    if (data.size() <= skip) return true;
    context->extradata = static_cast<uint8_t*>(av_mallocz(data.size() - skip + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return false;
    std::memcpy(context->extradata, data.data() + skip, data.size() - skip);
    context->extradata_size = static_cast<int>(data.size() - skip);
    return true;
}

void setFrameRate(AVCodecContext* context, IMFMediaType* type) {
    UINT32 num = 0, den = 0;
    if (SUCCEEDED(readPair(type, MF_MT_FRAME_RATE, num, den)) && num && den) context->framerate = AVRational{int(num), int(den)};
}

void setVideoParameters(AVCodecContext* context, IMFMediaType* type) {
    UINT32 width = 0, height = 0, num = 0, den = 0;
    if (SUCCEEDED(readPair(type, MF_MT_FRAME_SIZE, width, height))) {
        context->width = int(width);
        context->height = int(height);
    }
    if (SUCCEEDED(readPair(type, MF_MT_PIXEL_ASPECT_RATIO, num, den)) && num && den)
        context->sample_aspect_ratio = AVRational{int(num), int(den)};
}

HRESULT setAudioParameters(AVCodecContext* context, IMFMediaType* type) {
    UINT32 rate = readUInt32Or(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    UINT32 channels = readUInt32Or(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    if (rate == 0 || channels == 0 || channels > 64) return MF_E_INVALIDMEDIATYPE;
    context->sample_rate = int(rate);
    UINT32 mask = readUInt32Or(type, MF_MT_AUDIO_CHANNEL_MASK, 0);
    if (mask == 0 || av_channel_layout_from_mask(&context->ch_layout, mask) < 0 ||
        context->ch_layout.nb_channels != int(channels))
        av_channel_layout_default(&context->ch_layout, int(channels));
    context->block_align = int(readUInt32Or(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    context->bits_per_coded_sample = int(readUInt32Or(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
    context->bit_rate = int64_t(readUInt32Or(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0)) * 8;
    return S_OK;
}

// A type made without the platform's source (a host's own, or one changed
// to another codec) is read attribute by attribute: the codec tag, the
// stored layout of raw pictures, the sizes and rates, the setup bytes.
HRESULT setFromAttributes(AVCodecContext* context, IMFMediaType* type, bool video) {
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    // Subtypes made of a FOURCC carry the codec tag; the low numbers of the
    // RGB layouts are no tags.
    if (fourccGuid(subtype.Data1) == subtype && subtype.Data1 > 0xFF) context->codec_tag = subtype.Data1;
    if (context->codec_id == AV_CODEC_ID_RAWVIDEO) {
        context->pix_fmt = storedPixelFormat(subtype);
        if (const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(context->pix_fmt))
            context->bits_per_coded_sample = av_get_bits_per_pixel(layout);
    }
    if (video) setVideoParameters(context, type);
    else if (HRESULT hr = setAudioParameters(context, type); FAILED(hr)) return hr;
    return setExtradata(context, type, video) ? S_OK : E_OUTOFMEMORY;
}

// A picture made from references the decoder never had (decoding began
// inside a group of pictures, before its key frame or recovery point) or
// over damage it concealed: no picture of the source, so no service shows
// or encodes it. The decoders hold such pictures back themselves unless
// asked to show everything, which openDecoder never asks.
bool notWhole(const AVFrame* picture) {
    constexpr int kDamage = FF_DECODE_ERROR_INVALID_BITSTREAM | FF_DECODE_ERROR_MISSING_REFERENCE;
    return (picture->flags & AV_FRAME_FLAG_CORRUPT) || (picture->decode_error_flags & kDamage);
}

// A libavcodec decoder set up from a native media type: from the
// container's whole record of the stream where the type carries it for the
// codec its subtype names, else from the attributes alone.
HRESULT openDecoder(IMFMediaType* type, bool video, DecoderUse use, CodecPtr& opened) {
    GUID major = GUID_NULL;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (major != (video ? MFMediaType_Video : MFMediaType_Audio)) return MF_E_INVALIDMEDIATYPE;
    const AVCodec* found = avcodec_find_decoder(codecOfNativeType(type));
    if (!found) return MF_E_INVALIDMEDIATYPE;
    CodecPtr context(avcodec_alloc_context3(found));
    if (!context) return E_OUTOFMEMORY;
    ComPtr<ICodecParameters> carried = carriedCodecParameters(type);
    if (carried && carried->parameters()->codec_id == found->id) {
        if (avcodec_parameters_to_context(context.get(), carried->parameters()) < 0) return E_OUTOFMEMORY;
    } else if (HRESULT hr = setFromAttributes(context.get(), type, video); FAILED(hr)) {
        return hr;
    }
    // Packets come with times in 100 ns, so decoded times are too.
    context->pkt_timebase = kHns;
    // Only whole pictures: none made before the first key frame or recovery
    // point, none the decoder knows to be damaged.
    context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    if (video) {
        setFrameRate(context.get(), type);
        setDecoderThreads(context.get(), use);
        if (use == DecoderUse::LowLatency) usePicturePool(context.get());
    }
    if (avcodec_open2(context.get(), found, nullptr) < 0) return MF_E_INVALIDMEDIATYPE;
    opened = std::move(context);
    return S_OK;
}

class DecoderTransform : public ProvidingTransform {
public:
    explicit DecoderTransform(bool video) : video(video) {}

protected:
    HRESULT offerOutputType(DWORD index, ComPtr<IMFMediaType>& type) override {
        if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index > 0) return MF_E_NO_MORE_TYPES;
        type = proposedOutput();
        return type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT checkInputType(IMFMediaType* type) override;
    HRESULT adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) override;
    HRESULT checkOutputType(IMFMediaType* type) override;
    ComPtr<IMFMediaType> proposedOutput();
    HRESULT processInput(IMFSample* sample) override;
    HRESULT drain() override;
    void flush() override;

private:
    HRESULT receiveAll();
    HRESULT attachNewSetup(IMFSample* sample, AVPacket* packet);
    HRESULT emitVideo();
    HRESULT toI420(FramePtr& converted);
    HRESULT emitAudio();
    // Decoding starts afresh (a new type, a flush, the end of a drain):
    // nothing decoded yet, no key frame seen.
    void restartCounts() {
        packets = rejected = outputs = 0;
        keyFrameSent = wholePictureShown = false;
        firstKeyDecodeTime = firstKeyPresentTime = AV_NOPTS_VALUE;
    }
    void noteKeyFrame(const AVPacket* packet);
    bool beforeFirstKeyFrame(const AVFrame* picture) const;
    // Read when the decoder opens (the input type is set): the caller sets
    // it on the transform's attributes before then.
    bool lowLatency() {
        ComPtr<IMFAttributes> own;
        UINT32 flag = 0;
        return SUCCEEDED(GetAttributes(own.put())) && own && SUCCEEDED(own->GetUINT32(MF_LOW_LATENCY, &flag)) && flag;
    }

    CodecPtr codec;
    bool video;
    // H.264 set up with Annex B parameter sets takes Annex B packets.
    bool annexBPackets = false;
    FramePtr frame = ff::newFrame();
    ff::ScalerPtr toPlanar;
    std::unique_ptr<SwrContext, ResamplerFreer> toFloat;
    int floatFormatOf = -1;
    LONGLONG nextTime = 0;
    uint64_t packets = 0;
    uint64_t rejected = 0;
    uint64_t outputs = 0;
    bool keyFrameSent = false;
    int64_t firstKeyDecodeTime = AV_NOPTS_VALUE;
    int64_t firstKeyPresentTime = AV_NOPTS_VALUE;
    bool wholePictureShown = false;
};

HRESULT DecoderTransform::checkInputType(IMFMediaType* type) {
    CodecPtr trial;
    return openDecoder(type, video, DecoderUse::Trial, trial);
}

HRESULT DecoderTransform::adoptInputType(IMFMediaType* type, ComPtr<IMFMediaType>& current) {
    CodecPtr opened;
    if (type) {
        if (HRESULT hr = openDecoder(type, video, lowLatency() ? DecoderUse::LowLatency : DecoderUse::Streaming, opened);
            FAILED(hr))
            return hr;
    }
    codec = std::move(opened);
    toFloat.reset();
    floatFormatOf = -1;
    restartCounts();
    if (!codec) return SyncTransform::adoptInputType(type, current);
    annexBPackets = codec->codec_id == AV_CODEC_ID_H264 &&
                    (codec->extradata_size == 0 || h264::startsWithStartCode(codec->extradata, size_t(codec->extradata_size)));
    return SyncTransform::adoptInputType(type, current);
}

HRESULT DecoderTransform::checkOutputType(IMFMediaType* type) {
    if (!inputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    ComPtr<IMFMediaType> proposed = proposedOutput();
    GUID subtype = GUID_NULL, wanted = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    proposed->GetGUID(MF_MT_SUBTYPE, &wanted);
    return subtype == wanted ? S_OK : MF_E_INVALIDMEDIATYPE;
}

ComPtr<IMFMediaType> DecoderTransform::proposedOutput() {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return nullptr;
    if (video) {
        // What carries over from the stream: geometry, timing, colour.
        for (const GUID& key : {MF_MT_FRAME_RATE, MF_MT_PIXEL_ASPECT_RATIO, MF_MT_VIDEO_ROTATION, MFCOMPAT_MT_VIDEO_MIRROR,
                                MF_MT_YUV_MATRIX, MF_MT_VIDEO_NOMINAL_RANGE, MF_MT_TRANSFER_FUNCTION,
                                MF_MT_VIDEO_PRIMARIES, MF_MT_MAX_LUMINANCE_LEVEL, MF_MT_MAX_MASTERING_LUMINANCE,
                                MF_MT_INTERLACE_MODE}) {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(inputType()->GetItem(key, &value))) type->SetItem(key, value);
            PropVariantClear(&value);
        }
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        // Many decoders know their pixel format only from the first picture,
        // so the output is I420 whatever the stream holds.
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420);
        type->SetUINT64(MF_MT_FRAME_SIZE, packPair(UINT32(codec->width), UINT32(codec->height)));
        type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
        return type;
    }
    UINT32 channels = UINT32(codec->ch_layout.nb_channels), rate = UINT32(codec->sample_rate);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 4);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, channels * 4 * rate);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    return type;
}

HRESULT DecoderTransform::processInput(IMFSample* sample) {
    LockedSampleBytes bytes;
    if (HRESULT hr = bytes.lock(sample); FAILED(hr)) return hr;
    ff::PacketPtr packet = ff::newPacket();
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.length)) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet->data, bytes.data, bytes.length);
    // Containers store H.264 with NAL lengths; a type that carries Annex B
    // parameter sets (as native types do) promises start codes.
    if (annexBPackets) h264::lengthsToStartCodes(packet->data, size_t(packet->size));
    LONGLONG time = 0, duration = 0;
    UINT64 decodeTime = 0;
    UINT32 key = 0;
    packet->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : AV_NOPTS_VALUE;
    packet->dts = SUCCEEDED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime))
                      ? static_cast<int64_t>(decodeTime)
                      : packet->pts;
    // A decode time given as the presentation time would time a reordered
    // picture by the packet that happened to complete it: the pictures of
    // B-frame AVI files then skip and step back. Without one, libavcodec
    // times them from the decode times in display order.
    if (readUInt32Or(sample, MFCompatSampleExtension_DecodeTimeOnly, FALSE) && packet->dts != AV_NOPTS_VALUE)
        packet->pts = AV_NOPTS_VALUE;
    if (SUCCEEDED(sample->GetSampleDuration(&duration))) packet->duration = duration;
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &key)) && key) packet->flags |= AV_PKT_FLAG_KEY;
    // libavcodec decodes a packet so marked and drops what it gives.
    UINT32 referenceOnly = 0;
    if (SUCCEEDED(sample->GetUINT32(MFCompatSampleExtension_ReferenceOnly, &referenceOnly)) && referenceOnly)
        packet->flags |= AV_PKT_FLAG_DISCARD;
    if (video && (packet->flags & AV_PKT_FLAG_KEY)) noteKeyFrame(packet.get());
    if (HRESULT hr = attachNewSetup(sample, packet.get()); FAILED(hr)) return hr;
    if (!unpackSideData(readBlob(sample, MFCompatSampleExtension_PacketSideData), packet.get())) return E_OUTOFMEMORY;
    ++packets;
    for (;;) {
        int err = avcodec_send_packet(codec.get(), packet.get());
        if (err == AVERROR(EAGAIN)) {
            if (HRESULT hr = receiveAll(); FAILED(hr)) return hr;
            continue;
        }
        if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        if (err < 0) ++rejected;  // damaged: dropped, the decoder recovers at the next key frame
        break;
    }
    return receiveAll();
}

// New parameter sets go to libavcodec with the packet they arrive on, in
// the form the decoder was opened with: where the packets are given with
// start codes, an avcC record's parameter sets are too (a record would
// switch the decoder back to NAL lengths).
HRESULT DecoderTransform::attachNewSetup(IMFSample* sample, AVPacket* packet) {
    std::vector<UINT8> setup = readBlob(sample, MFCompatSampleExtension_NewSetup);
    if (setup.empty()) return S_OK;
    if (annexBPackets && setup[0] == 1) {
        std::vector<UINT8> converted = h264::annexBFromAvcC(setup.data(), static_cast<int>(setup.size()));
        if (converted.empty()) return S_OK;  // a damaged record: the old parameter sets stand
        setup = std::move(converted);
    }
    uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, setup.size());
    if (!side) return E_OUTOFMEMORY;
    std::memcpy(side, setup.data(), setup.size());
    return S_OK;
}

void DecoderTransform::noteKeyFrame(const AVPacket* packet) {
    if (keyFrameSent) return;
    keyFrameSent = true;
    firstKeyDecodeTime = packet->dts;
    firstKeyPresentTime = packet->pts;
}

// A recording that starts inside a group of pictures (a broadcast cut
// anywhere, a stream joined late) starts with pictures that refer to
// pictures it does not hold: some decoders make them over grey and give
// them without a mark. Until the first whole picture, a picture counts only
// when it is intra coded, or was decoded from the first key frame on and is
// shown after it: the pictures shown before a key frame but sent after it
// (an open group's leading pictures) refer to the group before, which the
// recording does not hold. The pictures an edit list starts with come after
// their key frame in both orders, so they stay.
bool DecoderTransform::beforeFirstKeyFrame(const AVFrame* picture) const {
    if (wholePictureShown) return false;
    if (picture->key_frame || picture->pict_type == AV_PICTURE_TYPE_I) return false;
    if (!keyFrameSent) return true;
    auto before = [](int64_t time, int64_t key) { return time != AV_NOPTS_VALUE && key != AV_NOPTS_VALUE && time < key; };
    return before(picture->pkt_dts, firstKeyDecodeTime) || before(picture->best_effort_timestamp, firstKeyPresentTime);
}

HRESULT DecoderTransform::receiveAll() {
    for (;;) {
        int err = avcodec_receive_frame(codec.get(), frame.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
        if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        if (err < 0) {
            ++rejected;
            continue;
        }
        if (video && (notWhole(frame.get()) || beforeFirstKeyFrame(frame.get()))) {
            av_frame_unref(frame.get());
            continue;
        }
        if (video) wholePictureShown = true;
        HRESULT hr = video ? emitVideo() : emitAudio();
        av_frame_unref(frame.get());
        if (FAILED(hr)) return hr;
        ++outputs;
    }
}

// A picture in another layout (4:2:2, 4:4:4, more than 8 bits) as 8-bit
// I420 of the same size, range and tags.
HRESULT DecoderTransform::toI420(FramePtr& converted) {
    const AVPixelFormat from = static_cast<AVPixelFormat>(frame->format);
    SwsContext* context = sws_getCachedContext(toPlanar.release(), frame->width, frame->height, from, frame->width,
                                               frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                               nullptr);
    toPlanar.reset(context);
    if (!context) return MF_E_INVALIDMEDIATYPE;
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // YUV keeps its range; RGB becomes studio-range YUV, as encoders take it.
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(from);
    const bool rgb = layout && (layout->flags & AV_PIX_FMT_FLAG_RGB);
    if (sws_getColorspaceDetails(context, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        if (rgb) sourceRange = 0;
        sws_setColorspaceDetails(context, inverse, rgb ? 1 : sourceRange, table, sourceRange, brightness, contrast,
                                 saturation);
    }
    converted = ff::newFrame();
    if (!converted) return E_OUTOFMEMORY;
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = frame->width;
    converted->height = frame->height;
    if (av_frame_get_buffer(converted.get(), 0) < 0 || av_frame_copy_props(converted.get(), frame.get()) < 0)
        return E_OUTOFMEMORY;
    if (sws_scale(context, frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize) < 0)
        return E_FAIL;
    if (sourceRange) converted->color_range = AVCOL_RANGE_JPEG;
    return S_OK;
}

HRESULT DecoderTransform::emitVideo() {
    UINT32 num = 0, den = 0;
    if (readUInt32Or(inputType(), MFCompat_MT_ContainerPixelAspect, FALSE) &&
        SUCCEEDED(readPair(inputType(), MF_MT_PIXEL_ASPECT_RATIO, num, den)) && num && den)
        frame->sample_aspect_ratio = AVRational{int(num), int(den)};
    FramePtr converted;
    if (!isI420(frame->format)) {
        if (HRESULT hr = toI420(converted); FAILED(hr)) return hr;
    }
    // An HDR or wide-gamut picture travels with its own samples too: the
    // colour path maps it from them rather than from the 8-bit form. An
    // interlaced one keeps the 8-bit form alone, which the deinterlacer weaves.
    const bool keepDeeper = converted && !frame->interlaced_frame && colour::ColourPath::reads(frame->format) &&
                            colour::needsColourPath(colour::colourOf(frame.get(), colour::streamColourOf(inputType())));
    ComPtr<IMFMediaBuffer> buffer =
        FrameBuffer::wrap(converted ? converted.get() : frame.get(), keepDeeper ? frame.get() : nullptr);
    ComPtr<IMFSample> sample = newSample();
    if (!buffer || !sample) return E_OUTOFMEMORY;
    sample->AddBuffer(buffer.get());
    LONGLONG time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : nextTime;
    LONGLONG duration = frame->pkt_duration;
    if (duration <= 0 && codec->framerate.num > 0) duration = av_rescale(10000000, codec->framerate.den, codec->framerate.num);
    nextTime = time + duration;
    // The presentation starts at 0: a picture over before then was decoded
    // only as a reference for later ones (an edit list starts after it).
    if (time + std::max<LONGLONG>(duration, 0) <= 0 && time < 0) return S_OK;
    sample->SetSampleTime(time);
    if (duration > 0) sample->SetSampleDuration(duration);
    if (frame->key_frame) sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
    queueOutput(std::move(sample));
    return S_OK;
}

HRESULT DecoderTransform::emitAudio() {
    const int channels = codec->ch_layout.nb_channels;
    if (!toFloat || floatFormatOf != frame->format) {
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0)
            return E_OUTOFMEMORY;
        toFloat.reset(raw);
        if (swr_init(raw) < 0) return MF_E_INVALIDMEDIATYPE;
        floatFormatOf = frame->format;
    }
    if (frame->ch_layout.nb_channels != channels) return MF_E_INVALID_STREAM_DATA;  // a layout change mid-stream
    DWORD bytes = static_cast<DWORD>(frame->nb_samples) * static_cast<DWORD>(channels) * 4;
    ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(bytes);
    ComPtr<IMFSample> sample = newSample();
    if (!buffer || !sample) return E_OUTOFMEMORY;
    BYTE* out = nullptr;
    buffer->Lock(&out, nullptr, nullptr);
    int converted = swr_convert(toFloat.get(), &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    buffer->Unlock();
    if (converted < 0) return E_FAIL;
    buffer->SetCurrentLength(static_cast<DWORD>(converted) * static_cast<DWORD>(channels) * 4);
    sample->AddBuffer(buffer.get());
    LONGLONG time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : nextTime;
    LONGLONG duration = av_rescale(converted, 10000000, frame->sample_rate);
    nextTime = time + duration;
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    queueOutput(std::move(sample));
    return S_OK;
}

HRESULT DecoderTransform::drain() {
    avcodec_send_packet(codec.get(), nullptr);
    HRESULT hr = receiveAll();
    avcodec_flush_buffers(codec.get());
    // A decoder may give nothing for the first packet it takes (the AAC
    // decoder drops its first frame, the encoder's priming), so a stream
    // cut after one packet, as a transcode stopped at once cuts it, is no
    // evidence that nothing decodes.
    const bool nothingDecoded = outputs == 0 && packets > 1;
    const bool mostlyRejected = packets > 0 && (nothingDecoded || rejected * 2 > packets);
    restartCounts();
    if (FAILED(hr)) return hr;
    return mostlyRejected ? MF_E_INVALID_STREAM_DATA : S_OK;
}

void DecoderTransform::flush() {
    if (codec) avcodec_flush_buffers(codec.get());
    restartCounts();
}

class VideoDecoder final : public DecoderTransform {
public:
    VideoDecoder() : DecoderTransform(true) {}
};

class AudioDecoder final : public DecoderTransform {
public:
    AudioDecoder() : DecoderTransform(false) {}
};

}  // namespace

HRESULT createVideoDecoder(REFIID riid, void** object) { return createTransform<VideoDecoder>(riid, object); }
HRESULT createAudioDecoder(REFIID riid, void** object) { return createTransform<AudioDecoder>(riid, object); }

}  // namespace mfcompat
