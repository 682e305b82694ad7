// corvane transcode: a media file into an H.264 High 1280x720 + AAC MP4,
// synchronously (the library prints its progress lines) or with --async on
// the library's worker, with a progress bar of how far into the source the
// transcode has read.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "corvane/corvane.h"
#include "messages.h"
#include "progress.h"

namespace {

// Runs one transcode while a second thread draws its progress. runTranscode opens the source,
// starts showProgress on it, then calls the transcoder, which blocks without a listener; with one,
// runTranscode waits for DoneListener to deliver the result. The atomic outcome is how the main
// thread tells the progress thread to end, and it must be set before the join. The source, the
// outcome and the listener are shared by both threads, so they have to outlive the progress
// thread.
std::wstring widen(const std::string& text) {
    // One wide character per byte plus the terminator: "a.mp4" gets 6 places and mbstowcs returns
    // 5, the length it is then cut to.
    std::wstring wide(text.size() + 1, L'\0');
    size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    // A byte sequence that is invalid in the current C locale gives an empty string, which
    // runTranscode reports as a failure.
    if (n == static_cast<size_t>(-1)) return {};
    wide.resize(n);
    return wide;
}

// The transcoder's own results in words; the platform's common ones as
// every command words them.
std::string describeResult(HRESULT hr) {
    struct Known {
        HRESULT code;
        const char* text;
    };
    static const Known known[] = {
        {CORVANE_MFT_E_NOT_STARTED, "the media platform (COM or Media Foundation) could not be started on this thread"},
        {CORVANE_MFT_E_NO_SOURCE, "no source was given"},
        {CORVANE_MFT_E_NO_AAC_TYPE, "this machine offers no AAC encoder"},
        {MF_E_INVALID_STREAM_DATA, "the file is damaged or cut short"},
        {MF_E_TOPO_CODEC_NOT_FOUND, "no decoder or encoder for one of its streams"},
        {MF_E_TOPO_UNSUPPORTED, "it has no audio or video stream that can be transcoded"},
    };
    // A listed code gets its text with the code in hex behind it; any other goes on to
    // describeHresult.
    for (const Known& entry : known) {
        if (entry.code != hr) continue;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return std::string(entry.text) + " (" + code + ")";
    }
    return describeHresult(hr);
}

// Carries the result from the thread that calls onTranscodeFinished to those that wait. done is
// never reset, so one listener serves one transcode.
class DoneListener final : public corvane_impl::MFTListener {
public:
    void onTranscodeFinished(int32_t value) override {
        std::lock_guard guard(lock);
        // result and done change under the same lock, so whoever sees done also sees the final
        // result. Both runTranscode and showProgress may be waiting, hence notify_all.
        result = value;
        done = true;
        changed.notify_all();
    }
    // True once the transcode finished; waits at most `period`.
    bool waitFor(std::chrono::milliseconds period) {
        std::unique_lock guard(lock);
        // The predicate covers a finish that came before the wait as well as spurious wakeups; on
        // a timeout its current value is returned.
        return changed.wait_for(guard, period, [&] { return done; });
    }
    // Holds 0 until the transcode finishes, so call it only after waitFor has returned true.
    int32_t value() {
        std::lock_guard guard(lock);
        return result;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int32_t result = 0;
};

// How far the session has read the source, from 0 to 1; negative when the
// source cannot tell.
double readFraction(IMFMediaSource* source) {
    IMFCompatReadProgress* progress = nullptr;
    if (FAILED(source->QueryInterface(IID_IMFCompatReadProgress, reinterpret_cast<void**>(&progress)))) return -1;
    LONGLONG position = 0, duration = -1;
    HRESULT hr = progress->GetReadProgress(&position, &duration);
    // Gives back the reference QueryInterface added, before the result is looked at, so that every
    // path below has released it.
    progress->Release();
    // A zero or unknown duration would make the division meaningless. Position 30 of 120 gives
    // 0.25.
    if (FAILED(hr) || duration <= 0) return -1;
    return static_cast<double>(position) / static_cast<double>(duration);
}

enum class Outcome { Running, Succeeded, Failed };

// The progress bar, redrawn from a thread of its own while the transcode runs.
void showProgress(IMFMediaSource* source, const std::atomic<Outcome>& outcome, DoneListener* listener) {
    ProgressBar bar("transcoding");
    while (outcome.load() == Outcome::Running) {
        double fraction = readFraction(source);
        if (fraction >= 0) bar.update(fraction);
        // With a listener the wait ends as soon as the transcode does, otherwise up to 200 ms
        // later. The listener can fire before runTranscode has stored the outcome, so after the
        // break a second loop waits for it; only then is it known how to close the bar.
        if (listener) {
            if (listener->waitFor(std::chrono::milliseconds(200))) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    while (outcome.load() == Outcome::Running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (outcome.load() == Outcome::Succeeded) bar.finish();
    else bar.abandon();
}

}  // namespace

constexpr const char* kUsage = "usage: corvane transcode IN OUT.mp4 [--async]\n"
                               "  Transcodes any media file into an MP4 with H.264 High 1280x720 at 30000/1001\n"
                               "  (the picture fitted, upright, with black bars) and AAC 44.1 kHz stereo.\n"
                               "  --async   run on the library's worker and wait for its listener\n";

int runTranscode(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool async = false;
    for (const std::string& arg : args) {
        // Acts at once, so --help wins over whatever follows it, but an unknown option before it
        // is reported first.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "--async") async = true;
        else if (!arg.empty() && arg[0] == '-') return reportUsageError("transcode", "unknown option " + arg);
        else files.push_back(arg);
    }
    if (files.size() != 2) return reportUsageError("transcode", "give one input file and one output file");
    std::wstring input = widen(files[0]), output = widen(files[1]);
    if (input.empty() || output.empty())
        return reportFailure("transcode", "a file name cannot be converted in this locale");
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(input.c_str(), &source);
    if (FAILED(hr)) {
        transcoder->release();
        // A reason found by looking at the file itself is preferred to the text for the result
        // code.
        std::string why = inputFileProblem(files[0]);
        return reportFailure("transcode", files[0] + ": " + (why.empty() ? describeResult(hr) : why));
    }
    DoneListener listener;
    std::atomic<Outcome> outcome{Outcome::Running};
    // std::thread copies its arguments and an atomic cannot be copied, hence std::cref. From here
    // on no path may return before the join.
    std::thread progress(showProgress, source, std::cref(outcome), async ? &listener : nullptr);
    hr = transcoder->transcode(source, output.c_str(), async ? &listener : nullptr);
    // In async mode success here only means the work was started; the listener's value replaces hr
    // as the real result. If the start failed, nothing is waited for.
    if (async && SUCCEEDED(hr)) {
        while (!listener.waitFor(std::chrono::milliseconds(500))) {
        }
        hr = listener.value();
    }
    // Has to precede the join, since showProgress loops for as long as this says Running.
    outcome = FAILED(hr) ? Outcome::Failed : Outcome::Succeeded;
    progress.join();
    // Only after the join, because the progress thread queries the source until it ends.
    transcoder->release();
    source->Release();
    if (FAILED(hr)) {
        std::string why = outputFileProblem(files[1]);
        // The output file is blamed only when the code is a path or access error and
        // outputFileProblem finds a reason too; otherwise the message names the input.
        bool fileSystem = hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) || hr == E_ACCESSDENIED ||
                          hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        if (fileSystem && !why.empty()) return reportFailure("transcode", "cannot create " + files[1] + ": " + why);
        return reportFailure("transcode", files[0] + ": " + describeResult(hr));
    }
    std::printf("%s written\n", files[1].c_str());
    return kExitOk;
}
