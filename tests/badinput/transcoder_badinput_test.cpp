// The transcoder's paths, one row per class of bad input: sources that are
// no media file, outputs that would overwrite the source or cannot be a
// file, and a source cut short while the session reads it. Every row ends
// with a failure HRESULT (or, for the cut source, a finished call), never a
// hang, and leaves every file it was not asked to write as it was. Runs as
// root in CI, so a file cannot be made unreadable by its mode: that class
// is covered where permissions can hold (a non-root run).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bad_paths.h"
#include "transcoder/transcode_fixtures.h"

using namespace badinput;
using testsupport::widen;
namespace fs = std::filesystem;

namespace {

struct PathCase {
    const char* name;
    // Makes what the row needs in `dir` and returns its wide path; clears
    // `made` when this machine cannot make it.
    std::function<std::wstring(const std::string& dir, const std::string& clip, bool& made)> make;
};

bool skipped(const char* name, bool made) {
    if (!made) std::cout << "[ SKIPPED  ] row '" << name << "': cannot be made here\n";
    return !made;
}

}  // namespace

TEST(TranscoderBadInput, SourcesThatAreNoMediaFileAreRefused) {
    testsupport::ScratchDir dir{"bad sources"};
    const std::string fifo = dir.file("live.mp4");
    const std::vector<PathCase> cases = {
        {"an empty url", [](auto&, auto&, bool&) { return std::wstring(); }},
        {"a folder", [](const std::string& d, auto&, bool&) {
             fs::create_directory(d + "/folder.mp4");
             return widen(d + "/folder.mp4");
         }},
        {"a FIFO", [&](auto&, auto&, bool& made) {
             made = ::mkfifo(fifo.c_str(), 0666) == 0;
             return widen(fifo);
         }},
        {"/dev/zero", [](auto&, auto&, bool&) { return std::wstring(L"/dev/zero"); }},
        {"an unreadable file", [](const std::string& d, const std::string& clip, bool& made) {
             fs::copy_file(clip, d + "/locked.mp4");
             ::chmod((d + "/locked.mp4").c_str(), 0);
             made = ::geteuid() != 0;  // root reads it anyway
             return widen(d + "/locked.mp4");
         }},
        {"a path beyond PATH_MAX", [](const std::string& d, auto&, bool&) { return widen(pathBeyondPathMax(d)); }},
        {"a name beyond NAME_MAX", [](const std::string& d, auto&, bool&) { return widen(nameBeyondNameMax(d)); }},
        {"a lone surrogate", [](const std::string& d, auto&, bool&) { return loneSurrogatePath(d); }},
        {"a character beyond Unicode", [](const std::string& d, auto&, bool&) { return beyondUnicodePath(d); }},
    };
    const std::string clip = transcodetest::smallClip();
    ASSERT_FALSE(clip.empty());
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = true;
        std::wstring url = c.make(dir.path().string(), clip, made);
        if (skipped(c.name, made)) continue;
        std::string clipBefore = describe(clip);
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        HRESULT hr;
        {
            FifoRescue rescue(fifo);
            hr = transcoder->createMediaSource(url.c_str(), &source);
            EXPECT_FALSE(rescue.rescued()) << "the call waited on the FIFO until it was rescued";
        }
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(source, nullptr);
        if (source) source->Release();
        transcoder->release();
        EXPECT_EQ(describe(clip), clipBefore);
    }
}

TEST(TranscoderBadInput, OutputsThatCannotBeWrittenFailAndTouchNothingElse) {
    testsupport::ScratchDir dir{"bad outputs"};
    const std::string input = dir.file("holiday clip.mp4");
    ASSERT_TRUE(fs::copy_file(transcodetest::smallClip(), input));
    const std::string fifo = dir.file("pipe.mp4");
    struct Case {
        const char* name;
        std::function<std::string(const std::string& d, bool& made)> make;  // a narrow path, or ""
        std::wstring wide = {};                                             // used when make is empty
    };
    const std::vector<Case> cases = {
        {"the source itself", [&](auto&, bool&) { return input; }},
        {"the source spelt another way",
         [&](const std::string& d, bool&) {
             fs::create_directories(d + "/sub");
             return d + "/sub/.././holiday clip.mp4";
         }},
        {"a hard link to the source",
         [&](const std::string& d, bool&) {
             fs::create_hard_link(input, d + "/hard.mp4");
             return d + "/hard.mp4";
         }},
        {"a symbolic link to the source",
         [&](const std::string& d, bool&) {
             fs::create_symlink(input, d + "/soft.mp4");
             return d + "/soft.mp4";
         }},
        {"a folder",
         [](const std::string& d, bool&) {
             fs::create_directory(d + "/out folder.mp4");
             return d + "/out folder.mp4";
         }},
        {"a FIFO",
         [&](auto&, bool& made) {
             made = ::mkfifo(fifo.c_str(), 0666) == 0;
             return fifo;
         }},
        {"a character device (a zero device of its own)",
         [](const std::string& d, bool& made) {
             made = ::mknod((d + "/zero.mp4").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
             return d + "/zero.mp4";
         }},
        {"an empty url", [](auto&, bool&) { return std::string(); }},
        {"a path beyond PATH_MAX", [](const std::string& d, bool&) { return pathBeyondPathMax(d); }},
        {"a name beyond NAME_MAX", [](const std::string& d, bool&) { return nameBeyondNameMax(d); }},
        {"a lone surrogate", nullptr, loneSurrogatePath(dir.path().string())},
        {"a character beyond Unicode", nullptr, beyondUnicodePath(dir.path().string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool made = true;
        std::string output = c.make ? c.make(dir.path().string(), made) : std::string();
        if (skipped(c.name, made)) continue;
        std::wstring url = c.make ? widen(output) : c.wide;
        std::string inputBefore = describe(input), outputBefore = output.empty() ? "" : describe(output);
        auto entriesBefore = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());

        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);
        int32_t result;
        testsupport::CapturedStdout progress;
        {
            FifoRescue rescue(fifo);
            result = transcoder->transcode(source, url.c_str(), nullptr);
            EXPECT_FALSE(rescue.rescued()) << "the call waited on the FIFO until it was rescued";
        }
        std::string printed = progress.take();
        transcoder->release();
        source->Release();

        EXPECT_LT(result, 0) << printed;
        EXPECT_EQ(printed.find("Output file created."), std::string::npos) << printed;
        EXPECT_EQ(describe(input), inputBefore);
        if (!output.empty()) {
            EXPECT_EQ(describe(output), outputBefore);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), entriesBefore)
            << "a file was left beside the source";
    }
}

// The source shrinks to a third while the session reads it (another program
// rewriting it): the call ends by itself, synchronously and through the
// listener, with a failure or with what could be read, and a file it
// reports as written is a readable MP4.
TEST(TranscoderBadInput, ASourceCutWhileItIsReadEndsTheTranscode) {
    testsupport::ScratchDir dir{"cut while read"};
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "with a listener" : "synchronous");
        const std::string input = dir.file("growing.mp4"), output = dir.file("out.mp4");
        fs::remove(input);
        ASSERT_TRUE(fs::copy_file(transcodetest::longClip(), input));
        corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
        IMFMediaSource* source = nullptr;
        ASSERT_EQ(transcoder->createMediaSource(widen(input).c_str(), &source), S_OK);

        std::atomic<bool> ended{false}, cut{false}, stoppedByWatchdog{false};
        std::thread cutter([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!ended && transcodetest::readPosition(source) < 20'000'000 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!ended) {
                fs::resize_file(input, fs::file_size(input) / 3);
                cut = true;
            }
            // The watchdog: a stuck session is stopped, and the row fails.
            while (!ended && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!ended) {
                stoppedByWatchdog = true;
                transcoder->stop();
            }
        });
        transcodetest::RecordingListener listener;
        testsupport::CapturedStdout progress;
        int32_t result = transcoder->transcode(source, widen(output).c_str(), async ? &listener : nullptr);
        if (async) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(listener.waitForCall(150));
            result = listener.lastResult();
        }
        ended = true;
        cutter.join();
        std::string printed = progress.take();
        transcoder->release();
        source->Release();

        std::cout << "[          ] cut source: result 0x" << std::hex << result << std::dec << ", "
                  << transcodetest::linesOf(printed).size() << " progress lines\n";
        EXPECT_TRUE(cut) << "the transcode ended before the source was cut";
        EXPECT_FALSE(stoppedByWatchdog) << "the transcode hung on the cut source";
        if (result == 0 && printed.find("Output file created.") != std::string::npos) {
            EXPECT_EQ(testsupport::probeStream(output, "v:0", "codec_name"), "h264") << printed;
        } else {
            EXPECT_LT(result, 0) << printed;
        }
    }
}
