// Clips for the transcoder tests (made with ffmpeg on first use in each test
// process, by the shared fixture module), a listener that records what it hears, and a transcode run
// that captures the progress lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/captured_stdout.h"
#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"
#include "corvane/corvane.h"

namespace transcodetest {

using fixtures::clip;
std::string scratchFile(const std::string& name);

// 2 s 320x240 25 fps H.264 with a 440 Hz AAC tone at 48 kHz.
std::string smallClip();
// 20 s 640x360 30 fps H.264 + AAC: long enough to stop or release midway.
std::string longClip();

class RecordingListener final : public corvane_impl::MFTListener {
public:
    void onTranscodeFinished(int32_t result) override;
    // Waits until the listener was called (at most `seconds`).
    bool waitForCall(int seconds = 300);
    int calls() const { return callCount.load(); }
    int32_t lastResult() const { return result.load(); }
    // Called inside onTranscodeFinished (after recording) when set.
    corvane_impl::MFTInterface* releaseFromInside = nullptr;

private:
    std::mutex lock;
    std::condition_variable called;
    std::atomic<int> callCount{0};
    std::atomic<int32_t> result{0};
};

struct SyncRun {
    int32_t result = 0;
    std::string printed;  // standard output during the call
};
// createMediaSource + synchronous transcode + release; fails the test when
// the source cannot be made.
SyncRun transcodeSync(const std::string& input, const std::string& output);

// The progress lines printed, one string per line.
std::vector<std::string> linesOf(const std::string& printed);

// How far the session has read `source` (100 ns).
LONGLONG readPosition(IMFMediaSource* source);

// The dominant frequency of an audio stream's first channel, from zero
// crossings between `from` and `to` seconds.
double toneFrequency(const std::string& file, double from, double to);

}  // namespace transcodetest
