/*
 * Converts and rotates small synthetic pictures through the kvr adapter and compares result codes,
 * plane offsets and strides with figures worked out by hand. An adapter keeps the target of its
 * first conversion, so tests build their own, and cases with different targets get a fresh one
 * each. A missing library cannot be tried in a process that has kvr, so KvrPlacement reruns this
 * program from a scratch folder with an environment variable set, and only there does WithoutKvr
 * run instead of being skipped. That child counts load requests for its whole process, so the
 * rerun filter admits no other test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/platform.h"
#include "vpp/vpp_adapter.h"

using namespace testsupport;

namespace {
// The planes of a record point into bytes, so the picture has to outlive its frames. The size
// formula is exact for even dimensions, which the sources here have.
struct I420Picture {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    I420Picture(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {
        // A repeating ramp from 0 to 250 instead of a flat fill, so converted planes are not all
        // zero.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    }
    VppFrame record() {
        VppFrame f{};
        f.planes[0] = bytes.data();
        f.planes[1] = bytes.data() + width * height;
        // For 1920x1080 the chroma planes start at 2,073,600 and 2,592,000.
        f.planes[2] = bytes.data() + width * height + (width / 2) * (height / 2);
        f.strides[0] = width;
        f.strides[1] = f.strides[2] = width / 2;
        f.width = width;
        f.height = height;
        f.cropWidth = width;
        f.cropHeight = height;
        f.format = KVR_FORMAT_I420;
        return f;
    }
};

// Owns the adapter and ends it through release, not delete. A converted frame comes back with
// plane pointers the caller never supplied, so the tests read it while the Adapter is alive.
struct Adapter {
    vppAdapterInterface* adapter = new vppAdapterInterfaceImpl();
    ~Adapter() { adapter->release(); }
    int32_t convert(I420Picture& source, int32_t w, int32_t h, VppFrame& out) {
        return adapter->convertFrame(source.record(), w, h, out);
    }
};

bool inChild() { return std::getenv("CORVANE_VPP_CHILD") != nullptr; }
}  // namespace

TEST(VppAdapter, FirstCallFixesTargetAndLayout) {
    Adapter a;
    I420Picture hd(1920, 1080);
    VppFrame out{};
    ASSERT_EQ(a.convert(hd, 1280, 720, out), 0);
    EXPECT_EQ(out.planes[1] - out.planes[0], 921600);
    // Luma takes 1280 * 720 = 921,600 bytes and one chroma plane 640 * 360 = 230,400, together
    // 1,152,000.
    EXPECT_EQ(out.planes[2] - out.planes[0], 1152000);
    EXPECT_EQ(out.strides[0], 1280);
    EXPECT_EQ(out.strides[1], 640);
    EXPECT_EQ(out.strides[2], 640);
    EXPECT_EQ(out.width, 1280);
    EXPECT_EQ(out.height, 720);
    EXPECT_EQ(out.format, KVR_FORMAT_I420);

    // The aspect is checked whenever the size differs, also when one side
    // stays: 1440x1080 would be recorded squeezed into 16:9.
    I420Picture drifted(1440, 1088), sameHeight(1440, 1080), sameWidth(1920, 300), nearWidth(1920, 1088),
        sameAspect(1280, 720);
    // The source is the accepted one; only the target differs from the first call's, which gives
    // -2, while a source of another shape gives -3.
    EXPECT_EQ(a.convert(hd, 640, 360, out), -2);
    EXPECT_EQ(a.convert(drifted, 1280, 720, out), -3);
    EXPECT_EQ(a.convert(sameHeight, 1280, 720, out), -3);
    EXPECT_EQ(a.convert(sameWidth, 1280, 720, out), -3);
    EXPECT_EQ(a.convert(nearWidth, 1280, 720, out), 0);  // 0.7% off
    EXPECT_EQ(a.convert(sameAspect, 1280, 720, out), 0);
    // Width 0 also differs from the fixed target, yet the answer is -1: the arguments are checked
    // first.
    EXPECT_EQ(a.convert(hd, 0, 720, out), -1);
}

TEST(VppAdapter, OddTargetGetsHalvedStrides) {
    Adapter a;
    I420Picture source(1282, 722);
    VppFrame out{};
    ASSERT_EQ(a.convert(source, 641, 361, out), 0);
    EXPECT_EQ(out.strides[0], 641);
    EXPECT_EQ(out.strides[1], 320);
    EXPECT_EQ(out.strides[2], 320);
    EXPECT_EQ(out.planes[1] - out.planes[0], 231401);
    // The chroma planes are spaced by a quarter of the luma size, 231401 / 4 = 57850, not by 320 *
    // 180 = 57600 bytes, so 250 bytes lie unused between them.
    EXPECT_EQ(out.planes[2] - out.planes[0], 231401 + 57850);
}

// A target one row high still gets one chroma row per plane from kvr: the
// two chroma planes must not overlap or run past the buffer. A target whose
// buffer no 32-bit count holds is refused before anything is allocated.
TEST(VppAdapter, TargetsAtTheEdgesOfTheLayout) {
    struct Case {
        int32_t width, height, result;
        int64_t secondChromaOffset;
    };
    // For 213x1 a quarter of the luma would be 53 bytes, too few for a chroma row of 106, so the
    // row decides. 40000x40000 needs 2.4 billion bytes, beyond INT32_MAX, and 65536 * 65536 would
    // wrap to 0 in 32 bits.
    const Case cases[] = {{213, 1, 0, 213 + 106}, {640, 1, 0, 640 + 320}, {2, 2, 0, 4 + 1},
                          {40000, 40000, -6, 0}, {65536, 65536, -6, 0}, {INT32_MAX, 2, -6, 0},
                          {INT32_MAX, INT32_MAX, -6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // New for each case, since the first call fixes the target. That call also accepts a
        // target of quite another shape than the 64x48 source.
        Adapter a;
        I420Picture source(64, 48);
        VppFrame out{};
        ASSERT_EQ(a.convert(source, c.width, c.height, out), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(out.planes[2] - out.planes[0], c.secondChromaOffset);
        unsigned sum = 0;  // every output byte is readable (the sanitizer builds check)
        for (int p = 0; p < 3; ++p)
            for (int32_t x = 0; x < (p ? c.width / 2 : c.width); ++x) sum += out.planes[p][x];
        EXPECT_GT(sum, 0u);
    }
}

TEST(VppAdapter, RefusesRecordsWithoutPlanes) {
    Adapter a;
    VppFrame empty{};
    // Size and crop are filled in so that an empty size cannot be the reason for the refusal.
    empty.width = 640;
    empty.height = 360;
    empty.cropWidth = 640;
    empty.cropHeight = 360;
    VppFrame out{};
    EXPECT_EQ(a.adapter->convertFrame(empty, 320, 180, out), -7);
}

TEST(VppRotate, PassesQuarterTurnsTruncated) {
    // A 4x2 picture of one plane value per pixel, in planar BGR.
    struct Case {
        int32_t degrees, outW, outH;
        uint8_t topLeft;
    };
    // Source row 0: 0 1 2 3, row 1: 4 5 6 7.
    const Case cases[] = {{270, 2, 4, 3}, {180, 4, 2, 7}, {90, 2, 4, 4}, {45, 4, 2, 0}};
    for (const auto& c : cases) {
        // Each output plane has 4 * 4 bytes, enough for 4x2 and 2x4 alike at stride 4. The fill
        // 0xEE is no source value, so an untouched plane shows.
        std::vector<uint8_t> in(4 * 2 * 3), out(4 * 4 * 3, 0xEE);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 8; ++i) in[k * 8 + i] = static_cast<uint8_t>(i);
        VppFrame source{}, destination{};
        for (int k = 0; k < 3; ++k) {
            source.planes[k] = in.data() + k * 8;
            source.strides[k] = 4;
            destination.planes[k] = out.data() + k * 16;
            destination.strides[k] = 4;
        }
        source.width = 4;
        source.height = 2;
        source.cropWidth = 4;
        source.cropHeight = 2;
        source.format = destination.format = KVR_FORMAT_BGR_PLANAR;
        destination.width = c.outW;
        destination.height = c.outH;
        destination.cropWidth = c.outW;
        destination.cropHeight = c.outH;
        ASSERT_EQ(vppRotate(source, destination, c.degrees), 0) << c.degrees;
        EXPECT_EQ(out[0], c.topLeft) << c.degrees;
    }
}

// Children: this program copied to a folder without kvr, or with a broken one.
TEST(WithoutKvr, EveryServiceFailsAndTheLoadIsTriedOnce) {
    if (!inChild()) GTEST_SKIP() << "runs in a copy placed away from kvr";
    // Taken before the first use of the library. The five calls below, from three adapters and two
    // free functions, may then add only the two requests of a single attempt.
    unsigned long before = mfcompat::loadLibraryRequestCount();
    I420Picture hd(1920, 1080);
    VppFrame out{}, rotated{};
    for (int i = 0; i < 3; ++i) {
        Adapter a;
        EXPECT_EQ(a.convert(hd, 1280, 720, out), -4);
    }
    VppFrame source = hd.record();
    EXPECT_EQ(vppScale(source, out), -1);
    EXPECT_EQ(vppRotate(source, rotated, 90), -1);
    // Once for the whole run: the private folder, then beside the library.
    EXPECT_EQ(mfcompat::loadLibraryRequestCount() - before, 2u);
}

TEST(KvrPlacement, MissingOrBrokenLibraryLooksMissing) {
    // Keeps a child from starting children of its own.
    if (inChild()) GTEST_SKIP();
    ScratchDir missing{"nokvr"};
    EXPECT_EQ(rerunSelfIn(missing.path().string(), "WithoutKvr.*", "CORVANE_VPP_CHILD=1"), 0);
    ScratchDir broken{"brokenkvr"};
    // Copied under the real library's name, so the loader finds it and only the missing
    // DestroyVppInterface gives it away. The child expects the same codes and load count as with
    // no library.
    std::filesystem::copy_file(KVR_CREATE_ONLY_PATH, broken.file("libkvr.so"));
    EXPECT_EQ(rerunSelfIn(broken.path().string(), "WithoutKvr.*", "CORVANE_VPP_CHILD=1"), 0);
}
