/*
 * Translates FFmpeg's colour tags into Media Foundation's values, one switch per property, and
 * copies a stream's HDR light levels onto a media type. The three lookups keep no state and depend
 * only on their arguments. Transfer and primaries answer Unknown for a tag without a case, which
 * lets a caller leave the attribute out; the matrix lookup instead falls back on the picture size,
 * so it always names a matrix.
 */
#include "readwrite/source_colour.h"

#include <cmath>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace mfcompat::source {

// Either dimension is enough: 960x720 counts as HD by its height, while 720x576 stays below both
// limits.
bool isHd(int width, int height) { return width >= 1280 || height > 576; }

MFVideoTransferMatrix matrixOf(AVColorSpace space, int width, int height) {
    switch (space) {
    case AVCOL_SPC_BT709: return MFVideoTransferMatrix_BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return MFVideoTransferMatrix_BT601;
    case AVCOL_SPC_SMPTE240M: return MFVideoTransferMatrix_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return MFVideoTransferMatrix_BT2020_10;
    // Reached by untagged streams and by tags without a case above: 1920x1080 gives BT.709,
    // 720x480 gives BT.601.
    default: return isHd(width, height) ? MFVideoTransferMatrix_BT709 : MFVideoTransferMatrix_BT601;
    }
}

MFVideoTransferFunction transferOf(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M: return MFVideoTransFunc_709;
    case AVCOL_TRC_GAMMA22: return MFVideoTransFunc_22;
    case AVCOL_TRC_GAMMA28: return MFVideoTransFunc_28;
    case AVCOL_TRC_SMPTE240M: return MFVideoTransFunc_240M;
    // Linear light is a gamma of 1.0, which Media Foundation spells as 10.
    case AVCOL_TRC_LINEAR: return MFVideoTransFunc_10;
    case AVCOL_TRC_LOG: return MFVideoTransFunc_Log_100;
    case AVCOL_TRC_LOG_SQRT: return MFVideoTransFunc_Log_316;
    case AVCOL_TRC_IEC61966_2_1: return MFVideoTransFunc_sRGB;
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12: return MFVideoTransFunc_2020;
    case AVCOL_TRC_SMPTE2084: return MFVideoTransFunc_2084;
    case AVCOL_TRC_ARIB_STD_B67: return MFVideoTransFunc_HLG;
    default: return MFVideoTransFunc_Unknown;
    }
}

MFVideoPrimaries primariesOf(AVColorPrimaries primaries) {
    switch (primaries) {
    case AVCOL_PRI_BT709: return MFVideoPrimaries_BT709;
    case AVCOL_PRI_BT470M: return MFVideoPrimaries_BT470_2_SysM;
    case AVCOL_PRI_BT470BG: return MFVideoPrimaries_BT470_2_SysBG;
    case AVCOL_PRI_SMPTE170M: return MFVideoPrimaries_SMPTE170M;
    case AVCOL_PRI_SMPTE240M: return MFVideoPrimaries_SMPTE240M;
    case AVCOL_PRI_EBU3213: return MFVideoPrimaries_EBU3213;
    case AVCOL_PRI_BT2020: return MFVideoPrimaries_BT2020;
    case AVCOL_PRI_SMPTE431: return MFVideoPrimaries_DCI_P3;
    default: return MFVideoPrimaries_Unknown;
    }
}

void describeLightLevels(IMFMediaType* type, const AVStream* stream) {
    size_t size = 0;
    const uint8_t* light = av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    // The size check comes before the cast, so a block too short for the structure is never read.
    // A MaxCLL of 0 means the level is not known and sets nothing.
    if (light && size >= sizeof(AVContentLightMetadata)) {
        const auto* level = reinterpret_cast<const AVContentLightMetadata*>(light);
        if (level->MaxCLL > 0) type->SetUINT32(MF_MT_MAX_LUMINANCE_LEVEL, level->MaxCLL);
    }
    const uint8_t* mastering = av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    if (mastering && size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering);
        // The luminance is a fraction in cd/m2, rounded to a whole number: 10000000/10000 is
        // stored as 1000. Testing the denominator keeps the division defined.
        if (display->has_luminance && display->max_luminance.num > 0 && display->max_luminance.den > 0)
            type->SetUINT32(MF_MT_MAX_MASTERING_LUMINANCE, UINT32(std::lround(av_q2d(display->max_luminance))));
    }
}

}  // namespace mfcompat::source
