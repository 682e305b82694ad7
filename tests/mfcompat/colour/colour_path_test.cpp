// The colour path on pictures of many depths, layouts, transfers and
// primaries, made from one SDR original by ffmpeg's zscale: each comes back
// with the original's colours; and a PQ source's peak, from its own
// metadata or the stream's, decides how far its highlights are compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "codec/ffmpeg_handles.h"
#include "colour/colour_path.h"
#include "common/colour_judge.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

using namespace mfcompat;
using testsupport::shellQuote;

namespace {

// The raw picture ffmpeg writes for `filters` into `format`, as a frame
// tagged as zscale tagged it.
ff::FramePtr rawPicture(const testsupport::ScratchDir& dir, const std::string& input, const std::string& filters,
                        int width, int height, AVPixelFormat format, AVColorTransferCharacteristic transfer,
                        AVColorPrimaries primaries, AVColorSpace matrix, AVColorRange range) {
    // Each call writes the same file name in the scratch directory and reads it back before
    // returning, so a later call may overwrite it.
    const std::string path = dir.file("picture.raw");
    // The format filter goes last in the chain, so rawvideo stores exactly the layout the size
    // check below counts on.
    if (!fixtures::make(path, input + " -frames:v 1 -vf " + shellQuote(filters + ",format=" + av_get_pix_fmt_name(format)) +
                                  " -f rawvideo"))
        return nullptr;
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    ff::FramePtr frame = ff::newFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 1 means rows without padding, as rawvideo writes them: 640x360 in 12-bit 4:2:0 is
    // 640 * 360 * 1.5 samples of 2 bytes, 691200 in all. A short or surplus file gives null. The
    // frame's format and sides must be set before its buffer is asked for.
    if (int(bytes.size()) != av_image_get_buffer_size(format, width, height, 1) || av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // These pointers only look into the byte vector, which dies on return. The copy after them
    // gives the frame its own samples and moves row by row, since its rows may be padded.
    av_image_fill_arrays(planes, strides, bytes.data(), format, width, height, 1);
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), strides, format, width, height);
    // Raw bytes carry no tags, so these come from the caller and must agree with its zscale
    // arguments; a mismatch would have the samples decoded by the wrong curve or matrix.
    frame->color_trc = transfer;
    frame->color_primaries = primaries;
    frame->colorspace = matrix;
    frame->color_range = range;
    return frame;
}

// Converts to packed BGRA and drops the fourth byte, giving R, G, B triples without row padding. A
// refused conversion gives an empty vector.
std::vector<uint8_t> toRgb24(colour::ColourPath& path, const AVFrame* picture, const colour::PictureColour& colour,
                             int width, int height) {
    std::vector<uint8_t> bgra(size_t(width) * size_t(height) * 4);
    // BGRA is a single packed plane, so the other two pointers and strides stay null and zero.
    uint8_t* planes[3] = {bgra.data()};
    const int strides[3] = {width * 4};
    if (!path.convert(picture, colour, width, height, colour::Target::Bgra, planes, strides)) return {};
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    return rgb;
}

const char* kBars = "-f lavfi -i smptehdbars=s=640x360:d=1";

}  // namespace

TEST(ColourPath, EveryEncodingOfTheBarsComesBackWithTheirColours) {
    testsupport::ScratchDir dir{"colour-path"};
    struct Case {
        const char* name;
        const char* zscale;
        int width, height;  // odd sides: a decoder's picture cropped from the even one
        AVPixelFormat format;
        AVColorTransferCharacteristic transfer;
        AVColorPrimaries primaries;
        AVColorRange range;
    };
    // Each case's own options are appended to this prefix, hence the closing colon. It declares
    // the bars as limited-range BT.709, puts SDR white at 100 cd/m² and picks the BT.2020 matrix,
    // which is why every case, P3 included, is tagged with that matrix.
    const char* toBt2020 = "zscale=tin=709:pin=709:min=709:rin=limited:npl=100:m=2020_ncl:";
    const Case cases[] = {
        {"PQ, 12-bit 4:2:0", "t=smpte2084:p=2020:r=limited", 640, 360, AV_PIX_FMT_YUV420P12LE, AVCOL_TRC_SMPTE2084,
         AVCOL_PRI_BT2020, AVCOL_RANGE_MPEG},
        {"HLG, 10-bit 4:2:2 full range", "t=arib-std-b67:p=2020:r=full", 640, 360, AV_PIX_FMT_YUV422P10LE,
         AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, AVCOL_RANGE_JPEG},
        {"linear light, 16-bit 4:4:4", "t=linear:p=2020:r=full", 640, 360, AV_PIX_FMT_YUV444P16LE, AVCOL_TRC_LINEAR,
         AVCOL_PRI_BT2020, AVCOL_RANGE_JPEG},
        {"P3 SDR, 8-bit", "t=709:p=smpte432:r=limited", 640, 360, AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709,
         AVCOL_PRI_SMPTE432, AVCOL_RANGE_MPEG},
        {"PQ, odd sides", "t=smpte2084:p=2020:r=limited", 639, 359, AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084,
         AVCOL_PRI_BT2020, AVCOL_RANGE_MPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The crop keeps the top left corner, so the PNG original loses the same last column and
        // row as the narrowed frame does below.
        const std::string crop = "crop=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":0:0";
        const std::string original = dir.file(std::string(c.name) + ".png");
        ASSERT_TRUE(fixtures::make(original, std::string(kBars) + " -frames:v 1 -vf " + shellQuote(crop)));
        ff::FramePtr picture = rawPicture(dir, kBars, std::string(toBt2020) + c.zscale, 640, 360, c.format,
                                          c.transfer, c.primaries, AVCOL_SPC_BT2020_NCL, c.range);
        ASSERT_TRUE(picture);
        // Only the visible size shrinks; planes and strides stay those of 640x360. For 639x359 the
        // chroma still covers the picture, as (639 + 1) / 2 is 320.
        picture->width = c.width;
        picture->height = c.height;
        const colour::PictureColour tags = colour::colourOf(picture.get(), {});
        // The P3 case has 8-bit samples and a BT.709 transfer, so there the primaries and matrix
        // alone must call for the path.
        EXPECT_TRUE(colour::needsColourPath(tags));
        colour::ColourPath path;
        const colourjudge::Figures figures = colourjudge::compare(
            colourjudge::decodeRgb(original, c.width, c.height), toRgb24(path, picture.get(), tags, c.width, c.height));
        std::cout << c.name << ": " << figures << "\n";
        EXPECT_TRUE(colourjudge::keepsColours(figures)) << figures;
    }
}

// White at 1000 cd/m²: SDR white when the source's peak is 1000 (the
// default), below it when its metadata says 4000 (the curve keeps room
// above).
TEST(ColourPath, APqSourcesPeakComesFromItsMetadataOrTheStreams) {
    testsupport::ScratchDir dir{"colour-peak"};
    ff::FramePtr white = rawPicture(dir, "-f lavfi -i color=white:s=64x64", "format=yuv444p,zscale=tin=709:pin=709:min=709:rin=full:t=smpte2084:p=2020:m=2020_ncl:npl=1000",
                                    64, 64, AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020,
                                    AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG);
    ASSERT_TRUE(white);
    // One path makes all three conversions of pictures alike in size and format, so it has to
    // follow a peak that changes between them.
    colour::ColourPath path;
    // Reads green at pixel (32, 32), well away from the edges. A failed conversion gives -1, a
    // value no sample can have.
    auto centre = [&](const AVFrame* picture, const colour::StreamColour& stream) {
        std::vector<uint8_t> rgb = toRgb24(path, picture, colour::colourOf(picture, stream), 64, 64);
        return rgb.empty() ? -1 : int(rgb[(32 * 64 + 32) * 3 + 1]);
    };
    // Neither the stream nor the picture names a peak yet, so this reading shows the default.
    const int untold = centre(white.get(), {});
    colour::StreamColour mastered;
    mastered.masteringPeak = 4000;
    const int byStream = centre(white.get(), mastered);
    // The frame owns this side data and keeps it, so the two readings without picture metadata
    // must come first. The values are the brightest sample, 4000, and the brightest frame average,
    // 400, in cd/m².
    auto* light = reinterpret_cast<AVContentLightMetadata*>(
        av_frame_new_side_data(white.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata))->data);
    *light = AVContentLightMetadata{4000, 400};
    const int byPicture = centre(white.get(), {});
    std::cout << "1000 cd/m2 white: " << untold << " untold, " << byStream << " by the stream, " << byPicture
              << " by the picture\n";
    // White may miss 255 by five codes for rounding. The 4000 peak must then lower it by at least
    // five more, so an untold 255 needs 250 or less, and both ways of naming that peak must agree
    // exactly.
    EXPECT_GE(untold, 250);
    EXPECT_LE(byStream, untold - 5);
    EXPECT_EQ(byPicture, byStream);
}
