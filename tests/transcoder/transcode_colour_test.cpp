// Transcodes of HDR (HLG, PQ) and wide-gamut sources are SDR BT.709, tagged
// so, with the colours of the SDR pictures they were made from; SDR sources
// keep theirs.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "common/colour_judge.h"
#include "transcode_fixtures.h"

using namespace transcodetest;

TEST(TranscodeColour, EverySourceBecomesBt709WithTheOriginalsColours) {
    constexpr int kWidth = 320, kHeight = 180;
    const std::string originalClip = scratchFile("colour_original.mp4");
    ASSERT_TRUE(colourjudge::makeBars(originalClip, colourjudge::encodings().front(), "1280x720", 1));
    const std::vector<uint8_t> original = colourjudge::decodeRgb(originalClip, kWidth, kHeight);
    ASSERT_FALSE(original.empty());
    for (const colourjudge::Encoding& encoding : colourjudge::encodings()) {
        SCOPED_TRACE(encoding.name);
        const std::string name = std::string("colour_") + encoding.name;
        const std::string source = scratchFile(name + ".mp4");
        ASSERT_TRUE(colourjudge::makeBars(source, encoding, "1280x720", 1));
        const std::string output = scratchFile(name + ".out.mp4");
        ASSERT_EQ(transcodeSync(source, output).result, 0);
        for (const char* entry : {"color_primaries", "color_transfer", "color_space"})
            EXPECT_EQ(testsupport::probeStream(output, "v:0", entry), "bt709") << entry;
        EXPECT_EQ(testsupport::probeStream(output, "v:0", "color_range"), "tv");
        const colourjudge::Figures figures =
            colourjudge::compare(original, colourjudge::decodeRgb(output, kWidth, kHeight));
        std::cout << encoding.name << ": " << figures << "\n";
        EXPECT_TRUE(colourjudge::keepsColours(figures)) << figures;
    }
}
