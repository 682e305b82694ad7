// A recording that never reaches stop: a host recording in real time is
// killed (SIGKILL: a crash or a power cut looks the same to the file). The
// file left must play, without a decoder complaint, with picture and sound
// up to a second before the last frame the host had pushed: up to a second
// before the kill when the host kept up with real time, which a loaded
// machine (or a sanitizer build) may not let it do.
//
// Two moments by default (real-time recording costs wall time, not CPU);
// CORVANE_KILL_MOMENTS=N kills at N random moments between 1.5 s and 12 s
// instead, and CORVANE_KILL_BY_CLOCK=1 holds the files to the kill moment
// itself (bench/killed_recordings.sh: ten moments, by the clock).
//
// A host killed inside stop: the sink writer's test hook ends the process
// at each step of finishing the file in turn (no luck involved).
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "common/test_support.h"
#include "corvane/corvane.h"

using namespace testsupport;

namespace {

// The end of the last decoded frame of a stream, in seconds (-1: none).
double decodedEnd(const std::string& file, const char* selector, double frameSeconds) {
    std::string times = run("ffprobe -v error -select_streams " + std::string(selector) +
                            " -show_entries frame=pts_time -of csv=p=0 " + shellQuote(file))
                            .output;
    std::istringstream lines(times);
    double last = -1;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = std::max(last, std::strtod(line.c_str(), nullptr));
    return last < 0 ? -1 : last + frameSeconds;
}

// The display times of a stream's decoded frames, in order.
std::vector<double> decodedTimes(const std::string& file, const char* selector) {
    std::string times = run("ffprobe -v error -select_streams " + std::string(selector) +
                            " -show_entries frame=pts_time -of csv=p=0 " + shellQuote(file))
                            .output;
    std::istringstream lines(times);
    std::vector<double> all;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) all.push_back(std::strtod(line.c_str(), nullptr));
    std::sort(all.begin(), all.end());
    return all;
}

double largestGap(const std::vector<double>& times) {
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

struct Killed {
    double atSeconds;  // after the first frame was pushed
    double pushedTo;   // the end of the last frame pushed before the kill
    std::string decoderComplaints;
    double videoEnd, audioEnd;
    double videoGap;  // the longest step between two pictures shown
    std::vector<std::string> leftInFolder;
};

// Starts the host, waits for its first frame, kills it `seconds` later.
Killed recordAndKill(const ScratchDir& dir, const std::string& name, double seconds) {
    const std::string out = dir.file(name);
    int fromHost[2];
    EXPECT_EQ(pipe(fromHost), 0);
    std::fflush(nullptr);
    pid_t host = fork();
    if (host == 0) {
        dup2(fromHost[1], STDOUT_FILENO);
        close(fromHost[0]);
        execl(CORVANE_REALTIME_HOST, CORVANE_REALTIME_HOST, out.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fromHost[1]);
    FILE* progress = fdopen(fromHost[0], "r");
    long long ms = -1;
    const bool started = progress && std::fscanf(progress, "pushed %lld\n", &ms) == 1;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(started) << "the host never pushed its first frame";
    std::this_thread::sleep_until(begun + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds)));
    kill(host, SIGKILL);
    const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    int status = 0;
    waitpid(host, &status, 0);
    while (progress && std::fscanf(progress, "pushed %lld\n", &ms) == 1) {
    }
    if (progress) std::fclose(progress);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the host ended before it was killed";

    Killed result;
    result.atSeconds = killedAt;
    result.pushedTo = ms / 1000.0 + 1.0 / 30;
    result.decoderComplaints = run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output;
    result.videoEnd = decodedEnd(out, "v:0", 1.0 / 30);
    result.audioEnd = decodedEnd(out, "a:0", 1024.0 / 48000);
    result.videoGap = largestGap(decodedTimes(out, "v:0"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        result.leftInFolder.push_back(entry.path().filename().string());
    std::filesystem::remove(out);
    return result;
}

std::vector<double> killMoments() {
    const char* asked = std::getenv("CORVANE_KILL_MOMENTS");
    if (!asked) return {1.6, 4.3};
    std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<double> pick(1.5, 12.0);
    std::vector<double> moments(static_cast<size_t>(std::max(1, std::atoi(asked))));
    for (double& moment : moments) moment = pick(generator);
    return moments;
}

}  // namespace

TEST(KilledRecording, EveryFileLeftPlaysUpToASecondBeforeTheKill) {
    const bool byClock = std::getenv("CORVANE_KILL_BY_CLOCK") != nullptr;
    ScratchDir dir{"killed"};
    int index = 0;
    for (double moment : killMoments()) {
        const std::string name = "killed-" + std::to_string(index++) + ".mp4";
        Killed k = recordAndKill(dir, name, moment);
        std::printf("[ killed   ] at %.2f s (pushed to %.2f s): picture to %.2f s, sound to %.2f s, lost %.2f s, %s\n",
                    k.atSeconds, k.pushedTo, k.videoEnd, k.audioEnd,
                    std::max(0.0, (byClock ? k.atSeconds : k.pushedTo) - std::min(k.videoEnd, k.audioEnd)),
                    k.decoderComplaints.empty() ? "no complaint" : "complaints");
        SCOPED_TRACE("killed at " + std::to_string(k.atSeconds) + " s");
        const double mustReach = (byClock ? k.atSeconds : k.pushedTo) - 1.0;
        if (k.leftInFolder.empty()) {
            // Not a second recorded yet: nothing had to be kept, and no
            // file (no temporary one either) is left.
            EXPECT_LE(mustReach, 0.0) << "no file left";
            continue;
        }
        EXPECT_EQ(k.decoderComplaints, "");
        EXPECT_GE(k.videoEnd, mustReach);
        EXPECT_GE(k.audioEnd, mustReach);
        EXPECT_LT(k.videoGap, 1.5 / 30) << "a picture missing (a P frame kept without its B frames)";
        // The recording and nothing else (no temporary file beside it).
        EXPECT_EQ(k.leftInFolder, std::vector<std::string>{name});
    }
}

namespace {

// Records `seconds` as fast as the host can push, then stops; the hook ends
// the process at finishing step `step` (0: no hook). Returns its exit status.
int recordAndStop(const std::string& out, const char* seconds, int step) {
    std::fflush(nullptr);
    pid_t host = fork();
    if (host == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        if (step) setenv("MFCOMPAT_TEST_EXIT_AT_FINISH_STEP", std::to_string(step).c_str(), 1);
        execl(CORVANE_REALTIME_HOST, CORVANE_REALTIME_HOST, out.c_str(), seconds, "fast", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(host, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Each step of finishing leaves a file that plays from its first index:
// the picture and the sound up to the last second pushed (a step before
// the last fragment is written loses at most that), every picture in
// display order with no hole at the end (no P frame kept without the B
// frames shown before it), no decoder complaint, a thumbnail of it, and
// nothing beside it.
TEST(KilledRecording, InsideStopEveryStepLeavesAFileThatPlaysAllButTheLastSecond) {
    ScratchDir dir{"killedstop"};
    const double pushed = 3.0;
    int stepsReached = 0;
    for (int step = 1; step <= 8; ++step) {
        SCOPED_TRACE("killed at finishing step " + std::to_string(step));
        const std::string name = "stop-" + std::to_string(step) + ".mp4", out = dir.file(name);
        const int status = recordAndStop(out, "3", step);
        if (status == 0) continue;  // a step this recording does not pass through
        ASSERT_EQ(status, 86) << "the host failed before the step";
        ++stepsReached;
        EXPECT_EQ(run("ffmpeg -v error -i " + shellQuote(out) + " -f null - 2>&1").output, "");
        const std::vector<double> video = decodedTimes(out, "v:0"), audio = decodedTimes(out, "a:0");
        ASSERT_FALSE(video.empty());
        ASSERT_FALSE(audio.empty());
        const double videoEnd = video.back() + 1.0 / 30, audioEnd = audio.back() + 1024.0 / 48000;
        std::printf("[ killed   ] inside stop, step %d (pushed to %.2f s): picture to %.2f s, sound to %.2f s, lost %.2f s\n",
                    step, pushed, videoEnd, audioEnd, std::max(0.0, pushed - std::min(videoEnd, audioEnd)));
        EXPECT_GE(videoEnd, pushed - 1.0);
        EXPECT_GE(audioEnd, pushed - 1.0);
        EXPECT_LT(largestGap(video), 1.5 / 30);
        // The library reads it as ffmpeg does (its first index).
        const std::string thumbnail = dir.file("thumbnail.jpg");
        EXPECT_EQ(GetThumbNail2(widen(out).c_str(), widen(thumbnail).c_str(), 0, 0), S_OK);
        std::filesystem::remove(thumbnail);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{name});
        std::filesystem::remove(out);
    }
    EXPECT_GE(stepsReached, 7);
}
