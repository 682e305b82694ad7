#include "readwrite/source_media_types.h"

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "mf/media_objects.h"

namespace mfcompat::source {

namespace {

struct CodecSubtype {
    AVCodecID codec;
    const GUID* subtype;
};

constexpr CodecSubtype kVideoSubtypes[] = {
    {AV_CODEC_ID_H264, &MFVideoFormat_H264},        {AV_CODEC_ID_HEVC, &MFVideoFormat_HEVC},
    {AV_CODEC_ID_VP8, &MFVideoFormat_VP80},         {AV_CODEC_ID_VP9, &MFVideoFormat_VP90},
    {AV_CODEC_ID_AV1, &MFVideoFormat_AV1},          {AV_CODEC_ID_MPEG4, &MFVideoFormat_MP4V},
    {AV_CODEC_ID_MPEG1VIDEO, &MFVideoFormat_MPG1},  {AV_CODEC_ID_MPEG2VIDEO, &MFVideoFormat_MPEG2},
    {AV_CODEC_ID_MJPEG, &MFVideoFormat_MJPG},
};

constexpr CodecSubtype kAudioSubtypes[] = {
    {AV_CODEC_ID_AAC, &MFAudioFormat_AAC},         {AV_CODEC_ID_MP3, &MFAudioFormat_MP3},
    {AV_CODEC_ID_PCM_S16LE, &MFAudioFormat_PCM},   {AV_CODEC_ID_PCM_S24LE, &MFAudioFormat_PCM},
    {AV_CODEC_ID_PCM_S32LE, &MFAudioFormat_PCM},   {AV_CODEC_ID_PCM_U8, &MFAudioFormat_PCM},
    {AV_CODEC_ID_PCM_F32LE, &MFAudioFormat_Float}, {AV_CODEC_ID_PCM_F64LE, &MFAudioFormat_Float},
    {AV_CODEC_ID_OPUS, &MFAudioFormat_Opus},       {AV_CODEC_ID_VORBIS, &MFAudioFormat_Vorbis},
    {AV_CODEC_ID_FLAC, &MFAudioFormat_FLAC},       {AV_CODEC_ID_AC3, &MFAudioFormat_Dolby_AC3},
    {AV_CODEC_ID_MP2, &MFAudioFormat_MPEG},
};

struct RawSubtype {
    AVPixelFormat format;
    const GUID* subtype;
};

// Uncompressed layouts the reader can produce; the first match of a pixel
// format names a raw stream's native subtype.
constexpr RawSubtype kRawSubtypes[] = {
    {AV_PIX_FMT_NV12, &MFVideoFormat_NV12},    {AV_PIX_FMT_YUV420P, &MFVideoFormat_I420},
    {AV_PIX_FMT_YUV420P, &MFVideoFormat_IYUV}, {AV_PIX_FMT_YUYV422, &MFVideoFormat_YUY2},
    {AV_PIX_FMT_BGRA, &MFVideoFormat_RGB32},
};

// A subtype made from a codec tag, or from the name of a codec that has none.
AVCodecID codecOfTagSubtype(REFGUID subtype, bool video) {
    if (fourccGuid(subtype.Data1) == subtype) {
        const AVCodecTag* const tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                            video ? avformat_get_mov_video_tags() : avformat_get_mov_audio_tags(),
                                            nullptr};
        AVCodecID id = av_codec_get_id(tables, subtype.Data1);
        if (id != AV_CODEC_ID_NONE) return id;
    }
    void* at = nullptr;
    const AVMediaType kind = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    while (const AVCodec* codec = av_codec_iterate(&at))
        if (codec->type == kind && guidFromName(avcodec_get_name(codec->id)) == subtype) return codec->id;
    return AV_CODEC_ID_NONE;
}

// Uncompressed layouts that streams may store but the reader does not
// deliver: an AVI's bottom-up BGR pictures (BI_RGB, 24 bits).
constexpr RawSubtype kStoredRawSubtypes[] = {
    {AV_PIX_FMT_BGR24, &MFVideoFormat_RGB24},
};

GUID tagSubtype(const AVCodecParameters* codec) {
    const bool video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
    // A subtype must name its codec alone, whatever the container: a tag
    // that the tables read as another codec is not used (3GP's "s263" is
    // H.263, where the AVI table has Sorenson's codec), the codec's own
    // tag of a table is.
    auto namesTheCodec = [&](unsigned tag) {
        return tag != 0 && codecOfTagSubtype(fourccGuid(tag), video) == codec->codec_id;
    };
    if (namesTheCodec(codec->codec_tag)) return fourccGuid(codec->codec_tag);
    for (const AVCodecTag* table : {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                    video ? avformat_get_mov_video_tags() : avformat_get_mov_audio_tags()}) {
        const AVCodecTag* const tables[] = {table, nullptr};
        if (unsigned tag = av_codec_get_tag(tables, codec->codec_id); namesTheCodec(tag)) return fourccGuid(tag);
    }
    // No tag that names it: a stable identifier from the codec's name.
    return guidFromName(avcodec_get_name(codec->codec_id));
}

void setRatio(IMFMediaType* type, REFGUID key, AVRational ratio) {
    if (ratio.num > 0 && ratio.den > 0) type->SetUINT64(key, packPair(ratio.num, ratio.den));
}

MFVideoInterlaceMode interlaceOf(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB: return MFVideoInterlace_FieldInterleavedUpperFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return MFVideoInterlace_FieldInterleavedLowerFirst;
    default: return MFVideoInterlace_Progressive;
    }
}

MFVideoTransferMatrix matrixOf(AVColorSpace space, int width, int height) {
    switch (space) {
    case AVCOL_SPC_BT709: return MFVideoTransferMatrix_BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return MFVideoTransferMatrix_BT601;
    case AVCOL_SPC_SMPTE240M: return MFVideoTransferMatrix_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return MFVideoTransferMatrix_BT2020_10;
    default: return isHd(width, height) ? MFVideoTransferMatrix_BT709 : MFVideoTransferMatrix_BT601;
    }
}

}  // namespace

std::vector<UINT8> annexBFromAvcC(const uint8_t* data, int size) {
    std::vector<UINT8> out;
    if (size < 7 || data[0] != 1) return out;
    static constexpr UINT8 startCode[] = {0, 0, 0, 1};
    int at = 5;
    for (int group = 0; group < 2 && at < size; ++group) {
        int count = group == 0 ? (data[at] & 0x1F) : data[at];
        ++at;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            int length = (data[at] << 8) | data[at + 1];
            at += 2;
            if (at + length > size) return {};
            out.insert(out.end(), startCode, startCode + 4);
            out.insert(out.end(), data + at, data + at + length);
            at += length;
        }
    }
    return out;
}

namespace {

void setSequenceHeader(IMFMediaType* type, const AVCodecParameters* codec) {
    if (!codec->extradata || codec->extradata_size <= 0) return;
    const uint8_t* data = codec->extradata;
    int size = codec->extradata_size;
    bool annexB = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    // Parameter sets become start-code separated only where the packets'
    // NAL lengths have 4 bytes, which a decoder can tell from start codes
    // without the record; other sizes keep the record that states them.
    bool fourByteLengths = size >= 5 && (data[4] & 0x03) == 3;
    if (codec->codec_id == AV_CODEC_ID_H264 && !annexB && fourByteLengths) {
        std::vector<UINT8> converted = annexBFromAvcC(data, size);
        if (!converted.empty()) type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, converted.data(), converted.size());
        return;
    }
    type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, data, static_cast<UINT32>(size));
}

// Other streams' rates taken from the container's total when a video
// stream states none (Matroska, WebM).
int64_t videoBitRate(const AVFormatContext* format, const AVStream* stream) {
    if (stream->codecpar->bit_rate > 0) return stream->codecpar->bit_rate;
    if (format->bit_rate <= 0) return 0;
    int64_t rest = format->bit_rate;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != stream) rest -= format->streams[i]->codecpar->bit_rate;
    return rest > 0 ? rest : 0;
}

void describeVideo(IMFMediaType* type, AVFormatContext* format, AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(codec->width, codec->height));
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    setRatio(type, MF_MT_FRAME_RATE, rate);
    AVRational par = av_guess_sample_aspect_ratio(format, stream, nullptr);
    if (par.num > 0 && par.den > 0) type->SetUINT32(MFCompat_MT_ContainerPixelAspect, TRUE);
    else par = AVRational{1, 1};
    av_reduce(&par.num, &par.den, par.num, par.den, 1 << 30);
    setRatio(type, MF_MT_PIXEL_ASPECT_RATIO, par);
    type->SetUINT32(MF_MT_INTERLACE_MODE, interlaceOf(codec->field_order));
    const Orientation shown = orientationOf(stream);
    type->SetUINT32(MF_MT_VIDEO_ROTATION, shown.turn);
    if (shown.mirror) type->SetUINT32(MFCOMPAT_MT_VIDEO_MIRROR, TRUE);
    type->SetUINT32(MF_MT_YUV_MATRIX, matrixOf(codec->color_space, codec->width, codec->height));
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE,
                    codec->color_range == AVCOL_RANGE_JPEG ? MFNominalRange_0_255 : MFNominalRange_16_235);
    if (int64_t rate = videoBitRate(format, stream); rate > 0)
        type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(std::min<int64_t>(rate, UINT32_MAX)));
    if (codec->codec_id == AV_CODEC_ID_H264 && codec->profile > 0) {
        type->SetUINT32(MF_MT_MPEG2_PROFILE, static_cast<UINT32>(codec->profile & 0xFF));
        if (codec->level > 0) type->SetUINT32(MF_MT_MPEG2_LEVEL, static_cast<UINT32>(codec->level));
    }
    setSequenceHeader(type, codec);
}

// HEAACWAVEINFO's fields after the wave header (raw payload, no profile
// indication), then the AudioSpecificConfig: Media Foundation's AAC user data.
void setAacUserData(IMFMediaType* type, const AVCodecParameters* codec) {
    std::vector<UINT8> data = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (codec->extradata && codec->extradata_size > 0)
        data.insert(data.end(), codec->extradata, codec->extradata + codec->extradata_size);
    type->SetBlob(MF_MT_USER_DATA, data.data(), static_cast<UINT32>(data.size()));
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0xFE);
}

void describeAudio(IMFMediaType* type, const AVCodecParameters* codec) {
    UINT32 channels = static_cast<UINT32>(codec->ch_layout.nb_channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(codec->sample_rate));
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    int bits = av_get_bits_per_sample(codec->codec_id);
    if (bits <= 0) bits = codec->bits_per_raw_sample > 0 ? codec->bits_per_raw_sample : 16;
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(bits));
    bool pcm = av_get_bits_per_sample(codec->codec_id) > 0;
    if (pcm) {
        UINT32 block = channels * static_cast<UINT32>(bits) / 8;
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block);
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * static_cast<UINT32>(codec->sample_rate));
    } else {
        if (codec->block_align > 0) type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, codec->block_align);
        if (codec->bit_rate > 0)
            type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(codec->bit_rate / 8));
    }
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, static_cast<UINT32>(codec->ch_layout.u.mask));
    if (codec->codec_id == AV_CODEC_ID_AAC) {
        setAacUserData(type, codec);
    } else if (codec->extradata && codec->extradata_size > 0) {
        // Vorbis, Opus, FLAC and others cannot be decoded without their setup.
        type->SetBlob(MF_MT_USER_DATA, codec->extradata, static_cast<UINT32>(codec->extradata_size));
    }
}

}  // namespace

GUID nativeSubtype(const AVCodecParameters* codec) {
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        for (const auto& entry : kVideoSubtypes)
            if (entry.codec == codec->codec_id) return *entry.subtype;
        if (codec->codec_id == AV_CODEC_ID_RAWVIDEO) {
            AVPixelFormat stored = static_cast<AVPixelFormat>(codec->format);
            for (std::span<const RawSubtype> table : {std::span<const RawSubtype>(kRawSubtypes), std::span<const RawSubtype>(kStoredRawSubtypes)})
                for (const auto& entry : table)
                    if (entry.format == stored) return *entry.subtype;
        }
    } else {
        for (const auto& entry : kAudioSubtypes)
            if (entry.codec == codec->codec_id) return *entry.subtype;
    }
    return tagSubtype(codec);
}

namespace {

std::span<const CodecSubtype> subtypeTable(bool video) {
    if (video) return kVideoSubtypes;
    return kAudioSubtypes;
}

AVCodecID pcmCodec(REFGUID subtype, UINT32 bits) {
    if (subtype == MFAudioFormat_Float) return bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    switch (bits) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_PCM_S16LE;
    }
}

}  // namespace

AVCodecID codecOfNativeType(IMFMediaType* type) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return AV_CODEC_ID_NONE;
    const bool video = major == MFMediaType_Video;
    if (!video && major != MFMediaType_Audio) return AV_CODEC_ID_NONE;
    if (!video && (subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float)) {
        UINT32 bits = 0;
        type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
        return pcmCodec(subtype, bits);
    }
    for (const auto& entry : subtypeTable(video))
        if (*entry.subtype == subtype) return entry.codec;
    if (video && storedPixelFormat(subtype) != AV_PIX_FMT_NONE) return AV_CODEC_ID_RAWVIDEO;
    return codecOfTagSubtype(subtype, video);
}

std::vector<GUID> decodableSubtypes(bool video) {
    std::vector<GUID> subtypes;
    for (const auto& entry : subtypeTable(video)) {
        bool compressed = *entry.subtype != MFAudioFormat_PCM && *entry.subtype != MFAudioFormat_Float;
        if (compressed && avcodec_find_decoder(entry.codec)) subtypes.push_back(*entry.subtype);
    }
    return subtypes;
}

Orientation orientationOf(const int32_t m[9]) {
    const double counterClockwise = av_display_rotation_get(m);
    if (std::isnan(counterClockwise)) return {};
    double clockwise = -std::round(counterClockwise);
    clockwise -= 360 * std::floor(clockwise / 360 + 0.9 / 360);
    auto near = [&](double angle) { return std::fabs(clockwise - angle) < 1.0; };
    // A mirrored matrix reads as a turn with one axis reversed: which axis,
    // the signs of its entries say (as ffmpeg picks transpose or flips).
    if (near(90)) return {90, m[3] > 0};
    if (near(270)) return {270, m[3] < 0};
    if (near(180)) {
        const bool left = m[0] < 0, upside = m[4] < 0;
        if (left && upside) return {180, false};
        if (left) return {0, true};
        return upside ? Orientation{180, true} : Orientation{};
    }
    if (std::fabs(clockwise) < 1.0) return m[4] < 0 ? Orientation{180, true} : Orientation{};
    long quarters = std::lround(clockwise / 90.0);
    return {static_cast<UINT32>(((quarters * 90) % 360 + 360) % 360), false};
}

Orientation orientationOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return {};
    int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    return orientationOf(m);
}

bool isHd(int width, int height) { return width >= 1280 || height > 576; }

ComPtr<IMFMediaType> makeNativeType(AVFormatContext* format, AVStream* stream) {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    const AVCodecParameters* codec = stream->codecpar;
    bool video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
    GUID subtype = nativeSubtype(codec);
    type->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    bool uncompressed = codec->codec_id == AV_CODEC_ID_RAWVIDEO || av_get_bits_per_sample(codec->codec_id) > 0;
    type->SetUINT32(MF_MT_COMPRESSED, uncompressed ? FALSE : TRUE);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, uncompressed ? TRUE : FALSE);
    if (video) describeVideo(type.get(), format, stream);
    else describeAudio(type.get(), codec);
    return type;
}

AVPixelFormat storedPixelFormat(REFGUID subtype) {
    for (std::span<const RawSubtype> table : {std::span<const RawSubtype>(kRawSubtypes), std::span<const RawSubtype>(kStoredRawSubtypes)})
        for (const auto& entry : table)
            if (*entry.subtype == subtype) return entry.format;
    return AV_PIX_FMT_NONE;
}

AVPixelFormat outputPixelFormat(REFGUID subtype) {
    for (const auto& entry : kRawSubtypes)
        if (*entry.subtype == subtype) return entry.format;
    return AV_PIX_FMT_NONE;
}

VideoLayout planLayout(REFGUID subtype, AVCodecID codec, int width, int height) {
    VideoLayout layout;
    layout.subtype = subtype;
    layout.pixelFormat = outputPixelFormat(subtype);
    layout.visibleWidth = width;
    layout.visibleHeight = height;
    bool macroblocks = codec == AV_CODEC_ID_H264;
    layout.frameWidth = macroblocks ? (width + 15) / 16 * 16 : width;
    layout.frameHeight = macroblocks ? (height + 15) / 16 * 16 : height;
    // Chroma-subsampled layouts need even sizes to hold every chroma sample.
    if (layout.pixelFormat != AV_PIX_FMT_BGRA) {
        layout.frameWidth += layout.frameWidth & 1;
        if (layout.pixelFormat != AV_PIX_FMT_YUYV422) layout.frameHeight += layout.frameHeight & 1;
    }
    return layout;
}

DWORD frameBytes(const VideoLayout& layout) {
    int bytes = av_image_get_buffer_size(layout.pixelFormat, layout.frameWidth, layout.frameHeight, 1);
    return bytes > 0 ? static_cast<DWORD>(bytes) : 0;
}

LONG defaultStride(const VideoLayout& layout) {
    switch (layout.pixelFormat) {
    case AV_PIX_FMT_BGRA: return layout.frameWidth * 4;
    case AV_PIX_FMT_YUYV422: return layout.frameWidth * 2;
    default: return layout.frameWidth;
    }
}

ComPtr<IMFMediaType> makeDecodedVideoType(const VideoLayout& layout, IMFMediaType* native) {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, layout.subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(layout.frameWidth, layout.frameHeight));
    if (layout.frameWidth != layout.visibleWidth || layout.frameHeight != layout.visibleHeight) {
        MFVideoArea area{};
        area.Area = SIZE{layout.visibleWidth, layout.visibleHeight};
        type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    }
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(defaultStride(layout)));
    type->SetUINT32(MF_MT_SAMPLE_SIZE, frameBytes(layout));
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    type->SetUINT32(MF_MT_COMPRESSED, FALSE);
    UINT64 packed = 0;
    UINT32 value = 0;
    for (const GUID* key : {&MF_MT_FRAME_RATE, &MF_MT_PIXEL_ASPECT_RATIO})
        if (SUCCEEDED(native->GetUINT64(*key, &packed))) type->SetUINT64(*key, packed);
    for (const GUID* key : {&MF_MT_INTERLACE_MODE, &MF_MT_VIDEO_ROTATION, &MFCOMPAT_MT_VIDEO_MIRROR})
        if (SUCCEEDED(native->GetUINT32(*key, &value))) type->SetUINT32(*key, value);
    if (layout.pixelFormat != AV_PIX_FMT_BGRA) {
        for (const GUID* key : {&MF_MT_YUV_MATRIX, &MF_MT_VIDEO_NOMINAL_RANGE})
            if (SUCCEEDED(native->GetUINT32(*key, &value))) type->SetUINT32(*key, value);
    } else {
        type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
    }
    return type;
}

}  // namespace mfcompat::source
