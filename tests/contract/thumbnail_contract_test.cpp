// The thumbnail results corvane.h documents, under the conditions it states,
// one row each, through the public header alone. Runs as root in CI, where
// permission bits stop nothing: each refusal must be the library's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <corvane/corvane.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder with a one-second clip and an audio-only file, made once.

struct Files {
    testsupport::ScratchDir dir{"thumb contract"};
    std::string clip = dir.file("clip one.mp4");
    std::string audioOnly = dir.file("tone.m4a");
    std::string jpeg = dir.file("thumb.jpg");
};

// What a row's paths name once the row has prepared them.
struct Paths {
    std::string source, jpeg;
};

// A failure whose code is the failing step's own.
constexpr HRESULT kAnyFailure = 1;

struct Row {
    const char* name;
    std::function<Paths(Files&)> prepare;
    HRESULT expected;  // kAnyFailure where the header names no code
    std::function<void(Files&, const Paths&)> then = nullptr;
};

bool isJpeg(const std::string& path) { return testsupport::probeStream(path, "v:0", "codec_name") == "mjpeg"; }
bool isTheClip(const std::string& path) { return testsupport::probeStream(path, "v:0", "codec_name") == "h264"; }

void theSourceIsIntact(Files& f, const Paths&) { EXPECT_TRUE(isTheClip(f.clip)); }

bool isFifo(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A call stuck opening a FIFO is freed after a while by opening the FIFO
// itself (read and write, never blocking), so a fault fails the row rather
// than hanging the suite.
HRESULT thumbnailFreeingFifo(const Paths& paths, bool& neededFreeing) {
    auto call = std::async(std::launch::async, [&] {
        return GetThumbNail2(testsupport::widen(paths.source).c_str(), testsupport::widen(paths.jpeg).c_str(), 160,
                             120);
    });
    neededFreeing = false;
    while (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        neededFreeing = true;
        int fd = ::open(paths.jpeg.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return call.get();
}

const Row kRows[] = {
    {"Written", [](Files& f) { return Paths{f.clip, f.jpeg}; }, CORVANE_THUMB_OK,
     [](Files& f, const Paths&) { EXPECT_TRUE(isJpeg(f.jpeg)); }},
    {"ReplacesARegularFile",
     [](Files& f) { testsupport::writeFile(f.jpeg, {'o', 'l', 'd'}); return Paths{f.clip, f.jpeg}; }, CORVANE_THUMB_OK,
     [](Files& f, const Paths&) { EXPECT_TRUE(isJpeg(f.jpeg)); }},
    {"WritesThroughASymbolicLink",
     [](Files& f) {
         testsupport::writeFile(f.jpeg, {'o', 'l', 'd'});
         fs::create_symlink(f.jpeg, f.dir.file("link.jpg"));
         return Paths{f.clip, f.dir.file("link.jpg")};
     },
     CORVANE_THUMB_OK,
     [](Files& f, const Paths& paths) {
         EXPECT_TRUE(fs::is_symlink(paths.jpeg));
         EXPECT_TRUE(isJpeg(f.jpeg));
     }},
    {"MissingSource", [](Files& f) { return Paths{f.dir.file("missing.mp4"), f.jpeg}; }, kAnyFailure,
     [](Files& f, const Paths&) { EXPECT_FALSE(fs::exists(f.jpeg)); }},
    {"SourceWithoutVideo", [](Files& f) { return Paths{f.audioOnly, f.jpeg}; }, kAnyFailure,
     [](Files& f, const Paths&) { EXPECT_FALSE(fs::exists(f.jpeg)); }},
    {"JpegPathIsTheSource", [](Files& f) { return Paths{f.clip, f.clip}; }, CORVANE_THUMB_E_JPEG_IN_USE,
     theSourceIsIntact},
    {"JpegPathNamesTheSourceAnotherWay",
     [](Files& f) {
         fs::create_directories(f.dir.file("sub"));
         return Paths{f.clip, f.dir.file("sub/../clip one.mp4")};
     },
     CORVANE_THUMB_E_JPEG_IN_USE, theSourceIsIntact},
    {"JpegPathIsAHardLinkToTheSource",
     [](Files& f) {
         fs::create_hard_link(f.clip, f.dir.file("linked.jpg"));
         return Paths{f.clip, f.dir.file("linked.jpg")};
     },
     CORVANE_THUMB_E_JPEG_IN_USE, theSourceIsIntact},
    {"JpegPathIsASymbolicLinkToTheSource",
     [](Files& f) {
         fs::create_symlink(f.clip, f.dir.file("to source.jpg"));
         return Paths{f.clip, f.dir.file("to source.jpg")};
     },
     CORVANE_THUMB_E_JPEG_IN_USE, theSourceIsIntact},
    {"JpegPathIsAFolder",
     [](Files& f) {
         fs::create_directories(f.dir.file("folder.jpg"));
         return Paths{f.clip, f.dir.file("folder.jpg")};
     },
     CORVANE_THUMB_E_JPEG_REFUSED,
     [](Files& f, const Paths&) { EXPECT_TRUE(fs::is_directory(f.dir.file("folder.jpg"))); }},
    {"JpegPathIsAFifo",
     [](Files& f) {
         EXPECT_EQ(::mkfifo(f.dir.file("pipe.jpg").c_str(), 0644), 0);
         return Paths{f.clip, f.dir.file("pipe.jpg")};
     },
     CORVANE_THUMB_E_JPEG_REFUSED, [](Files& f, const Paths&) { EXPECT_TRUE(isFifo(f.dir.file("pipe.jpg"))); }},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ThumbnailContract : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixtures::make(files.clip, fixtures::h264()));
        ASSERT_TRUE(fixtures::make(files.audioOnly, fixtures::aacTone()));
    }
    Files files;
};

TEST_P(ThumbnailContract, ReturnsTheDocumentedResult) {
    const Row& row = GetParam();
    Paths paths = row.prepare(files);
    bool neededFreeing = false;
    HRESULT result = thumbnailFreeingFifo(paths, neededFreeing);
    EXPECT_FALSE(neededFreeing) << "the call waited on a FIFO";
    if (row.expected == kAnyFailure)
        EXPECT_TRUE(FAILED(result)) << std::hex << result;
    else
        EXPECT_EQ(result, row.expected) << std::hex << result;
    if (row.then) row.then(files, paths);
}

std::string nameOf(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Header, ThumbnailContract, ::testing::ValuesIn(kRows), nameOf);

}  // namespace
