/*
 * Translates between FFmpeg's codec ids and Media Foundation's subtype GUIDs, in both directions.
 * Fixed tables are searched first; a codec outside them gets a GUID made from a codec tag, or
 * failing that from its name. nativeSubtype makes the GUID and codecOfNativeType reads it back,
 * and tagSubtype tests each tag with the same reverse lookup that codecOfNativeType ends in. The
 * tables are constant and searched from the top, so the order of entries matters where a key
 * occurs twice.
 */
#include "codec/subtypes.h"

#include <span>

extern "C" {
#include <libavformat/avformat.h>
}

namespace mfcompat {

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

// Several PCM codecs share one subtype, so this table cannot be read backwards for them: the first
// PCM entry would win whatever the sample size. codecOfNativeType therefore sends PCM and float to
// pcmCodec before it searches here.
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
    // Rebuilding the GUID from Data1 alone tests that the rest is the common base. A GUID from
    // guidFromName cannot pass, as its Data3 starts with the hex digit 5 and the base has 0x0010.
    if (fourccGuid(subtype.Data1) == subtype) {
        // The RIFF table comes first, so a tag that both tables know is read the RIFF way.
        const AVCodecTag* const tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                            video ? avformat_get_mov_video_tags() : avformat_get_mov_audio_tags(),
                                            nullptr};
        AVCodecID id = av_codec_get_id(tables, subtype.Data1);
        if (id != AV_CODEC_ID_NONE) return id;
    }
    void* at = nullptr;
    const AVMediaType kind = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    // A name cannot be recovered from its GUID, so the name of each registered codec of this kind
    // is hashed and compared. A codec is found only if the linked libavcodec has an encoder or
    // decoder for it.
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
        // Tag 0 means that the container gave none, or that a table has no tag for the codec.
        return tag != 0 && codecOfTagSubtype(fourccGuid(tag), video) == codec->codec_id;
    };
    if (namesTheCodec(codec->codec_tag)) return fourccGuid(codec->codec_tag);
    // The tables are asked one at a time, so that when the RIFF tag is missing or reads back as
    // another codec, the MOV tag still gets its turn.
    for (const AVCodecTag* table : {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                    video ? avformat_get_mov_video_tags() : avformat_get_mov_audio_tags()}) {
        const AVCodecTag* const tables[] = {table, nullptr};
        if (unsigned tag = av_codec_get_tag(tables, codec->codec_id); namesTheCodec(tag)) return fourccGuid(tag);
    }
    // No tag that names it: a stable identifier from the codec's name.
    return guidFromName(avcodec_get_name(codec->codec_id));
}

std::span<const CodecSubtype> subtypeTable(bool video) {
    if (video) return kVideoSubtypes;
    return kAudioSubtypes;
}

// Sizes without a case of their own fall back to the common format: 0 or 20 bits give 16-bit
// integer PCM, and any float size but 64 gives 32-bit float.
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

GUID nativeSubtype(const AVCodecParameters* codec) {
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        for (const auto& entry : kVideoSubtypes)
            if (entry.codec == codec->codec_id) return *entry.subtype;
        // Raw video is one codec id for every layout, so the pixel format picks the subtype.
        // YUV420P gives I420, which stands before IYUV in the table; a format in neither table
        // goes on to tagSubtype.
        if (codec->codec_id == AV_CODEC_ID_RAWVIDEO) {
            for (std::span<const RawSubtype> table : {std::span<const RawSubtype>(kRawSubtypes), std::span<const RawSubtype>(kStoredRawSubtypes)})
                for (const auto& entry : table)
                    if (entry.format == codec->format) return *entry.subtype;
        }
    } else {
        for (const auto& entry : kAudioSubtypes)
            if (entry.codec == codec->codec_id) return *entry.subtype;
    }
    return tagSubtype(codec);
}

AVCodecID codecOfNativeType(IMFMediaType* type) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return AV_CODEC_ID_NONE;
    const bool video = major == MFMediaType_Video;
    if (!video && major != MFMediaType_Audio) return AV_CODEC_ID_NONE;
    if (!video && (subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float)) {
        UINT32 bits = 0;
        // The result is not checked: if bits is still 0, pcmCodec picks 16-bit integer or 32-bit
        // float.
        type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
        return pcmCodec(subtype, bits);
    }
    for (const auto& entry : subtypeTable(video))
        if (*entry.subtype == subtype) return entry.codec;
    // This answer tells only that the stream is uncompressed; the layout has to come from
    // storedPixelFormat.
    if (video && storedPixelFormat(subtype) != AV_PIX_FMT_NONE) return AV_CODEC_ID_RAWVIDEO;
    return codecOfTagSubtype(subtype, video);
}

std::vector<GUID> decodableSubtypes(bool video) {
    std::vector<GUID> subtypes;
    for (const auto& entry : subtypeTable(video)) {
        // PCM and float need no decoder and are left out. The rest depends on which decoders the
        // linked libavcodec was built with, so the list can differ between systems.
        bool compressed = *entry.subtype != MFAudioFormat_PCM && *entry.subtype != MFAudioFormat_Float;
        if (compressed && avcodec_find_decoder(entry.codec)) subtypes.push_back(*entry.subtype);
    }
    return subtypes;
}

// Searches both raw tables, so it also knows layouts that can only be read from a stream. I420 and
// IYUV both give YUV420P.
AVPixelFormat storedPixelFormat(REFGUID subtype) {
    for (std::span<const RawSubtype> table : {std::span<const RawSubtype>(kRawSubtypes), std::span<const RawSubtype>(kStoredRawSubtypes)})
        for (const auto& entry : table)
            if (*entry.subtype == subtype) return entry.format;
    return AV_PIX_FMT_NONE;
}

// Leaves out the stored-only table: RGB24 gives AV_PIX_FMT_NONE here but BGR24 from
// storedPixelFormat. A layout added to kRawSubtypes is accepted by both functions.
AVPixelFormat outputPixelFormat(REFGUID subtype) {
    for (const auto& entry : kRawSubtypes)
        if (*entry.subtype == subtype) return entry.format;
    return AV_PIX_FMT_NONE;
}

}  // namespace mfcompat
