// The platform's one colour path: a decoded picture, whatever its transfer
// (BT.709/601, sRGB, HLG, PQ, linear), primaries (BT.709, BT.601, BT.2020,
// P3), matrix, range and depth (8 to 16 bits), becomes SDR BT.709 at the
// size its caller draws it, in one pass. zimg does every transfer,
// primaries, matrix and range step and the scaling. HDR is tone-mapped
// with BT.2390's EETF over each pixel's brightest component, the others
// scaled with it (HDR reference white, 203 cd/m² as BT.2408 places it,
// becomes SDR white; the source's peak comes from its light-level or
// mastering metadata, else 1000 cd/m²), and colours beyond BT.709 are drawn
// towards the grey of their own luminance until they fit, so their hue
// stays.
//
// Pictures that are SDR in BT.709 or BT.601 primaries need none of this
// (needsColourPath() is false): their callers keep their fast scalers and
// matrix conversion.
//
// Threading: a ColourPath is used by one thread at a time. It keeps its
// zimg graphs and buffers between pictures of one format and size; a
// picture converted at its own size is shared out in bands to up to four
// threads of its own for the length of the call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat::colour {

// What a picture's numbers mean. Fields hold the ITU-T H.273 codes FFmpeg
// uses; none is left unspecified.
struct PictureColour {
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVColorSpace matrix = AVCOL_SPC_BT709;
    bool fullRange = false;
    double peakNits = 0;  // the brightest the source holds, 0 when it says nothing
    bool operator==(const PictureColour&) const = default;
};

// What the stream's media type says, for pictures that carry no tags of
// their own (MF_MT_* values; 0 where the type has none).
struct StreamColour {
    UINT32 matrix = 0;     // MFVideoTransferMatrix
    UINT32 range = 0;      // MFNominalRange
    UINT32 transfer = 0;   // MFVideoTransferFunction
    UINT32 primaries = 0;  // MFVideoPrimaries
    UINT32 maxContentLight = 0;     // MF_MT_MAX_LUMINANCE_LEVEL, cd/m²
    UINT32 masteringPeak = 0;       // MF_MT_MAX_MASTERING_LUMINANCE, cd/m²
};
StreamColour streamColourOf(IMFAttributes* type);

// The picture's own tags first, then the stream's, then the conventions by
// size (HD BT.709, smaller BT.601).
PictureColour colourOf(const AVFrame* picture, const StreamColour& stream);

bool isHdrTransfer(AVColorTransferCharacteristic transfer);
// True when the picture reaches SDR BT.709 only through this path.
bool needsColourPath(const PictureColour& colour);

enum class Target {
    Yuv444,  // 8-bit planar 4:4:4, BT.709 matrix, limited range
    Yuv420,  // 8-bit planar 4:2:0 (even sizes only), BT.709 matrix, limited range
    Bgra,    // 8-bit B, G, R, 255 interleaved, full range
};

// How YUV targets code their colours: BT.709 limited range unless a
// drawing surface decodes them otherwise.
struct YuvCoding {
    AVColorSpace matrix = AVCOL_SPC_BT709;
    bool fullRange = false;
    bool operator==(const YuvCoding&) const = default;
};

class ColourPath {
public:
    ColourPath();
    ~ColourPath();
    ColourPath(const ColourPath&) = delete;
    ColourPath& operator=(const ColourPath&) = delete;

    // Converts `picture` (planar YUV of 8 to 16 bits) into `planes` of
    // width x height (plane 0 alone for Bgra). False when its layout is
    // not one this path reads, or memory ran out.
    bool convert(const AVFrame* picture, const PictureColour& colour, int width, int height, Target target,
                 uint8_t* const planes[3], const int strides[3], YuvCoding coding = {});
    // Whether convert() reads pictures of this layout.
    static bool reads(int pixelFormat);

private:
    struct Graphs;
    std::unique_ptr<Graphs> graphs;
};

}  // namespace mfcompat::colour
