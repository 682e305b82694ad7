#pragma once
// FFmpeg's enum-typed fields as they hold what a file declared.
//
// Several demuxers and decoders copy a header's number into an enum field
// without checking it (a colour space of 243 from a stream's header), and
// loading a value no enumerator holds as the enum type is undefined. These
// read the field's bytes as its underlying integer and give the value when
// FFmpeg names it, otherwise the field's "unspecified"/"unknown". Every read
// of such a field that steers a switch, a table or a comparison goes through
// them. Pure functions; any thread.

#include <cstring>
#include <type_traits>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace mfcompat::ffmpeg {

// The field's stored number, read without loading it as the enum type.
template <typename Enum>
long long storedValue(const Enum& field) {
    static_assert(std::is_enum_v<Enum>);
    std::underlying_type_t<Enum> value;
    std::memcpy(&value, &field, sizeof value);
    return static_cast<long long>(value);
}

// The field's value when it lies in [0, end), else `fallback`.
template <typename Enum>
Enum checked(const Enum& field, long long end, Enum fallback) {
    const long long value = storedValue(field);
    return value >= 0 && value < end ? static_cast<Enum>(value) : fallback;
}

inline AVColorSpace colourSpaceOf(const AVColorSpace& field) {
    return checked(field, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
}
inline AVColorRange colourRangeOf(const AVColorRange& field) {
    return checked(field, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
}
inline AVColorPrimaries primariesOf(const AVColorPrimaries& field) {
    return checked(field, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
}
inline AVColorTransferCharacteristic transferOf(const AVColorTransferCharacteristic& field) {
    return checked(field, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
}
inline AVChromaLocation chromaLocationOf(const AVChromaLocation& field) {
    return checked(field, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}
inline AVFieldOrder fieldOrderOf(const AVFieldOrder& field) {
    return checked(field, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
}
inline AVChannelOrder channelOrderOf(const AVChannelOrder& field) {
    return checked(field, AV_CHANNEL_ORDER_AMBISONIC + 1, AV_CHANNEL_ORDER_UNSPEC);
}

}  // namespace mfcompat::ffmpeg
