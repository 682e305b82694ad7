#include "colour/colour_path.h"

#include "codec/ffmpeg_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <zimg.h>

namespace mfcompat::colour {

namespace {

// HDR reference white (BT.2408): what SDR white shows as.
constexpr double kReferenceWhiteNits = 203.0;
// A source that names no peak: the mastering displays HDR10 and HLG assume.
constexpr double kDefaultPeakNits = 1000.0;
constexpr double kMaxPeakNits = 10000.0;
// zimg's planes, on x86 and AMD64 in its default (32-byte) mode.
constexpr size_t kAlignment = 32;
// Samples of the tone curve over the source's luminance.
constexpr int kCurveSamples = 4096;
// Samples of the BT.709 transfer over linear [0, 1] for 8-bit RGB: fine
// enough that its steepest part (near black) moves less than a code a step.
constexpr int kEncodeSamples = 16384;
// A picture drawn at its own size is converted by up to this many threads,
// in bands of no fewer rows; each band's graph reads this many source rows
// beyond its own, more than the chroma filter reaches (even, for 4:2:0).
constexpr int kMaxThreads = 4;
constexpr int kMinBandRows = 128;
constexpr int kBandReach = 8;
// BT.709's luminance weights: the Y row of its RGB to XYZ conversion.
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

bool isHd(int width, int height) { return width >= 1280 || height > 576; }

struct GraphFree {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using GraphPtr = std::unique_ptr<zimg_filter_graph, GraphFree>;

struct AlignedFree {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedFree>;

size_t alignUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

AlignedBytes allocateAligned(size_t bytes) {
    return AlignedBytes(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, alignUp(std::max<size_t>(bytes, 1)))));
}

// Planes of one image in memory zimg can work on.
struct AlignedImage {
    AlignedBytes bytes;
    size_t capacity = 0;
    uint8_t* plane[3] = {};
    ptrdiff_t stride[3] = {};

    bool shape(const int widths[3], const int heights[3], int sampleBytes, int planeCount) {
        size_t total = 0;
        size_t offsets[3] = {};
        for (int p = 0; p < planeCount; ++p) {
            stride[p] = ptrdiff_t(alignUp(size_t(widths[p]) * size_t(sampleBytes)));
            offsets[p] = total;
            total += size_t(stride[p]) * size_t(heights[p]);
        }
        if (total > capacity) {
            bytes = allocateAligned(total);
            capacity = bytes ? total : 0;
            if (!bytes) return false;
        }
        for (int p = 0; p < planeCount; ++p) plane[p] = bytes.get() + offsets[p];
        return true;
    }
};

bool aligned(const void* pointer, ptrdiff_t stride) {
    return reinterpret_cast<uintptr_t>(pointer) % kAlignment == 0 && stride > 0 && stride % ptrdiff_t(kAlignment) == 0;
}

AVColorSpace matrixOfTag(UINT32 tag) {
    switch (tag) {
    case MFVideoTransferMatrix_BT709: return AVCOL_SPC_BT709;
    case MFVideoTransferMatrix_BT601: return AVCOL_SPC_SMPTE170M;
    case MFVideoTransferMatrix_SMPTE240M: return AVCOL_SPC_SMPTE240M;
    case MFVideoTransferMatrix_BT2020_10:
    case MFVideoTransferMatrix_BT2020_12: return AVCOL_SPC_BT2020_NCL;
    default: return AVCOL_SPC_UNSPECIFIED;
    }
}

AVColorTransferCharacteristic transferOfTag(UINT32 tag) {
    switch (tag) {
    case MFVideoTransFunc_10: return AVCOL_TRC_LINEAR;
    case MFVideoTransFunc_22: return AVCOL_TRC_GAMMA22;
    case MFVideoTransFunc_709: return AVCOL_TRC_BT709;
    case MFVideoTransFunc_240M: return AVCOL_TRC_SMPTE240M;
    case MFVideoTransFunc_sRGB: return AVCOL_TRC_IEC61966_2_1;
    case MFVideoTransFunc_28: return AVCOL_TRC_GAMMA28;
    case MFVideoTransFunc_Log_100: return AVCOL_TRC_LOG;
    case MFVideoTransFunc_Log_316: return AVCOL_TRC_LOG_SQRT;
    case MFVideoTransFunc_2020: return AVCOL_TRC_BT2020_10;
    case MFVideoTransFunc_2084: return AVCOL_TRC_SMPTE2084;
    case MFVideoTransFunc_HLG: return AVCOL_TRC_ARIB_STD_B67;
    default: return AVCOL_TRC_UNSPECIFIED;
    }
}

AVColorPrimaries primariesOfTag(UINT32 tag) {
    switch (tag) {
    case MFVideoPrimaries_BT709: return AVCOL_PRI_BT709;
    case MFVideoPrimaries_BT470_2_SysM: return AVCOL_PRI_BT470M;
    case MFVideoPrimaries_BT470_2_SysBG: return AVCOL_PRI_BT470BG;
    case MFVideoPrimaries_SMPTE170M:
    case MFVideoPrimaries_SMPTE_C: return AVCOL_PRI_SMPTE170M;
    case MFVideoPrimaries_SMPTE240M: return AVCOL_PRI_SMPTE240M;
    case MFVideoPrimaries_EBU3213: return AVCOL_PRI_EBU3213;
    case MFVideoPrimaries_BT2020: return AVCOL_PRI_BT2020;
    case MFVideoPrimaries_DCI_P3: return AVCOL_PRI_SMPTE431;
    default: return AVCOL_PRI_UNSPECIFIED;
    }
}

// The codes zimg knows (it uses H.273's numbers, as FFmpeg does).
bool zimgKnowsMatrix(AVColorSpace m) {
    switch (m) {
    case AVCOL_SPC_BT709: case AVCOL_SPC_FCC: case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M: case AVCOL_SPC_YCGCO: case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL:
    case AVCOL_SPC_CHROMA_DERIVED_NCL: case AVCOL_SPC_CHROMA_DERIVED_CL: case AVCOL_SPC_ICTCP: return true;
    default: return false;
    }
}
bool zimgKnowsTransfer(AVColorTransferCharacteristic t) {
    switch (t) {
    case AVCOL_TRC_BT709: case AVCOL_TRC_GAMMA22: case AVCOL_TRC_GAMMA28: case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_SMPTE240M: case AVCOL_TRC_LINEAR: case AVCOL_TRC_LOG: case AVCOL_TRC_LOG_SQRT:
    case AVCOL_TRC_IEC61966_2_4: case AVCOL_TRC_IEC61966_2_1: case AVCOL_TRC_BT2020_10: case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_SMPTE2084: case AVCOL_TRC_ARIB_STD_B67: return true;
    default: return false;
    }
}
bool zimgKnowsPrimaries(AVColorPrimaries p) {
    switch (p) {
    case AVCOL_PRI_BT709: case AVCOL_PRI_BT470M: case AVCOL_PRI_BT470BG: case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: case AVCOL_PRI_FILM: case AVCOL_PRI_BT2020: case AVCOL_PRI_SMPTE428:
    case AVCOL_PRI_SMPTE431: case AVCOL_PRI_SMPTE432: case AVCOL_PRI_EBU3213: return true;
    default: return false;
    }
}

// The brightest the source holds, from its content light level, else its
// mastering display; 0 when it says neither.
double peakNitsOf(const AVFrame* picture) {
    if (const AVFrameSideData* side = av_frame_get_side_data(picture, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        const auto* light = reinterpret_cast<const AVContentLightMetadata*>(side->data);
        if (light->MaxCLL > 0) return double(light->MaxCLL);
    }
    if (const AVFrameSideData* side = av_frame_get_side_data(picture, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
        if (mastering->has_luminance && mastering->max_luminance.den > 0 && mastering->max_luminance.num > 0)
            return av_q2d(mastering->max_luminance);
    }
    return 0;
}

}  // namespace

StreamColour streamColourOf(IMFAttributes* type) {
    StreamColour stream;
    if (!type) return stream;
    type->GetUINT32(MF_MT_YUV_MATRIX, &stream.matrix);
    type->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &stream.range);
    type->GetUINT32(MF_MT_TRANSFER_FUNCTION, &stream.transfer);
    type->GetUINT32(MF_MT_VIDEO_PRIMARIES, &stream.primaries);
    type->GetUINT32(MF_MT_MAX_LUMINANCE_LEVEL, &stream.maxContentLight);
    type->GetUINT32(MF_MT_MAX_MASTERING_LUMINANCE, &stream.masteringPeak);
    return stream;
}

PictureColour colourOf(const AVFrame* picture, const StreamColour& stream) {
    PictureColour colour;
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    // The decoder copies these fields from the file: numbers to check
    // before they are read as enums.
    const AVColorRange range = ffmpeg::colourRangeOf(picture->color_range);
    const AVColorSpace pictureMatrix = ffmpeg::colourSpaceOf(picture->colorspace);
    const AVColorTransferCharacteristic pictureTransfer = ffmpeg::transferOf(picture->color_trc);
    const AVColorPrimaries picturePrimaries = ffmpeg::primariesOf(picture->color_primaries);
    colour.fullRange = range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                       format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                       format == AV_PIX_FMT_YUVJ440P ||
                       (range == AVCOL_RANGE_UNSPECIFIED && stream.range == MFNominalRange_0_255);

    AVColorSpace matrix = zimgKnowsMatrix(pictureMatrix) ? pictureMatrix : matrixOfTag(stream.matrix);
    if (matrix == AVCOL_SPC_UNSPECIFIED)
        matrix = isHd(picture->width, picture->height) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    colour.matrix = matrix;

    AVColorTransferCharacteristic transfer =
        zimgKnowsTransfer(pictureTransfer) ? pictureTransfer : transferOfTag(stream.transfer);
    colour.transfer = transfer == AVCOL_TRC_UNSPECIFIED ? AVCOL_TRC_BT709 : transfer;

    // Untagged primaries follow the matrix: a BT.2020 matrix has come with
    // BT.2020 primaries, a BT.601 one with those of its system.
    AVColorPrimaries primaries =
        zimgKnowsPrimaries(picturePrimaries) ? picturePrimaries : primariesOfTag(stream.primaries);
    if (primaries == AVCOL_PRI_UNSPECIFIED) {
        primaries = matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL ? AVCOL_PRI_BT2020
                    : matrix == AVCOL_SPC_BT470BG                                   ? AVCOL_PRI_BT470BG
                    : matrix == AVCOL_SPC_SMPTE170M                                 ? AVCOL_PRI_SMPTE170M
                                                                                    : AVCOL_PRI_BT709;
    }
    colour.primaries = primaries;
    // The picture's own metadata first, then the container's.
    colour.peakNits = peakNitsOf(picture);
    if (colour.peakNits <= 0) colour.peakNits = stream.maxContentLight ? stream.maxContentLight : stream.masteringPeak;
    return colour;
}

bool isHdrTransfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

bool needsColourPath(const PictureColour& colour) {
    if (isHdrTransfer(colour.transfer) || colour.transfer == AVCOL_TRC_LINEAR) return true;
    switch (colour.primaries) {
    case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
    case AVCOL_PRI_SMPTE428: return true;
    default: return false;
    }
}

bool ColourPath::reads(int pixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!d || d->nb_components < 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                    AV_PIX_FMT_FLAG_FLOAT))
        return false;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& component = d->comp[c];
        if (component.plane != c || component.shift != 0 || component.depth < 8 || component.depth > 16) return false;
        if (component.step != (component.depth > 8 ? 2 : 1)) return false;
    }
    return d->log2_chroma_w <= 1 && d->log2_chroma_h <= 1;
}

// What the graphs were built for; a picture that differs builds them again.
struct GraphKey {
    int format = -1, width = 0, height = 0, outWidth = 0, outHeight = 0, chroma = 0;
    PictureColour colour;
    Target target = Target::Yuv444;
    YuvCoding coding;
    bool operator==(const GraphKey& o) const {
        return format == o.format && width == o.width && height == o.height && outWidth == o.outWidth &&
               outHeight == o.outHeight && chroma == o.chroma && target == o.target && colour == o.colour &&
               coding == o.coding;
    }
};

struct ColourPath::Graphs {
    GraphKey key;
    bool built = false;
    GraphPtr toLinear;    // the picture into linear BT.709 RGB, float, at the output size
    GraphPtr fromLinear;  // that into a YUV target's 8-bit planes
    AlignedBytes temporary;
    size_t temporaryBytes = 0;
    AlignedImage source;  // the picture, where its own planes are not aligned for zimg
    AlignedImage linear;
    AlignedImage output;
    bool toneMap = false;
    float peak = 1;                      // the source's peak, reference white being 1
    std::vector<float> curve;             // light out, over kCurveSamples steps of [0, peak]
    std::vector<uint8_t> encode;          // 8-bit BT.709 codes over kEncodeSamples steps of linear [0, 1]
    unsigned ringMask = ZIMG_BUFFER_MAX;  // rows of `linear` kept while BGRA rows are packed
    int ringRows = 0;

    struct BgraJob {
        const Graphs* graphs;
        const AlignedImage* ring;  // the rows of linear light zimg writes
        unsigned mask;
        uint8_t* row0;
        ptrdiff_t stride;
    };
    // A band of rows [y0, y1), converted on a thread of its own: its
    // graph reads the source rows around it too (the chroma filter's
    // reach), so that the band's rows are those the whole picture's would be.
    struct Band {
        int y0 = 0, y1 = 0, sourceTop = 0;
        GraphPtr graph;
        AlignedBytes temporary;
        AlignedImage ring;
        unsigned mask = ZIMG_BUFFER_MAX;
    };
    std::vector<Band> bands;
    bool buildBands(const AVFrame* picture, const GraphKey& wanted);
    bool convertBands(const AVFrame* picture, const zimg_image_buffer_const& source, uint8_t* row0, ptrdiff_t stride);
    bool build(const AVFrame* picture, const GraphKey& wanted);
    bool buildCurve();
    bool buildEncoding();
    void mapRow(float* r, float* g, float* b, int count) const;
    void mapChunk(float* __restrict r, float* __restrict g, float* __restrict b, int n, float* __restrict signal,
                  float* __restrict mapped) const;
    static int packBgra(void* user, unsigned i, unsigned left, unsigned right);
};

namespace {

zimg_graph_builder_params builderParams() {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_BICUBIC;
    params.nominal_peak_luminance = kReferenceWhiteNits;
    // Transfer functions from tables, as ffmpeg's zscale evaluates them by
    // default: several times faster, and HLG reads back exactly what zscale
    // writes (its tables take the OOTF per component).
    params.allow_approximate_gamma = 1;
    return params;
}

zimg_chroma_location_e chromaOf(int location) {
    switch (location) {
    case AVCHROMA_LOC_CENTER: return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT: return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP: return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT: return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM: return ZIMG_CHROMA_BOTTOM;
    default: return ZIMG_CHROMA_LEFT;
    }
}

// Linear light in BT.709 primaries, unclipped, so that colours beyond
// BT.709 keep the numbers that say how far beyond they are.
zimg_image_format linearFormat(int width, int height) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = unsigned(width);
    f.height = unsigned(height);
    f.pixel_type = ZIMG_PIXEL_FLOAT;
    f.color_family = ZIMG_COLOR_RGB;
    f.matrix_coefficients = ZIMG_MATRIX_RGB;
    f.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    f.color_primaries = ZIMG_PRIMARIES_BT709;
    f.pixel_range = ZIMG_RANGE_FULL;
    return f;
}

zimg_image_format targetFormat(int width, int height, Target target, const YuvCoding& coding) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = unsigned(width);
    f.height = unsigned(height);
    f.pixel_type = ZIMG_PIXEL_BYTE;
    f.depth = 8;
    f.transfer_characteristics = ZIMG_TRANSFER_BT709;
    f.color_primaries = ZIMG_PRIMARIES_BT709;
    if (target == Target::Bgra) {
        f.color_family = ZIMG_COLOR_RGB;
        f.matrix_coefficients = ZIMG_MATRIX_RGB;
        f.pixel_range = ZIMG_RANGE_FULL;
    } else {
        f.color_family = ZIMG_COLOR_YUV;
        f.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(coding.matrix);
        f.pixel_range = coding.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
        f.subsample_w = f.subsample_h = target == Target::Yuv420 ? 1 : 0;
        f.chroma_location = ZIMG_CHROMA_LEFT;
    }
    return f;
}

zimg_image_format sourceFormat(const AVFrame* picture, const PictureColour& colour) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    // Subsampled sides are whole chroma samples: an odd side is read one
    // sample wider (the planes hold it) and cut back to its true size.
    const unsigned wMask = (1u << d->log2_chroma_w) - 1, hMask = (1u << d->log2_chroma_h) - 1;
    f.width = (unsigned(picture->width) + wMask) & ~wMask;
    f.height = (unsigned(picture->height) + hMask) & ~hMask;
    f.active_region.left = 0;
    f.active_region.top = 0;
    f.active_region.width = picture->width;
    f.active_region.height = picture->height;
    f.subsample_w = d->log2_chroma_w;
    f.subsample_h = d->log2_chroma_h;
    f.pixel_type = d->comp[0].depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    f.depth = unsigned(d->comp[0].depth);
    f.color_family = ZIMG_COLOR_YUV;
    f.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(colour.matrix);
    f.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(colour.transfer);
    f.color_primaries = static_cast<zimg_color_primaries_e>(colour.primaries);
    f.pixel_range = colour.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    f.chroma_location = chromaOf(ffmpeg::chromaLocationOf(picture->chroma_location));
    return f;
}

// One row of luminance through a transfer function, by zimg.
bool transferRow(float* values, int count, zimg_transfer_characteristics_e from, zimg_transfer_characteristics_e to) {
    zimg_image_format in;
    zimg_image_format_default(&in, ZIMG_API_VERSION);
    in.width = unsigned(count);
    in.height = 1;
    in.pixel_type = ZIMG_PIXEL_FLOAT;
    in.color_family = ZIMG_COLOR_GREY;
    in.transfer_characteristics = from;
    in.color_primaries = ZIMG_PRIMARIES_BT709;
    in.pixel_range = ZIMG_RANGE_FULL;
    zimg_image_format out = in;
    out.transfer_characteristics = to;
    // Given as the three equal planes of an RGB row.
    in.color_family = out.color_family = ZIMG_COLOR_RGB;
    in.matrix_coefficients = out.matrix_coefficients = ZIMG_MATRIX_RGB;
    const zimg_graph_builder_params params = builderParams();
    GraphPtr graph(zimg_filter_graph_build(&in, &out, &params));
    if (!graph) return false;
    size_t tmpBytes = 0;
    zimg_filter_graph_get_tmp_size(graph.get(), &tmpBytes);
    AlignedBytes tmp = allocateAligned(tmpBytes);
    const size_t rowBytes = alignUp(size_t(count) * sizeof(float));
    AlignedBytes rows = allocateAligned(rowBytes * 6);
    if (!tmp || !rows) return false;
    zimg_image_buffer_const src{};
    zimg_image_buffer dst{};
    src.version = dst.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        uint8_t* inRow = rows.get() + rowBytes * size_t(p);
        std::memcpy(inRow, values, size_t(count) * sizeof(float));
        src.plane[p] = {inRow, ptrdiff_t(rowBytes), ZIMG_BUFFER_MAX};
        dst.plane[p] = {rows.get() + rowBytes * size_t(3 + p), ptrdiff_t(rowBytes), ZIMG_BUFFER_MAX};
    }
    if (zimg_filter_graph_process(graph.get(), &src, &dst, tmp.get(), nullptr, nullptr, nullptr, nullptr) != 0)
        return false;
    std::memcpy(values, dst.plane[0].data, size_t(count) * sizeof(float));
    return true;
}

// BT.2390's EETF on PQ values normalised to the source's range [0, 1],
// `maxLum` being the target's peak on the same scale.
double eetf(double e1, double maxLum) {
    const double knee = 1.5 * maxLum - 0.5;
    if (e1 < knee) return e1;
    const double t = (e1 - knee) / (1 - knee), t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * maxLum;
}

}  // namespace

bool ColourPath::Graphs::buildEncoding() {
    std::vector<float> values(kEncodeSamples);
    for (int i = 0; i < kEncodeSamples; ++i) values[size_t(i)] = float(i) / float(kEncodeSamples - 1);
    if (!transferRow(values.data(), kEncodeSamples, ZIMG_TRANSFER_LINEAR, ZIMG_TRANSFER_BT709)) return false;
    encode.resize(size_t(kEncodeSamples));
    for (int i = 0; i < kEncodeSamples; ++i)
        encode[size_t(i)] = uint8_t(std::lround(std::clamp(values[size_t(i)], 0.0f, 1.0f) * 255.0f));
    return true;
}

// The tone curve, sampled over the source's light: PQ codes of each
// sample and of the two peaks come from zimg, the curve between them is
// BT.2390's.
bool ColourPath::Graphs::buildCurve() {
    std::vector<float> luminance(kCurveSamples + 2);
    for (int i = 0; i < kCurveSamples; ++i) luminance[size_t(i)] = peak * float(i) / float(kCurveSamples - 1);
    luminance[kCurveSamples] = peak;
    luminance[kCurveSamples + 1] = 1.0f;
    if (!transferRow(luminance.data(), int(luminance.size()), ZIMG_TRANSFER_LINEAR, ZIMG_TRANSFER_ST2084))
        return false;
    const double sourcePeak = luminance[kCurveSamples], targetPeak = luminance[kCurveSamples + 1];
    const double maxLum = targetPeak / sourcePeak;
    for (int i = 0; i < kCurveSamples; ++i)
        luminance[size_t(i)] = float(eetf(luminance[size_t(i)] / sourcePeak, maxLum) * sourcePeak);
    if (!transferRow(luminance.data(), kCurveSamples, ZIMG_TRANSFER_ST2084, ZIMG_TRANSFER_LINEAR)) return false;
    curve.assign(luminance.begin(), luminance.begin() + kCurveSamples);
    for (float& value : curve) value = std::clamp(value, 0.0f, 1.0f);
    return true;
}

bool ColourPath::Graphs::build(const AVFrame* picture, const GraphKey& wanted) {
    built = false;
    const zimg_graph_builder_params params = builderParams();
    const zimg_image_format from = sourceFormat(picture, wanted.colour);
    const zimg_image_format linearOut = linearFormat(wanted.outWidth, wanted.outHeight);
    const zimg_image_format to = targetFormat(wanted.outWidth, wanted.outHeight, wanted.target, wanted.coding);
    const bool bgra = wanted.target == Target::Bgra;
    toLinear.reset(zimg_filter_graph_build(&from, &linearOut, &params));
    fromLinear.reset(bgra ? nullptr : zimg_filter_graph_build(&linearOut, &to, &params));
    if (!toLinear || (!bgra && !fromLinear)) return false;
    size_t first = 0, second = 0;
    zimg_filter_graph_get_tmp_size(toLinear.get(), &first);
    if (fromLinear) zimg_filter_graph_get_tmp_size(fromLinear.get(), &second);
    // BGRA is packed row by row as zimg writes it, out of a few rows of
    // linear light that stay in cache; YUV goes through a second graph,
    // which needs the whole picture.
    ringMask = ZIMG_BUFFER_MAX;
    ringRows = wanted.outHeight;
    if (bgra) {
        unsigned lines = 0;
        zimg_filter_graph_get_output_buffering(toLinear.get(), &lines);
        ringMask = zimg_select_buffer_mask(lines);
        if (ringMask != ZIMG_BUFFER_MAX) ringRows = std::min(int(ringMask) + 1, wanted.outHeight);
        if (encode.empty() && !buildEncoding()) return false;
    }
    if (!buildBands(picture, wanted)) return false;
    temporaryBytes = std::max(first, second);
    temporary = allocateAligned(temporaryBytes);
    if (!temporary) return false;
    toneMap = isHdrTransfer(wanted.colour.transfer);
    if (toneMap) {
        // HLG's signal is relative: its peak is the display's it assumes.
        const bool metadata = wanted.colour.peakNits > 0 && wanted.colour.transfer == AVCOL_TRC_SMPTE2084;
        const double peakNits = metadata ? wanted.colour.peakNits : kDefaultPeakNits;
        peak = float(std::clamp(peakNits, kReferenceWhiteNits, kMaxPeakNits) / kReferenceWhiteNits);
        toneMap = peak > 1.0f;
        if (toneMap && !buildCurve()) return false;
    }
    key = wanted;
    built = true;
    return true;
}

// The tone curve over each pixel's brightest component, the pixel's colour
// scaled with it (as ffmpeg's tonemap filter applies its curves), so that
// its chromaticity stays and no component passes white; then colours
// outside BT.709 (a component below 0) are mixed with grey of their
// luminance until they fit, which keeps their hue and luminance and gives
// up saturation alone. Written without branches, for the vectoriser.
void ColourPath::Graphs::mapRow(float* r, float* g, float* b, int count) const {
    constexpr int kChunk = 256;
    float signal[kChunk], mapped[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        mapChunk(r + start, g + start, b + start, n, signal, mapped);
    }
}

// One run of a row: the brightest components, their tone-mapped values
// (the curve's samples are looked up one by one), then the colour steps
// over whole vectors.
void ColourPath::Graphs::mapChunk(float* __restrict r, float* __restrict g, float* __restrict b, int n,
                                  float* __restrict signal, float* __restrict mapped) const {
    constexpr float kTiny = 1e-9f;
    for (int x = 0; x < n; ++x) signal[x] = std::max(std::max(r[x], std::max(g[x], b[x])), 0.0f);
    if (toneMap) {
        const float scale = float(kCurveSamples - 1) / peak;
        const float* samples = curve.data();
        for (int x = 0; x < n; ++x) {
            const float at = std::min(signal[x] * scale, float(kCurveSamples - 1));
            const int index = std::clamp(int(at), 0, kCurveSamples - 2);
            mapped[x] = samples[index] + (at - float(index)) * (samples[index + 1] - samples[index]);
        }
    } else {
        for (int x = 0; x < n; ++x) mapped[x] = std::min(signal[x], 1.0f);
    }
    for (int x = 0; x < n; ++x) {
        const float gain = mapped[x] / std::max(signal[x], kTiny);
        const float red = r[x] * gain, green = g[x] * gain, blue = b[x] * gain;
        const float luma = std::max(kLumaR * red + kLumaG * green + kLumaB * blue, 0.0f);
        const float low = std::min(red, std::min(green, blue));
        const float keep = luma / std::max(luma - low, std::max(luma, kTiny));
        r[x] = std::min(std::max(luma + keep * (red - luma), 0.0f), 1.0f);
        g[x] = std::min(std::max(luma + keep * (green - luma), 0.0f), 1.0f);
        b[x] = std::min(std::max(luma + keep * (blue - luma), 0.0f), 1.0f);
    }
}

// BGRA rows as zimg hands them over: mapped, then through the BT.709
// transfer (sampled from zimg) into 8-bit codes.
int ColourPath::Graphs::packBgra(void* user, unsigned i, unsigned left, unsigned right) {
    auto* job = static_cast<BgraJob*>(user);
    const Graphs& g = *job->graphs;
    auto rowOf = [&](int p) {
        return reinterpret_cast<float*>(job->ring->plane[p] + job->ring->stride[p] * ptrdiff_t(i & job->mask)) + left;
    };
    float* r = rowOf(0);
    float* gr = rowOf(1);
    float* b = rowOf(2);
    const int count = int(right - left);
    g.mapRow(r, gr, b, count);
    const float scale = float(kEncodeSamples - 1);
    const uint8_t* codes = g.encode.data();
    uint8_t* out = job->row0 + job->stride * ptrdiff_t(i) + 4 * ptrdiff_t(left);
    auto code = [&](float value) { return codes[std::clamp(int(value * scale + 0.5f), 0, kEncodeSamples - 1)]; };
    for (int x = 0; x < count; ++x) {
        out[4 * x] = code(b[x]);
        out[4 * x + 1] = code(gr[x]);
        out[4 * x + 2] = code(r[x]);
        out[4 * x + 3] = 255;
    }
    return 0;
}

// A picture drawn at its own size is cut into bands for a few threads; one
// that is scaled, or small, is converted whole.
bool ColourPath::Graphs::buildBands(const AVFrame* picture, const GraphKey& wanted) {
    bands.clear();
    const int threads = std::clamp(av_cpu_count() / 2, 1, kMaxThreads);
    if (threads < 2 || wanted.outWidth != picture->width || wanted.outHeight != picture->height ||
        picture->height < threads * kMinBandRows)
        return true;
    const zimg_image_format whole = sourceFormat(picture, wanted.colour);
    zimg_graph_builder_params params = builderParams();
    // Rows are taken as they are (the band's offset is whole rows); only
    // the chroma is filtered between rows.
    params.resample_filter = ZIMG_RESIZE_POINT;
    bands.resize(size_t(threads));
    for (int b = 0; b < threads; ++b) {
        Band& band = bands[size_t(b)];
        band.y0 = b == 0 ? 0 : (picture->height * b / threads) & ~1;
        band.y1 = b + 1 == threads ? picture->height : (picture->height * (b + 1) / threads) & ~1;
        band.sourceTop = std::max(0, band.y0 - kBandReach);
        const int sourceBottom = std::min(int(whole.height), band.y1 + kBandReach);
        zimg_image_format from = whole;
        from.height = unsigned(sourceBottom - band.sourceTop);
        from.active_region.top = band.y0 - band.sourceTop;
        from.active_region.height = band.y1 - band.y0;
        const zimg_image_format to = linearFormat(wanted.outWidth, band.y1 - band.y0);
        band.graph.reset(zimg_filter_graph_build(&from, &to, &params));
        if (!band.graph) return false;
        size_t tmpBytes = 0;
        unsigned lines = 0;
        zimg_filter_graph_get_tmp_size(band.graph.get(), &tmpBytes);
        zimg_filter_graph_get_output_buffering(band.graph.get(), &lines);
        band.temporary = allocateAligned(tmpBytes);
        band.mask = zimg_select_buffer_mask(lines);
        if (!band.temporary) return false;
        if (wanted.target != Target::Bgra) continue;  // the band is written into the whole picture's linear light
        const int rows = band.mask == ZIMG_BUFFER_MAX ? band.y1 - band.y0 : std::min(int(band.mask) + 1, band.y1 - band.y0);
        const int widths[3] = {wanted.outWidth, wanted.outWidth, wanted.outWidth}, heights[3] = {rows, rows, rows};
        if (!band.ring.shape(widths, heights, int(sizeof(float)), 3)) return false;
    }
    return true;
}

// BGRA bands are packed into `row0` as they come; other targets' bands are
// written and mapped into `linear`, which a second graph then encodes whole.
bool ColourPath::Graphs::convertBands(const AVFrame* picture, const zimg_image_buffer_const& source, uint8_t* row0,
                                      ptrdiff_t stride) {
    const bool bgra = key.target == Target::Bgra;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    std::vector<char> done(bands.size(), 0);
    auto convertBand = [&](size_t b) {
        Band& band = bands[b];
        zimg_image_buffer_const from = source;
        for (int p = 0; p < 3; ++p) {
            const int rows = p ? band.sourceTop >> d->log2_chroma_h : band.sourceTop;
            from.plane[p].data = static_cast<const uint8_t*>(source.plane[p].data) + source.plane[p].stride * rows;
        }
        zimg_image_buffer out{};
        out.version = ZIMG_API_VERSION;
        if (bgra) {
            for (int p = 0; p < 3; ++p) out.plane[p] = {band.ring.plane[p], band.ring.stride[p], band.mask};
            BgraJob job{this, &band.ring, band.mask, row0 + stride * band.y0, stride};
            done[b] = zimg_filter_graph_process(band.graph.get(), &from, &out, band.temporary.get(), nullptr, nullptr,
                                                &Graphs::packBgra, &job) == 0;
            return;
        }
        for (int p = 0; p < 3; ++p)
            out.plane[p] = {linear.plane[p] + linear.stride[p] * band.y0, linear.stride[p], ZIMG_BUFFER_MAX};
        done[b] = zimg_filter_graph_process(band.graph.get(), &from, &out, band.temporary.get(), nullptr, nullptr,
                                            nullptr, nullptr) == 0;
        for (int y = band.y0; y < band.y1 && done[b]; ++y) {
            auto rowOf = [&](int p) { return reinterpret_cast<float*>(linear.plane[p] + linear.stride[p] * y); };
            mapRow(rowOf(0), rowOf(1), rowOf(2), key.outWidth);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t b = 1; b < bands.size(); ++b) {
        try {
            helpers.emplace_back(convertBand, b);
        } catch (const std::system_error&) {
            convertBand(b);  // no thread to be had: this one does the band
        }
    }
    convertBand(0);
    for (std::thread& helper : helpers) helper.join();
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

ColourPath::ColourPath() : graphs(std::make_unique<Graphs>()) {}
ColourPath::~ColourPath() = default;

bool ColourPath::convert(const AVFrame* picture, const PictureColour& colour, int width, int height, Target target,
                         uint8_t* const planes[3], const int strides[3], YuvCoding coding) {
    if (!picture || !reads(picture->format) || width < 1 || height < 1 || picture->width < 1 || picture->height < 1)
        return false;
    if (target == Target::Yuv420 && ((width | height) & 1)) return false;
    if (!zimgKnowsMatrix(coding.matrix) || coding.matrix == AVCOL_SPC_RGB || !zimgKnowsMatrix(colour.matrix) || !zimgKnowsTransfer(colour.transfer) || !zimgKnowsPrimaries(colour.primaries))
        return false;
    Graphs& g = *graphs;
    GraphKey wanted;
    wanted.format = picture->format;
    wanted.width = picture->width;
    wanted.height = picture->height;
    wanted.outWidth = width;
    wanted.outHeight = height;
    wanted.chroma = ffmpeg::chromaLocationOf(picture->chroma_location);
    wanted.colour = colour;
    wanted.target = target;
    wanted.coding = coding;
    if (!(g.built && g.key == wanted) && !g.build(picture, wanted)) return false;

    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    const zimg_image_format from = sourceFormat(picture, colour);
    const int sampleBytes = d->comp[0].depth > 8 ? 2 : 1;
    const int chromaWidth = int(from.width >> from.subsample_w), chromaHeight = int(from.height >> from.subsample_h);
    const int sourceWidths[3] = {int(from.width), chromaWidth, chromaWidth};
    const int sourceHeights[3] = {int(from.height), chromaHeight, chromaHeight};

    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    bool inPlace = true;
    for (int p = 0; p < 3; ++p) inPlace = inPlace && aligned(picture->data[p], picture->linesize[p]);
    if (!inPlace && !g.source.shape(sourceWidths, sourceHeights, sampleBytes, 3)) return false;
    for (int p = 0; p < 3; ++p) {
        const void* data = picture->data[p];
        ptrdiff_t stride = picture->linesize[p];
        if (!inPlace) {
            // Rows beyond the picture's own (an odd side rounded up) repeat its last.
            const size_t rowBytes = size_t(sourceWidths[p]) * size_t(sampleBytes);
            const int ownRows = p ? (picture->height + int(from.subsample_h)) >> from.subsample_h : picture->height;
            for (int y = 0; y < sourceHeights[p]; ++y)
                std::memcpy(g.source.plane[p] + g.source.stride[p] * y,
                            picture->data[p] + ptrdiff_t(std::min(y, ownRows - 1)) * picture->linesize[p], rowBytes);
            data = g.source.plane[p];
            stride = g.source.stride[p];
        }
        source.plane[p] = {data, stride, ZIMG_BUFFER_MAX};
    }

    const int linearWidths[3] = {width, width, width}, linearHeights[3] = {g.ringRows, g.ringRows, g.ringRows};
    if (!g.linear.shape(linearWidths, linearHeights, int(sizeof(float)), 3)) return false;
    zimg_image_buffer linear{};
    zimg_image_buffer_const linearIn{};
    linear.version = linearIn.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        linear.plane[p] = {g.linear.plane[p], g.linear.stride[p], g.ringMask};
        linearIn.plane[p] = {g.linear.plane[p], g.linear.stride[p], ZIMG_BUFFER_MAX};
    }
    if (target == Target::Bgra) {
        if (!g.bands.empty()) return g.convertBands(picture, source, planes[0], ptrdiff_t(strides[0]));
        Graphs::BgraJob job{&g, &g.linear, g.ringMask, planes[0], ptrdiff_t(strides[0])};
        return zimg_filter_graph_process(g.toLinear.get(), &source, &linear, g.temporary.get(), nullptr, nullptr,
                                         &Graphs::packBgra, &job) == 0;
    }
    if (!g.bands.empty()) {
        if (!g.convertBands(picture, source, nullptr, 0)) return false;
    } else {
        if (zimg_filter_graph_process(g.toLinear.get(), &source, &linear, g.temporary.get(), nullptr, nullptr,
                                      nullptr, nullptr) != 0)
            return false;
        for (int y = 0; y < height; ++y) {
            auto rowOf = [&](int p) { return reinterpret_cast<float*>(g.linear.plane[p] + g.linear.stride[p] * y); };
            g.mapRow(rowOf(0), rowOf(1), rowOf(2), width);
        }
    }

    const int outChromaWidth = target == Target::Yuv420 ? width / 2 : width;
    const int outChromaHeight = target == Target::Yuv420 ? height / 2 : height;
    const int outWidths[3] = {width, outChromaWidth, outChromaWidth};
    const int outHeights[3] = {height, outChromaHeight, outChromaHeight};
    if (!g.output.shape(outWidths, outHeights, 1, 3)) return false;
    zimg_image_buffer out{};
    out.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) out.plane[p] = {g.output.plane[p], g.output.stride[p], ZIMG_BUFFER_MAX};
    if (zimg_filter_graph_process(g.fromLinear.get(), &linearIn, &out, g.temporary.get(), nullptr, nullptr, nullptr,
                                  nullptr) != 0)
        return false;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < outHeights[p]; ++y)
            std::memcpy(planes[p] + ptrdiff_t(strides[p]) * y, g.output.plane[p] + g.output.stride[p] * y,
                        size_t(outWidths[p]));
    return true;
}

}  // namespace mfcompat::colour
