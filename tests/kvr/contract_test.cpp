// The entry points, the engine's life cycle and parameters, and the records
// the engine must refuse without touching memory it was not given.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "common/test_support.h"
#include "kvr_harness.h"

using namespace kvrtest;

// Comparing whole sets catches a missing entry point as well as an extra symbol that leaks out of
// the library.
TEST(KvrContract, LibraryExportsExactlyTheTwoEntryPoints) {
    ASSERT_EQ(library().error, "");
    const auto listed = testsupport::run("nm -D --defined-only " + testsupport::shellQuote(library().path));
    ASSERT_EQ(listed.exitCode, 0);
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // The symbol name is what follows the last space of an nm line; a line without a space
        // adds nothing.
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"CreateVppInterface", "DestroyVppInterface"}));
}

TEST(KvrContract, LifeCycleAndParameters) {
    // Stops here if loading failed, since the function pointers used below could then be null.
    ASSERT_EQ(library().error, "");
    EXPECT_EQ(library().create(nullptr, 0), KVR_E_INVALIDARG);
    // There is no result to check: the call just has to return.
    library().destroy(nullptr);

    // Left uninitialised on purpose, so that process can be seen refusing valid records before
    // initialize and accepting the same ones after it.
    Engine engine = makeEngine(0, false);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getVersion(), KVR_VERSION);
    Picture src(KVR_FORMAT_I420, 16, 16), dst(KVR_FORMAT_I420, 8, 8);
    VppFrame s = src.frame(), d = dst.frame();
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &s, &d), KVR_E_NOT_INITIALIZED);

    const kvrVppConfig zero{};
    EXPECT_EQ(engine->initialize(&zero, 0), KVR_OK);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &s, &d), KVR_OK);
    // The records are the ones that just succeeded, so only the operation number can cause this
    // code.
    EXPECT_EQ(engine->process(7, &s, &d), KVR_E_UNSUPPORTED);
    EXPECT_EQ(engine->reset(), KVR_E_UNSUPPORTED);

    // Starts at a value that is not the expected 0, so a getter that reports success without
    // writing is caught.
    int32_t value = 99;
    EXPECT_EQ(engine->getParameter(KVR_PARAM_ROTATION, &value), KVR_OK);
    EXPECT_EQ(value, 0);
    // The getter must hand back -3 as it was set, not the equivalent turn reduced to 0..3, which
    // would be 1.
    const int32_t turns = -3;
    EXPECT_EQ(engine->setParameter(KVR_PARAM_ROTATION, &turns), KVR_OK);
    EXPECT_EQ(engine->getParameter(KVR_PARAM_ROTATION, &value), KVR_OK);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(engine->setParameter(KVR_PARAM_ROTATION, nullptr), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->getParameter(KVR_PARAM_ROTATION, nullptr), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->setParameter(1, &turns), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->getParameter(3, &value), KVR_E_INVALIDARG);
}

namespace {

// One bad request. The test builds valid records, sets the rotation, lets spoil damage them and
// then compares the result of process with expected.
struct Refusal {
    const char* what;
    int32_t operation;
    int32_t rotation;
    std::function<void(VppFrame& src, VppFrame& dst)> spoil;
    int32_t expected;
};

// Each case spoils one field of an otherwise valid 64x48 -> 32x24 request.
const Refusal kRefusals[] = {
    {"source luma plane missing", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.planes[0] = nullptr; }, KVR_E_INVALIDARG},
    {"source chroma plane missing", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.planes[2] = nullptr; }, KVR_E_INVALIDARG},
    {"destination plane missing", KVR_OP_SCALE, 0, [](VppFrame&, VppFrame& d) { d.planes[1] = nullptr; }, KVR_E_INVALIDARG},
    {"source stride short", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.strides[0] = 63; }, KVR_E_INVALIDARG},
    {"source chroma stride short", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.strides[1] = 31; }, KVR_E_INVALIDARG},
    {"negative stride", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.strides[0] = -64; }, KVR_E_INVALIDARG},
    {"destination stride short", KVR_OP_SCALE, 0, [](VppFrame&, VppFrame& d) { d.strides[2] = 15; }, KVR_E_INVALIDARG},
    {"unknown source format", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.format = 12; }, KVR_E_INVALIDARG},
    {"unknown destination format", KVR_OP_SCALE, 0, [](VppFrame&, VppFrame& d) { d.format = 0; }, KVR_E_INVALIDARG},
    {"zero width", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.width = 0; }, KVR_E_INVALIDARG},
    {"negative height", KVR_OP_SCALE, 0, [](VppFrame&, VppFrame& d) { d.height = -24; }, KVR_E_INVALIDARG},
    {"empty crop", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropWidth = 0; }, KVR_E_INVALIDARG},
    {"crop left of picture", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropLeft = -2; s.cropWidth = 32; }, KVR_E_INVALIDARG},
    {"crop above picture", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropTop = -2; s.cropHeight = 24; }, KVR_E_INVALIDARG},
    {"crop past right edge", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropLeft = 2; }, KVR_E_INVALIDARG},
    {"crop past bottom edge", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropTop = 2; }, KVR_E_INVALIDARG},
    {"crop overflowing int", KVR_OP_SCALE, 0, [](VppFrame& s, VppFrame&) { s.cropLeft = 0x7ffffff0; s.cropWidth = 0x20; }, KVR_E_INVALIDARG},
    {"rotation into too narrow", KVR_OP_ROTATE, 1, [](VppFrame&, VppFrame& d) { d.width = 47; d.height = 64; }, KVR_E_INVALIDARG},
    {"rotation into too short", KVR_OP_ROTATE, 0, [](VppFrame&, VppFrame& d) { d.width = 64; d.height = 47; }, KVR_E_INVALIDARG},
    {"rotation across formats", KVR_OP_ROTATE, 2, [](VppFrame&, VppFrame& d) { d.format = KVR_FORMAT_BGR_PLANAR; }, KVR_E_UNSUPPORTED},
};

}  // namespace

// One engine serves all the cases, so a refusal must also leave it fit for the next request.
TEST(KvrContract, RefusesBadRecordsWithoutWriting) {
    Engine engine = makeEngine();
    ASSERT_TRUE(engine);
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // Source bytes are 100 and destination bytes 7, so even a single copied pixel would show.
        Picture src(KVR_FORMAT_I420, 64, 48, 0, 100);
        // Full-size planes give room for any turn and either format; the
        // request itself states the destination's size and format.
        Picture dst(KVR_FORMAT_BGR_PLANAR, 64, 64, 0, 7);
        // Copies the plane bytes themselves, not pointers to them, so it keeps the state from
        // before the call.
        const Picture untouched = dst;
        // The destination's strides stay 64 for all three planes, although a 32-wide I420 picture
        // needs only 32 and 16. The short-stride case therefore has to go down to 15 to be
        // refused.
        VppFrame s = src.frame(), d = dst.frame();
        d.format = KVR_FORMAT_I420;
        // Rotation cases keep the 64x64 destination, which holds a 64x48 picture after any turn.
        // Their spoilers shrink it by one: a quarter turn needs 48x64 and gets 47x64, no turn
        // needs 64x48 and gets 64x47. The cross-format case leaves the size alone, so the format
        // is the only ground for refusal.
        if (c.operation == KVR_OP_SCALE) {
            d.width = 32;
            d.height = 24;
        }
        // Set for each case because the engine keeps its rotation; otherwise a case would run with
        // the turn of the one before.
        ASSERT_EQ(engine->setParameter(KVR_PARAM_ROTATION, &c.rotation), KVR_OK);
        // Must come after the size is set above, or a spoilt height such as -24 would be
        // overwritten with 24.
        c.spoil(s, d);
        EXPECT_EQ(engine->process(c.operation, &s, &d), c.expected);
        // Compares the planes in full, including the bytes outside the requested picture.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(dst.planes[p], untouched.planes[p]) << "plane " << p;
    }
    // Null records.
    Picture src(KVR_FORMAT_I420, 64, 48), dst(KVR_FORMAT_I420, 32, 24);
    // New records of matching size, so that a null pointer is the only thing wrong in the next two
    // calls.
    VppFrame s = src.frame(), d = dst.frame();
    EXPECT_EQ(engine->process(KVR_OP_SCALE, nullptr, &d), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &s, nullptr), KVR_E_INVALIDARG);
    EXPECT_EQ(engine->process(KVR_OP_SCALE, &s, &d), KVR_OK);  // the unspoilt request works
}
