/*
 * Builds the media types that describe a stream: the native type, from the container's header
 * fields, and the type of the decoded picture. makeNativeType sets what audio and video share,
 * lets describeVideo or describeAudio add the rest, and attaches the codec parameters last.
 * makeDecodedVideoType takes sizes from a VideoLayout and copies timing, shape and colour from a
 * native type, which therefore has to exist first. An attribute the native type lacks is left out
 * of its decoded type too, except for the values fixed for RGB.
 */
#include "readwrite/source_media_types.h"

#include <algorithm>
#include <vector>

#include "codec/codec_parameters.h"
#include "codec/ffmpeg_fields.h"
#include "codec/h264_bitstream.h"
#include "codec/subtypes.h"
#include "mf/media_objects.h"
#include "readwrite/source_colour.h"
#include "readwrite/source_orientation.h"

namespace mfcompat::source {

namespace {

// A ratio with a zero or negative part, FFmpeg's way of saying unknown, leaves the attribute
// unset, so readers of the type never divide by zero.
void setRatio(IMFMediaType* type, REFGUID key, AVRational ratio) {
    if (ratio.num > 0 && ratio.den > 0) type->SetUINT64(key, packPair(ratio.num, ratio.den));
}

MFVideoInterlaceMode interlaceOf(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB: return MFVideoInterlace_FieldInterleavedUpperFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return MFVideoInterlace_FieldInterleavedLowerFirst;
    // An unknown field order ends here as well and is reported as progressive.
    default: return MFVideoInterlace_Progressive;
    }
}

void setSequenceHeader(IMFMediaType* type, const AVCodecParameters* codec) {
    if (!codec->extradata || codec->extradata_size <= 0) return;
    const uint8_t* data = codec->extradata;
    int size = codec->extradata_size;
    // Start codes are 00 00 01 or 00 00 00 01. An avcC record begins with its version byte, 1, so
    // the two forms cannot be confused.
    bool annexB = size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    // Parameter sets become start-code separated only where the packets'
    // NAL lengths have 4 bytes, which a decoder can tell from start codes
    // without the record; other sizes keep the record that states them.
    bool fourByteLengths = size >= 5 && (data[4] & 0x03) == 3;
    // The low two bits of byte 4 hold the length size minus one, so 3 means four bytes. When the
    // conversion yields nothing, no sequence header is set at all; the raw record is not used in
    // its place.
    if (codec->codec_id == AV_CODEC_ID_H264 && !annexB && fourByteLengths) {
        std::vector<UINT8> converted = h264::annexBFromAvcC(data, size);
        if (!converted.empty()) type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, converted.data(), converted.size());
        return;
    }
    // Annex B data, avcC records with shorter lengths and the setup data of other codecs go in
    // unchanged.
    type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, data, static_cast<UINT32>(size));
}

// Other streams' rates taken from the container's total when a video
// stream states none (Matroska, WebM).
int64_t videoBitRate(const AVFormatContext* format, const AVStream* stream) {
    if (stream->codecpar->bit_rate > 0) return stream->codecpar->bit_rate;
    if (format->bit_rate <= 0) return 0;
    int64_t rest = format->bit_rate;
    // With a total of 5000000 and one audio stream at 128000, the video gets 4872000. A stream
    // that states no rate subtracts 0, so its share stays in the result, which is an estimate from
    // above.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != stream) rest -= format->streams[i]->codecpar->bit_rate;
    return rest > 0 ? rest : 0;
}

void describeVideo(IMFMediaType* type, AVFormatContext* format, AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(codec->width, codec->height));
    // The average rate is preferred; r_frame_rate stands in when the average is unset (0/0 or
    // 0/1).
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    setRatio(type, MF_MT_FRAME_RATE, rate);
    AVRational par = av_guess_sample_aspect_ratio(format, stream, nullptr);
    // The flag records that the ratio was stated. Without it, a stated 1:1 would look the same as
    // the 1:1 assumed below.
    if (par.num > 0 && par.den > 0) type->SetUINT32(MFCompat_MT_ContainerPixelAspect, TRUE);
    else par = AVRational{1, 1};
    // Brings the ratio to lowest terms, 128:96 to 4:3, with both parts held to at most 2^30 so
    // that they fit 32 bits.
    av_reduce(&par.num, &par.den, par.num, par.den, 1 << 30);
    setRatio(type, MF_MT_PIXEL_ASPECT_RATIO, par);
    type->SetUINT32(MF_MT_INTERLACE_MODE, interlaceOf(ffmpeg::fieldOrderOf(codec->field_order)));
    const Orientation shown = orientationOf(stream);
    type->SetUINT32(MF_MT_VIDEO_ROTATION, shown.turn);
    // Rotation is written even when it is 0, but the mirror attribute exists only on mirrored
    // streams; its absence means not mirrored.
    if (shown.mirror) type->SetUINT32(MFCOMPAT_MT_VIDEO_MIRROR, TRUE);
    type->SetUINT32(MF_MT_YUV_MATRIX, matrixOf(ffmpeg::colourSpaceOf(codec->color_space), codec->width, codec->height));
    // Only an explicit full-range tag gives 0-255; an untagged stream counts as limited range.
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE,
                    ffmpeg::colourRangeOf(codec->color_range) == AVCOL_RANGE_JPEG ? MFNominalRange_0_255 : MFNominalRange_16_235);
    if (MFVideoTransferFunction transfer = transferOf(ffmpeg::transferOf(codec->color_trc)); transfer != MFVideoTransFunc_Unknown)
        type->SetUINT32(MF_MT_TRANSFER_FUNCTION, transfer);
    if (MFVideoPrimaries primaries = primariesOf(ffmpeg::primariesOf(codec->color_primaries)); primaries != MFVideoPrimaries_Unknown)
        type->SetUINT32(MF_MT_VIDEO_PRIMARIES, primaries);
    describeLightLevels(type, stream);
    // The rate is 64-bit and the attribute 32-bit, so larger values are capped instead of wrapping
    // round. An unknown rate (0) sets nothing.
    if (int64_t rate = videoBitRate(format, stream); rate > 0)
        type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(std::min<int64_t>(rate, UINT32_MAX)));
    if (codec->codec_id == AV_CODEC_ID_H264 && codec->profile > 0) {
        // FFmpeg adds constraint flags above the low byte: Constrained Baseline is 578, 512 + 66,
        // and the mask leaves 66. Unknown profiles are negative and fail the test above.
        type->SetUINT32(MF_MT_MPEG2_PROFILE, static_cast<UINT32>(codec->profile & 0xFF));
        if (codec->level > 0) type->SetUINT32(MF_MT_MPEG2_LEVEL, static_cast<UINT32>(codec->level));
    }
    setSequenceHeader(type, codec);
}

// HEAACWAVEINFO's fields after the wave header (raw payload, no profile
// indication), then the AudioSpecificConfig: Media Foundation's AAC user data.
void setAacUserData(IMFMediaType* type, const AVCodecParameters* codec) {
    // The AudioSpecificConfig starts at offset 12, so a 2-byte one makes a 14-byte blob. Without
    // extradata the 12 fixed bytes are still set.
    std::vector<UINT8> data = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (codec->extradata && codec->extradata_size > 0)
        data.insert(data.end(), codec->extradata, codec->extradata + codec->extradata_size);
    type->SetBlob(MF_MT_USER_DATA, data.data(), static_cast<UINT32>(data.size()));
    // Payload type and profile indication repeat what the blob says; change both places together.
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0xFE);
}

void describeAudio(IMFMediaType* type, const AVCodecParameters* codec) {
    UINT32 channels = static_cast<UINT32>(codec->ch_layout.nb_channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(codec->sample_rate));
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    int bits = av_get_bits_per_sample(codec->codec_id);
    // Codecs without a fixed sample size give 0 above; they report the source's raw depth if
    // known, else 16.
    if (bits <= 0) bits = codec->bits_per_raw_sample > 0 ? codec->bits_per_raw_sample : 16;
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(bits));
    bool pcm = av_get_bits_per_sample(codec->codec_id) > 0;
    if (pcm) {
        // For 16-bit stereo at 48000 Hz the block is 2 * 16 / 8 = 4 bytes and the rate 192000
        // bytes per second.
        UINT32 block = channels * static_cast<UINT32>(bits) / 8;
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block);
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * static_cast<UINT32>(codec->sample_rate));
    } else {
        // Compressed audio has no block size to compute, so only figures the container states are
        // passed on; 128000 bits per second become 16000 bytes.
        if (codec->block_align > 0) type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, codec->block_align);
        if (codec->bit_rate > 0)
            type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(codec->bit_rate / 8));
    }
    // The mask shares a union with the custom channel map's pointer, so it may be read only for
    // the native order.
    if (ffmpeg::channelOrderOf(codec->ch_layout.order) == AV_CHANNEL_ORDER_NATIVE)
        type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, static_cast<UINT32>(codec->ch_layout.u.mask));
    if (codec->codec_id == AV_CODEC_ID_AAC) {
        setAacUserData(type, codec);
    } else if (codec->extradata && codec->extradata_size > 0) {
        // Vorbis, Opus, FLAC and others cannot be decoded without their setup.
        type->SetBlob(MF_MT_USER_DATA, codec->extradata, static_cast<UINT32>(codec->extradata_size));
    }
}

}  // namespace

// Returns null when the type cannot be created or the codec parameters cannot be attached, so
// callers have to test the result.
ComPtr<IMFMediaType> makeNativeType(AVFormatContext* format, AVStream* stream) {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    const AVCodecParameters* codec = stream->codecpar;
    bool video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
    GUID subtype = nativeSubtype(codec);
    type->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    // A codec with a fixed number of bits per sample counts as uncompressed, like raw video; each
    // of its samples then stands alone.
    bool uncompressed = codec->codec_id == AV_CODEC_ID_RAWVIDEO || av_get_bits_per_sample(codec->codec_id) > 0;
    type->SetUINT32(MF_MT_COMPRESSED, uncompressed ? FALSE : TRUE);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, uncompressed ? TRUE : FALSE);
    if (video) describeVideo(type.get(), format, stream);
    else describeAudio(type.get(), codec);
    // The attributes above describe the stream to any reader of the type;
    // the platform's decoders are set up from the container's own record.
    if (FAILED(attachCodecParameters(type.get(), codec))) return nullptr;
    return type;
}

ComPtr<IMFMediaType> makeDecodedVideoType(const VideoLayout& layout, IMFMediaType* native) {
    ComPtr<IMFMediaType> type = newMediaType();
    if (!type) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, layout.subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, packPair(layout.frameWidth, layout.frameHeight));
    // Coded and visible size differ when the decoder pads: 1920x1080 H.264 fills a 1920x1088
    // frame, and the aperture tells readers to show 1080 rows. The zeroed offsets put the picture
    // top-left.
    if (layout.frameWidth != layout.visibleWidth || layout.frameHeight != layout.visibleHeight) {
        MFVideoArea area{};
        area.Area = SIZE{layout.visibleWidth, layout.visibleHeight};
        type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    }
    // The attribute is unsigned, so a negative stride would be stored as its bit pattern and has
    // to be cast back by the reader.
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
    // The stream's colour tags hold only while the pixels stay YUV. BGRA gets fixed values
    // instead, and no matrix or light levels.
    if (layout.pixelFormat != AV_PIX_FMT_BGRA) {
        for (const GUID* key :
             {&MF_MT_YUV_MATRIX, &MF_MT_VIDEO_NOMINAL_RANGE, &MF_MT_TRANSFER_FUNCTION, &MF_MT_VIDEO_PRIMARIES,
              &MF_MT_MAX_LUMINANCE_LEVEL, &MF_MT_MAX_MASTERING_LUMINANCE})
            if (SUCCEEDED(native->GetUINT32(*key, &value))) type->SetUINT32(*key, value);
    } else {
        // RGB comes out as SDR BT.709, whatever the stream holds.
        type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
        type->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709);
        type->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709);
    }
    return type;
}

}  // namespace mfcompat::source
