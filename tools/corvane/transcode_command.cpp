// corvane transcode: a media file into an H.264 High 1280x720 + AAC MP4,
// synchronously (the library prints its status lines) or with --async on
// the library's worker, with a progress line of what has been written on
// standard error. Ctrl-C or
// SIGTERM stop the transcode as the transcoder's stop does: the temporary
// file goes, and what was written before is a complete, shorter MP4.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "corvane/corvane.h"
#include "interruption.h"
#include "messages.h"
#include "progress.h"
#include "stdout_lines.h"

namespace {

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

// How far the session has written what it read from the source into the
// file (reading runs ahead by the decoders' and encoders' queues, a short
// file's whole length): media time and duration in seconds; false when the
// source cannot tell.
bool writeProgress(IMFMediaSource* source, double& position, double& duration) {
    IMFCompatWriteProgress* progress = nullptr;
    if (FAILED(source->QueryInterface(IID_IMFCompatWriteProgress, reinterpret_cast<void**>(&progress)))) return false;
    LONGLONG read = 0, length = -1;
    HRESULT hr = progress->GetWriteProgress(&read, &length);
    progress->Release();
    if (FAILED(hr) || length <= 0) return false;
    position = read / 1e7;
    duration = length / 1e7;
    return true;
}

enum class Outcome { Running, Succeeded, Failed };

// The transcode's outcome as the progress thread waits for it: the end
// wakes that thread at once, so a finished transcode does not wait out a
// redraw period before the command returns.
class OutcomeSignal {
public:
    void set(Outcome value) {
        std::lock_guard guard(lock);
        outcome = value;
        changed.notify_all();
    }
    // The outcome once it is known, or Running after `period`.
    Outcome waitFor(std::chrono::milliseconds period) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, period, [&] { return outcome != Outcome::Running; });
        return outcome;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    Outcome outcome = Outcome::Running;
};

// The progress line, redrawn from a thread of its own while the transcode runs.
void showProgress(IMFMediaSource* source, OutcomeSignal& signal, ProgressBar& bar) {
    Outcome outcome = Outcome::Running;
    while (outcome == Outcome::Running) {
        double position = 0, duration = 0;
        if (writeProgress(source, position, duration)) bar.update(position / duration, position);
        outcome = signal.waitFor(std::chrono::milliseconds(200));
    }
    if (outcome == Outcome::Succeeded) bar.finish();
    else bar.abandon();
}

struct TranscodeOptions {
    std::vector<std::string> files;
    bool async = false;
    bool help = false;
    Manners manners;
};

// What is wrong with the arguments, or an empty string.
std::string parseOptions(const std::vector<std::string>& args, TranscodeOptions& o) {
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (optionsEnded || arg.empty() || arg[0] != '-') o.files.push_back(arg);
        else if (arg == "--") optionsEnded = true;
        else if (arg == "--help" || arg == "-h") o.help = true;
        else if (arg == "--async") o.async = true;
        else if (arg == "-") return "transcode reads files only, not standard input ('-')";
        else if (!takeManner(arg, o.manners)) return "unknown option '" + arg + "'";
    }
    if (o.help) return {};
    if (o.files.size() != 2) return "give one input file and one output file";
    return extensionProblem(o.files[1], {".mp4", ".m4v"}, "MP4");
}

// The identity of what is at `path`, to tell afterwards whether the work
// put a file there.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, info.st_dev, info.st_ino};
}

int reportInterrupted(const std::string& output, bool written) {
    std::fprintf(stderr, "corvane transcode: %s: stopped; %s\n", interruptionText().c_str(),
                 written ? (output + " holds what was transcoded before, complete").c_str()
                         : (output + " was not written").c_str());
    return interruptedExitCode();
}

int transcodeFile(const TranscodeOptions& o, const std::wstring& input, const std::wstring& output) {
    const std::string& inName = o.files[0];
    const std::string& outName = o.files[1];
    corvane_impl::MFTInterface* transcoder = CreateMFTInstance();
    onInterruption([transcoder] { transcoder->stop(); });
    IMFMediaSource* source = nullptr;
    HRESULT hr = transcoder->createMediaSource(input.c_str(), &source);
    if (FAILED(hr)) {
        onInterruption({});
        transcoder->release();
        if (interruptionSignal()) return reportInterrupted(outName, false);
        return reportFailure("transcode", describeWorkFailure(inName, outName, hr, describeResult(hr)));
    }
    FileStamp before = stampOf(outName);
    DoneListener listener;
    OutcomeSignal outcome;
    auto bar = std::make_unique<ProgressBar>("transcoding", !o.manners.quiet());
    std::thread progress(showProgress, source, std::ref(outcome), std::ref(*bar));
    {
        // The status lines on lines of their own, never inside the bar.
        std::unique_ptr<StdoutLines> lines;
        if (!o.manners.quiet())
            lines = std::make_unique<StdoutLines>(
                [&bar](const std::string& line, int fd) { bar->printLine(line, fd); });
        hr = transcoder->transcode(source, output.c_str(), o.async ? &listener : nullptr);
        if (o.async && SUCCEEDED(hr)) {
            while (!listener.waitFor(std::chrono::milliseconds(500))) {
            }
            hr = listener.value();
        }
        outcome.set(FAILED(hr) || interruptionSignal() ? Outcome::Failed : Outcome::Succeeded);
        progress.join();
    }
    onInterruption({});
    transcoder->release();
    source->Release();
    if (interruptionSignal()) {
        FileStamp after = stampOf(outName);
        return reportInterrupted(outName, after.exists && !(after == before));
    }
    if (FAILED(hr)) return reportFailure("transcode", describeWorkFailure(inName, outName, hr, describeResult(hr)));
    if (!o.manners.quiet()) std::fprintf(stderr, "wrote %s\n", outName.c_str());
    return kExitOk;
}

}  // namespace

constexpr const char* kUsage =
    "usage: corvane transcode IN OUT.mp4 [options]\n"
    "Transcodes any media file into an MP4 with H.264 High 1280x720 at 30000/1001\n"
    "(the picture fitted, upright, with black bars) and AAC 44.1 kHz stereo.\n"
    "The transcoder's status lines go to standard output; the progress line to\n"
    "standard error. Ctrl-C or SIGTERM stop the work: OUT then holds what was\n"
    "transcoded before (complete, shorter), or nothing new.\n"
    "  --async             run on the library's worker and wait for its listener\n"
    "%s"
    "  --                  the arguments after it are files, even if they start with '-'\n"
    "exit codes: 0 written, 1 the transcode failed or OUT exists, 2 wrong usage,\n"
    "  130 or 143 stopped by SIGINT or SIGTERM\n";

int runTranscode(const std::vector<std::string>& args) {
    TranscodeOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (!usageProblem.empty()) return reportUsageError("transcode", usageProblem);
    if (o.help) {
        std::printf(kUsage, kMannerHelp);
        return kExitOk;
    }
    const std::string& inName = o.files[0];
    const std::string& outName = o.files[1];
    std::wstring input, output;
    if (!widenPath(inName, input))
        return reportFailure("transcode", inName + ": the file name cannot be converted in this locale");
    if (!widenPath(outName, output))
        return reportFailure("transcode", outName + ": the file name cannot be converted in this locale");
    if (std::string problem = inputFileProblem(inName); !problem.empty() && inName.find("://") == std::string::npos)
        return reportFailure("transcode", inName + ": " + problem);
    if (std::string problem = outputFileProblem(outName, {inName}); !problem.empty())
        return reportFailure("transcode", "cannot create " + outName + ": " + problem);
    if (!mayReplace("transcode", outName, o.manners)) return kExitFailed;
    if (o.manners.verbose())
        std::fprintf(stderr, "corvane transcode: %s -> %s: H.264 High 1280x720 at 30000/1001, AAC 44.1 kHz stereo%s\n",
                     inName.c_str(), outName.c_str(), o.async ? ", on the library's worker" : "");
    return transcodeFile(o, input, output);
}
