// Thumbnails of HDR (HLG, PQ) and wide-gamut sources keep the colours of
// the SDR pictures they were made from; SDR sources keep theirs.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "common/colour_judge.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;

TEST(ThumbnailColour, EverySourceKeepsTheOriginalsColours) {
    ScratchDir dir{"colour"};
    // A quarter of the 1280x720 clips on each side (1280/320 = 720/180 = 4), so the box has the
    // picture's own shape and both decodes are compared at one size.
    constexpr int kWidth = 320, kHeight = 180;
    // The reference is whichever encoding comes first, so the SDR one must stay at the front; the
    // loop visits it too, judging its thumbnail against its own clip.
    const colourjudge::Encoding& sdr = colourjudge::encodings().front();
    const std::string originalClip = dir.file("original.mp4");
    ASSERT_TRUE(colourjudge::makeBars(originalClip, sdr, "1280x720", 1));
    const std::vector<uint8_t> original = colourjudge::decodeRgb(originalClip, kWidth, kHeight);
    ASSERT_FALSE(original.empty());
    for (const colourjudge::Encoding& encoding : colourjudge::encodings()) {
        SCOPED_TRACE(encoding.name);
        const std::string clip = dir.file(std::string(encoding.name) + ".mp4");
        ASSERT_TRUE(colourjudge::makeBars(clip, encoding, "1280x720", 1));
        const std::string jpeg = clip + ".jpg";
        ASSERT_EQ(GetThumbNail2(widen(clip).c_str(), widen(jpeg).c_str(), kWidth, kHeight), S_OK);
        const colourjudge::Figures figures = colourjudge::compare(original, colourjudge::decodeRgb(jpeg, kWidth, kHeight));
        std::cout << encoding.name << ": " << figures << "\n";
        // A colour miss lets the remaining encodings run, whereas a failed ASSERT above ends the
        // whole test at that encoding.
        EXPECT_TRUE(colourjudge::keepsColours(figures)) << figures;
    }
}
