/*
 * Turns a stream's colour space tag into a Media Foundation matrix, letting the picture size
 * decide for tags without a case of their own.
 */
#include "readwrite/source_colour.h"

namespace mfcompat::source {

// Either limit is enough: 1280x720 and 960x720 count as HD, 720x576 does not.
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
    default: return isHd(width, height) ? MFVideoTransferMatrix_BT709 : MFVideoTransferMatrix_BT601;
    }
}

}  // namespace mfcompat::source
