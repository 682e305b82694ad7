// A file being recorded is its recording's: every other writer, of this
// process or another, is refused it while it records (with the sharing
// code, as a file held by a reader is), and the recording's own rename does
// not replace a file that became a source after open. Names at the folder's
// limit record, a file mounted at the target is refused at open, and the
// temporaries of killed writers are removed by the next writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/captured_stdout.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "media_fixtures.h"

using namespace testsupport;

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr HRESULT kSharingViolation = static_cast<HRESULT>(0x80070020u);

// A recording of `video`'s frames at 30 a second, pushed a second at a time
// (a second holds its first fragment, which puts the file in place).
class Recording {
public:
    Recording(const std::string& path, const RawVideo& video) : video(video), p(CreateSysEncMuxPipInstance()) {
        opened = p->open(path.c_str());
        if (opened == 0) p->setVideoFormat(kWidth, kHeight, 30);
    }
    ~Recording() { p->release(); }
    int32_t openResult() const { return opened; }
    // 0, or the first failing push.
    int32_t pushSecond() {
        for (int i = 0; i < 30; ++i, ++pushed)
            if (int32_t result = pushFrame(p, video, pushed % video.frames, pushed * 1000 / 30)) return result;
        return 0;
    }
    int32_t stop() { return p->stop(); }
    int32_t framesPushed() const { return pushed; }

private:
    const RawVideo& video;
    sys_enc_mux_pip_interface* p;
    int32_t opened = -1;
    int32_t pushed = 0;
};

HRESULT transcodeInto(const std::string& input, const std::string& output, corvane_impl::MFTListener* listener,
                      corvane_impl::MFTInterface*& transcoder) {
    transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(widen(input).c_str(), &source);
    if (SUCCEEDED(hr)) {
        testsupport::CapturedStdout progress;
        hr = transcoder->transcode(source, widen(output).c_str(), listener);
        progress.take();
        source->Release();
    }
    return hr;
}

HRESULT transcodeSync(const std::string& input, const std::string& output) {
    corvane_impl::MFTInterface* transcoder = nullptr;
    HRESULT hr = transcodeInto(input, output, nullptr, transcoder);
    transcoder->release();
    return hr;
}

class Listener : public corvane_impl::MFTListener {
public:
    void onTranscodeFinished(int32_t value) override {
        std::lock_guard guard(lock);
        result = value;
        done = true;
        called.notify_all();
    }
    int32_t wait() {
        std::unique_lock guard(lock);
        called.wait(guard, [&] { return done; });
        return result;
    }

private:
    std::mutex lock;
    std::condition_variable called;
    bool done = false;
    int32_t result = 0;
};

// Made once, in a folder of its own, so that the tests' folders hold only
// what the writers left.
const RawVideo& testVideo() {
    static ScratchDir folder{"frames"};
    static RawVideo video = makeTestVideo(folder.path().string(), kWidth, kHeight, 30, 30);
    return video;
}

// A pid no process has: a child that has ended and been reaped.
pid_t endedPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST(RecordingOwnership, EveryOtherWriterOfTheProcessIsRefusedTheFileWhileItRecords) {
    ScratchDir dir{"owned"};
    const std::string source = fixtures::clip("owned-h264.mp4", fixtures::h264("320x240", 25, 1)), rec = dir.file("rec.mp4");
    const RawVideo& video = testVideo();
    {
        Recording recording(rec, video);
        ASSERT_EQ(recording.openResult(), 0);
        // Before its first fragment there is no file yet, and after it.
        for (int second = 0; second < 2; ++second) {
            SCOPED_TRACE(second ? "the file in place" : "no file yet");
            EXPECT_EQ(GetThumbNail2(widen(source).c_str(), widen(rec).c_str(), 0, 0), kSharingViolation);
            EXPECT_EQ(transcodeSync(source, rec), kSharingViolation);
            Recording rival(rec, video);
            EXPECT_EQ(rival.openResult(), CORVANE_PIP_OPEN_E_NOT_CREATED);
            ASSERT_EQ(recording.pushSecond(), 0);
        }
        ASSERT_EQ(recording.stop(), 0);
        EXPECT_EQ(countVideoFrames(rec), 60);
        EXPECT_EQ(probeStream(rec, "v:0", "width"), std::to_string(kWidth));
        // Finished, the file is anyone's.
        EXPECT_EQ(GetThumbNail2(widen(source).c_str(), widen(rec).c_str(), 0, 0), S_OK);
    }
    EXPECT_EQ(probeStream(rec, "v:0", "codec_name"), "mjpeg");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rec.mp4"});
}

// A transcode that began before the recording opened its output finishes
// while it records: its rename into place is refused, the recording stays.
TEST(RecordingOwnership, AnAsynchronousTranscodeFinishingLastDoesNotReplaceTheRecording) {
    ScratchDir dir{"owned"};
    const std::string source = fixtures::clip("owned-long.mp4", fixtures::h264Aac("640x360", 30, 3)), rec = dir.file("rec.mp4");
    const RawVideo& video = testVideo();
    Listener listener;
    corvane_impl::MFTInterface* transcoder = nullptr;
    ASSERT_EQ(transcodeInto(source, rec, &listener, transcoder), S_OK);
    Recording recording(rec, video);
    ASSERT_EQ(recording.openResult(), 0);
    ASSERT_EQ(recording.pushSecond(), 0);
    EXPECT_EQ(listener.wait(), kSharingViolation);
    transcoder->release();
    ASSERT_EQ(recording.pushSecond(), 0);
    ASSERT_EQ(recording.stop(), 0);
    EXPECT_EQ(countVideoFrames(rec), 60);
    EXPECT_EQ(probeStream(rec, "v:0", "width"), std::to_string(kWidth));
}

// The old file became a source after open: the first fragment's rename is
// refused as any writer is, and the old file stays as it was.
TEST(RecordingOwnership, TheFirstFragmentDoesNotReplaceAFileThatBecameASource) {
    ScratchDir dir{"owned"};
    const std::string rec = dir.file("rec.mp4");
    std::filesystem::copy_file(fixtures::clip("owned-h264.mp4", fixtures::h264("320x240", 25, 1)), rec);
    const std::vector<uint8_t> old = readFile(rec);
    const RawVideo& video = testVideo();
    Recording recording(rec, video);
    ASSERT_EQ(recording.openResult(), 0);
    corvane_impl::MFTInterface* reader = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    ASSERT_EQ(reader->createMediaSource(widen(rec).c_str(), &source), S_OK);
    int32_t pushed = recording.pushSecond();
    EXPECT_EQ(pushed, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    source->Shutdown();
    source->Release();
    reader->release();
    EXPECT_TRUE(readFile(rec) == old) << "the old file changed";
}

// Another process's writers honour the recording's lock: the tool's
// recording, thumbnail and transcode all fail, and the file stays this
// process's recording.
TEST(RecordingOwnership, WritersOfAnotherProcessCannotReplaceTheRecording) {
    ScratchDir dir{"owned"};
    const std::string source = fixtures::clip("owned-h264.mp4", fixtures::h264("320x240", 25, 1)), rec = dir.file("rec.mp4");
    const RawVideo& video = testVideo();
    Recording recording(rec, video);
    ASSERT_EQ(recording.openResult(), 0);
    ASSERT_EQ(recording.pushSecond(), 0);
    const std::string tool = shellQuote(CORVANE_TOOL_PATH);
    for (const std::string& command : {tool + " encode %s --size 320x240 --seconds 1 --no-audio",
                                       tool + " thumbnail " + shellQuote(source) + " %s",
                                       tool + " transcode " + shellQuote(source) + " %s"}) {
        SCOPED_TRACE(command);
        auto into = [&](const std::string& target) {
            std::string line = command;
            line.replace(line.find("%s"), 2, shellQuote(target));
            return run(line + " >/dev/null 2>&1").exitCode;
        };
        const std::string free = dir.file("free");
        EXPECT_EQ(into(free), 0) << "the command fails on a file nobody records";
        std::filesystem::remove(free);
        EXPECT_NE(into(rec), 0);
    }
    ASSERT_EQ(recording.pushSecond(), 0);
    ASSERT_EQ(recording.stop(), 0);
    EXPECT_EQ(countVideoFrames(rec), 60);
    EXPECT_EQ(probeStream(rec, "v:0", "width"), std::to_string(kWidth));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rec.mp4"});
}

// Two processes opened one path before either had a file there: the one
// whose first fragment comes second is refused its rename, and the
// other's recording stays.
TEST(RecordingOwnership, OfTwoProcessesRecordingOnePathTheFirstInPlaceKeepsIt) {
    ScratchDir dir{"owned"};
    const std::string rec = dir.file("rec.mp4");
    const RawVideo& video = testVideo();
    auto recording = std::make_unique<Recording>(rec, video);
    ASSERT_EQ(recording->openResult(), 0);
    std::fflush(nullptr);
    pid_t host = fork();
    if (host == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execl(CORVANE_REALTIME_HOST, CORVANE_REALTIME_HOST, rec.c_str(), "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The other process's first fragment puts its file in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(rec) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(rec)) << "the other process never put its recording in place";
    EXPECT_EQ(recording->pushSecond(), CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN);
    recording.reset();
    int status = 0;
    waitpid(host, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's recording failed";
    EXPECT_EQ(probeStream(rec, "v:0", "width"), "1280");
    EXPECT_GE(countVideoFrames(rec), 55);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rec.mp4"});
}

// Names up to the folder's limit record: the temporary's name is made to fit.
TEST(RecordingNames, NamesUpToTheLimitRecord) {
    ScratchDir dir{"names"};
    const RawVideo& video = testVideo();
    for (size_t length : {200u, 239u, 250u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string name = std::string(length - 4, 'n') + ".mp4", out = dir.file(name);
        {
            Recording recording(out, video);
            ASSERT_EQ(recording.openResult(), 0);
            ASSERT_EQ(recording.pushSecond(), 0);
            ASSERT_EQ(recording.stop(), 0);
        }
        EXPECT_EQ(countVideoFrames(out), 30);
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
        std::filesystem::remove(out);
    }
}

// A file mounted at the target stays whatever is renamed over it: refused
// at open instead of failing every push after the first fragment.
TEST(RecordingNames, AFileMountedAtTheTargetIsRefusedAtOpen) {
    ScratchDir dir{"mount"};
    const std::string target = dir.file("mounted.mp4"), over = dir.file("over.bin");
    std::ofstream(target) << "target";
    std::ofstream(over) << "over";
    if (geteuid() != 0 || ::mount(over.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "binding a file over another needs root and mount(2) (here: " << std::strerror(errno) << ")";
    const RawVideo& video = testVideo();
    {
        Recording recording(target, video);
        EXPECT_EQ(recording.openResult(), CORVANE_PIP_OPEN_E_NOT_CREATED);
    }
    const std::string source = fixtures::clip("owned-h264.mp4", fixtures::h264("320x240", 25, 1));
    EXPECT_EQ(GetThumbNail2(widen(source).c_str(), widen(target).c_str(), 0, 0), CORVANE_THUMB_E_JPEG_REFUSED);
    ::umount2(target.c_str(), MNT_DETACH);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"mounted.mp4", "over.bin"}));
}

// What killed writers left beside a target (their process gone) goes when
// the target is next written; a live writer's temporary and another
// target's stay.
TEST(KilledWriters, TheirTemporariesAreRemovedByTheNextWriterOfTheTarget) {
    ScratchDir dir{"leftovers"};
    const std::string gone = std::to_string(endedPid()), alive = std::to_string(getpid());
    const std::vector<std::string> abandoned = {
        ".rec.corvane-recording-" + gone + "-aBc123.mp4",
        ".out.corvane-transcode-" + gone + "-aBc123.mp4",
        "..out.corvane-transcode-" + gone + "-aBc123.corvane-recording-" + gone + "-xYz789.mp4",
        ".t.corvane-image-" + gone + "-aBc123.jpg",
    };
    const std::vector<std::string> kept = {
        ".rec.corvane-recording-" + alive + "-live00.mp4",
        ".other.corvane-recording-" + gone + "-aBc123.mp4",
    };
    for (const std::string& name : abandoned) std::ofstream(dir.file(name)) << "left";
    for (const std::string& name : kept) std::ofstream(dir.file(name)) << "left";

    const RawVideo& video = testVideo();
    {
        Recording recording(dir.file("rec.mp4"), video);
        ASSERT_EQ(recording.openResult(), 0);
        ASSERT_EQ(recording.pushSecond(), 0);
        ASSERT_EQ(recording.stop(), 0);
    }
    const std::string source = fixtures::clip("owned-h264aac.mp4", fixtures::h264Aac("320x240", 25, 1));
    EXPECT_EQ(transcodeSync(source, dir.file("out.mp4")), S_OK);
    EXPECT_EQ(GetThumbNail2(widen(source).c_str(), widen(dir.file("t.jpg")).c_str(), 0, 0), S_OK);

    std::vector<std::string> expected = kept;
    for (const char* made : {"out.mp4", "rec.mp4", "t.jpg"}) expected.push_back(made);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
}
