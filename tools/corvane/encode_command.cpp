// corvane encode: pushes frames and PCM through the encoder-mux pipeline the
// way a host does, from the built-in test media or from raw files (or
// standard input). Ctrl-C or SIGTERM end the recording: the file is
// finished, complete and playable, with what was recorded until then.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "corvane/corvane.h"
#include "messages.h"
#include "interruption.h"
#include "progress.h"
#include "test_media.h"

namespace {

// What one more of the recording's half-second fragments of a 1280x720
// picture may take on disk, with room to spare.
constexpr long long kFragmentRoom = 1 << 20;

// The settings of one recording, filled by parseOptions and read-only afterwards. An empty input
// name means the built-in picture or tone, and a regionWidth of 0 means the whole picture;
// regionHeight is not tested on its own, because parseRegion accepts only regions with both sides
// positive.
struct EncodeOptions {
    std::string output;
    int width = 1280, height = 720;
    int boxWidth = 0, boxHeight = 0;  // 0: the picture size
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    double fps = 30;
    double seconds = 10;
    int sampleRate = 48000, channels = 2;
    bool video = true, audio = true;
    std::string videoInput, audioInput;  // "-": standard input
    Manners manners;
};

// Larger sides than this the scaler does not take, and every picture above
// the 1280x720 box is scaled.
constexpr int64_t kMaxSide = 32768;

// This text is a printf format: its one "%s" receives kMannerHelp, so a literal percent sign added
// here would have to be written "%%".
const char* kHelp =
    "usage: corvane encode OUT.mp4 [options]\n"
    "Records the built-in moving test picture and tone (or raw files) through the\n"
    "encoder-mux pipeline into an H.264/AAC MP4 file.\n"
    "  --size WxH          picture size (default 1280x720; the size of --video-in frames)\n"
    "  --fps F             frame rate (default 30)\n"
    "  --seconds S         length (default 10; with input files: until they end)\n"
    "  --box WxH           the box the video is fitted into (default: the picture size, at most 1280x720)\n"
    "  --region X,Y,WxH    record only this region of each picture\n"
    "  --audio-rate R      PCM sample rate (default 48000)\n"
    "  --channels C        PCM channels (default 2)\n"
    "  --no-audio | --no-video\n"
    "  --video-in FILE     raw I420 frames of --size instead of the test picture ('-': standard input)\n"
    "  --audio-in FILE     raw 16-bit little-endian PCM instead of the tone ('-': standard input)\n"
    "%s"
    "Sizes run from 1 to 32768 a side; AAC takes 8000, 11025, 12000, 16000, 22050,\n"
    "24000, 32000, 44100, 48000, 64000, 88200 and 96000 Hz, 1 to 8 channels.\n"
    "Ctrl-C or SIGTERM end the recording early; the file is finished and playable.\n"
    "exit codes: 0 written, 1 the recording failed or OUT exists, 2 wrong usage,\n"
    "  130 or 143 stopped by SIGINT or SIGTERM (the file is finished)\n";

// %n stores how many characters were read and is not counted in sscanf's result, hence 4 for five
// conversions. Comparing it with the length refuses trailing text: "10,20,640x360" consumes all 13
// characters, while "10,20,640x360px" stops at 13 of 15. The fields may already be overwritten
// when this returns false, so the caller must give up on the options then.
bool parseRegion(const std::string& text, EncodeOptions& o) {
    int consumed = 0;
    return std::sscanf(text.c_str(), "%d,%d,%dx%d%n", &o.regionX, &o.regionY, &o.regionWidth, &o.regionHeight,
                       &consumed) == 4 &&
           consumed == static_cast<int>(text.size()) && o.regionX >= 0 && o.regionY >= 0 && o.regionWidth > 0 &&
           o.regionHeight > 0;
}

// A whole positive number, or false.
bool parsePositiveInt(const std::string& text, int& out) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > INT32_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// A finite positive number, or false.
bool parsePositiveNumber(const std::string& text, double& out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan" and turns "1e999" into infinity, which isfinite refuses.
    // Frame times are divided by this value and lengths multiplied by it, so zero must not pass
    // either.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return false;
    out = value;
    return true;
}

// parseSize lets 0 through; a picture or box needs both sides to be at least 1.
bool parsePositiveSize(const std::string& text, int& width, int& height) {
    return parseSize(text, width, height, kMaxSide) && width > 0 && height > 0;
}

bool isAacRate(int rate) {
    for (int known : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000})
        if (rate == known) return true;
    return false;
}

// An option that takes a value: how to read the value into the options, and
// what to tell the user when it cannot be read.
struct ValueOption {
    const char* name;
    // Returns false to refuse the text. It may have stored the value by then, which does no harm
    // because parseOptions stops at the first refusal.
    bool (*read)(const std::string& text, EncodeOptions& o);
    const char* problem;
};

// parseOptions looks names up here, so a new option with a value needs only a row, plus its line
// in kHelp. The lambdas capture nothing, which is what lets them convert to plain function
// pointers. Rows with a further limit, such as --channels, store the number first and then test
// the stored field.
const ValueOption kValueOptions[] = {
    {"--size", [](const std::string& t, EncodeOptions& o) { return parsePositiveSize(t, o.width, o.height); },
     "--size must be WxH with two whole numbers from 1 to 32768 (the scaler's limit)"},
    {"--box", [](const std::string& t, EncodeOptions& o) { return parsePositiveSize(t, o.boxWidth, o.boxHeight); },
     "--box must be WxH with two whole numbers from 1 to 32768"},
    {"--region", [](const std::string& t, EncodeOptions& o) { return parseRegion(t, o); },
     "--region must be X,Y,WxH (X and Y from 0, W and H positive)"},
    {"--fps", [](const std::string& t, EncodeOptions& o) { return parsePositiveNumber(t, o.fps); },
     "--fps must be a positive number"},
    {"--seconds", [](const std::string& t, EncodeOptions& o) { return parsePositiveNumber(t, o.seconds); },
     "--seconds must be a positive number"},
    {"--audio-rate",
     [](const std::string& t, EncodeOptions& o) { return parsePositiveInt(t, o.sampleRate) && isAacRate(o.sampleRate); },
     "--audio-rate must be a rate AAC carries: 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, "
     "64000, 88200 or 96000"},
    {"--channels",
     [](const std::string& t, EncodeOptions& o) { return parsePositiveInt(t, o.channels) && o.channels <= 8; },
     "--channels must be a whole number from 1 to 8"},
    {"--video-in", [](const std::string& t, EncodeOptions& o) { return !(o.videoInput = t).empty(); },
     "--video-in needs a file name"},
    {"--audio-in", [](const std::string& t, EncodeOptions& o) { return !(o.audioInput = t).empty(); },
     "--audio-in needs a file name"},
};

// What is wrong with the options taken together, or an empty string.
std::string checkOptions(const EncodeOptions& o) {
    // These checks wait until the whole command line is read, since options may come in either
    // order: --region can precede the --size it has to fit into.
    if (o.output.empty()) return "give the output file (OUT.mp4)";
    if (!o.video && !o.audio) return "--no-audio and --no-video leave nothing to record";
    // Both readers would draw from the same stream, each taking bytes meant for the other.
    if (o.videoInput == "-" && o.audioInput == "-") return "only one of --video-in and --audio-in can read standard input";
    // The sums are made in 64 bits because X and W may each be near the int limit. With --size
    // 1280x720, the region 800,0,640x360 is refused: 800 + 640 = 1440 is beyond 1280.
    if (o.regionWidth && (o.regionX + static_cast<int64_t>(o.regionWidth) > o.width ||
                          o.regionY + static_cast<int64_t>(o.regionHeight) > o.height))
        return "--region must lie inside the picture (--size " + std::to_string(o.width) + "x" +
               std::to_string(o.height) + ")";
    return extensionProblem(o.output, {".mp4", ".m4v"}, "MP4");
}

// Reads the options into `o`; returns what is wrong with them, or an empty
// string. "--help" comes back as itself.
std::string parseOptions(const std::vector<std::string>& args, EncodeOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help ends the parsing at once, so nothing after it is looked at and checkOptions does
        // not ask for an output file.
        if (a == "--help" || a == "-h") return "--help";
        if (takeManner(a, o.manners)) continue;
        if (a == "--no-audio") {
            o.audio = false;
            continue;
        }
        if (a == "--no-video") {
            o.video = false;
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& candidate : kValueOptions)
            if (a == candidate.name) option = &candidate;
        if (option) {
            // The next argument is taken as the value even when it begins with '-', which is how
            // "--video-in -" reaches standard input. The index moves only after the bounds test
            // has passed.
            if (i + 1 >= args.size() || !option->read(args[++i], o)) return option->problem;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else if (o.output.empty()) {
            // A lone "-" also lands here, and extensionProblem then refuses it with a message of
            // its own.
            o.output = a;
        } else {
            return "one output file only ('" + a + "' is a second)";
        }
    }
    return checkOptions(o);
}

// A raw input file, or standard input for "-".
class RawInput {
public:
    // An empty path leaves the object closed, and read then returns 0. Standard input is borrowed,
    // not owned, so the destructor leaves it open.
    explicit RawInput(const std::string& path) {
        if (path.empty()) return;
        file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
        owned = file && file != stdin;
    }
    ~RawInput() {
        if (owned) std::fclose(file);
    }
    // A copy would close the same FILE a second time in its destructor.
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;
    bool open() const { return file != nullptr; }
    // Reads up to `bytes`; returns how many came.
    size_t read(void* into, size_t bytes) { return file ? std::fread(into, 1, bytes, file) : 0; }

private:
    std::FILE* file = nullptr;
    bool owned = false;
};

// Delivers the pictures one by one, drawn or read from the raw file. It keeps a reference to the
// options, which therefore have to outlive it; in runEncode they are declared first.
class VideoSource {
public:
    explicit VideoSource(const EncodeOptions& o) : options(o), input(o.videoInput) {}
    bool fromFile() const { return !options.videoInput.empty(); }
    bool good() const { return !fromFile() || input.open(); }
    bool next(int index, std::vector<uint8_t>& frame) {
        // The test picture has no end of its own; the frame count in runEncode stops it.
        if (!fromFile()) {
            drawTestFrame(options.width, options.height, index, frame);
            return true;
        }
        // I420 holds a full luma plane and two quarter-size chroma planes: 1280 * 720 * 3 / 2 =
        // 1382400 bytes. A short read means the end of the input, so a cut-off last frame is
        // dropped instead of being recorded with stale bytes.
        frame.resize(static_cast<size_t>(options.width) * options.height * 3 / 2);
        return input.read(frame.data(), frame.size()) == frame.size();
    }

private:
    const EncodeOptions& options;
    RawInput input;
};

// Passes one tightly packed I420 picture to the pipeline without copying it here. For 1280x720 the
// second plane starts at byte 921600 and the third at 1152000. With a region, the plane pointers
// and strides still describe the whole picture, while the widths and heights are the region's: a
// 640x360 region has widths 640, 320, 320 and strides 1280, 640, 640.
int32_t pushFrame(sys_enc_mux_pip_interface* pipeline, const EncodeOptions& o, const std::vector<uint8_t>& frame,
                  int64_t timestampMs) {
    int w = o.width, h = o.height;
    size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    const uint8_t* planes[3] = {frame.data(), frame.data() + luma, frame.data() + luma + chroma};
    int32_t strides[3] = {w, w / 2, w / 2};
    int rw = o.regionWidth ? o.regionWidth : w, rh = o.regionWidth ? o.regionHeight : h;
    int32_t widths[3] = {rw, rw / 2, rw / 2};
    int32_t heights[3] = {rh, rh / 2, rh / 2};
    return pipeline->pushVideoFrame(o.regionX, o.regionY, rw, rh, 0, planes, widths, heights, strides, 0,
                                    timestampMs);
}

// Names the failed call, what its code means and, where the tool knows
// more than the code says, the circumstance.
int failed(PipelineCall call, int32_t code, const std::string& context = "") {
    // The result is the exit code from reportFailure, so callers can return it directly. They
    // release the pipeline beforehand, since nothing here needs it.
    std::string message = std::string(pipelineCallName(call)) + " failed: " + describePipelineCode(call, code);
    if (!context.empty()) message += " (" + context + ")";
    return reportFailure("encode", message);
}

// open reports only that the writer could not be created; the file system
// usually says why.
int openFailed(const std::string& path, int32_t code) {
    // Looks for the most telling cause first: a problem with the path, then a full disk, and only
    // then the bare meaning of the code.
    std::string problem = code == CORVANE_PIP_OPEN_E_NOT_CREATED ? outputFileProblem(path) : std::string();
    if (problem.empty() && folderIsFull(path)) problem = "the disk is full";
    if (problem.empty()) return failed(PipelineCall::open, code, path);
    return reportFailure("encode", "cannot create " + path + ": " + problem);
}

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

// Splits at the first 'x', so "1x2x3" fails because "2x3" is not all digits. Signs and spaces are
// refused as well. `width` may already be set when the height turns out wrong, and `maxSide` has
// to fit an int because the value is cast to one.
bool parseSize(const std::string& text, int& width, int& height, int64_t maxSide) {
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    auto side = [maxSide](const std::string& digits, int& out) {
        // Twelve digits fit a long long with ease, so stoll cannot throw for range; the comparison
        // with `maxSide` sets the real limit.
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        long long value = std::stoll(digits);
        if (value > maxSide) return false;
        out = static_cast<int>(value);
        return true;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

// Works in a fixed order: options, checks on the files, the overwrite question, then open, the
// formats, the pushes and stop. Once the pipeline exists, each way out releases it exactly once
// before returning, and does so after the last call that needs it.
int runEncode(const std::vector<std::string>& args) {
    EncodeOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (usageProblem == "--help") {
        std::printf(kHelp, kMannerHelp);
        return kExitOk;
    }
    if (!usageProblem.empty()) return reportUsageError("encode", usageProblem);

    // Inputs are examined before the overwrite question, so that nobody is asked to give up an old
    // recording for a run that cannot start.
    for (const std::string* input : {&o.videoInput, &o.audioInput}) {
        std::string problem = input->empty() ? std::string() : inputFileProblem(*input);
        if (!problem.empty()) return reportFailure("encode", *input + ": " + problem);
    }
    if (std::string problem = outputFileProblem(o.output, {o.videoInput, o.audioInput}); !problem.empty())
        return reportFailure("encode", "cannot create " + o.output + ": " + problem);
    if (!mayReplace("encode", o.output, o.manners)) return kExitFailed;
    // The inputs are opened before the pipeline is created, so a failure here needs no release and
    // has not opened the output.
    VideoSource video(o);
    RawInput audioFile(o.audioInput);
    if (!video.good()) return reportFailure("encode", o.videoInput + ": cannot be opened");
    if (!o.audioInput.empty() && !audioFile.open()) return reportFailure("encode", o.audioInput + ": cannot be opened");

    sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
    int32_t code = pipeline->open(o.output.c_str());
    if (code != 0) {
        pipeline->release();
        return openFailed(o.output, code);
    }
    // The formats come after open, because the pipeline answers setAudioFormat with a "no file"
    // code before it, and ahead of the first push. A side that is switched off gets no format at
    // all.
    if (o.audio && (code = pipeline->setAudioFormat(o.sampleRate, o.channels)) != 0) {
        pipeline->release();
        return failed(PipelineCall::setAudioFormat, code,
                      std::to_string(o.sampleRate) + " Hz, " + std::to_string(o.channels) + " channels");
    }
    // Without --box the video keeps the size of what is recorded: the region if there is one, else
    // the picture. For --size 1920x1080 --region 0,0,640x360 the box is 640x360.
    int boxW = o.boxWidth ? o.boxWidth : (o.regionWidth ? o.regionWidth : o.width);
    int boxH = o.boxHeight ? o.boxHeight : (o.regionWidth ? o.regionHeight : o.height);
    if (o.video && (code = pipeline->setVideoFormat(boxW, boxH, static_cast<float>(o.fps))) != 0) {
        pipeline->release();
        return failed(PipelineCall::setVideoFormat, code, "box " + sizeText(boxW, boxH));
    }
    if (o.manners.verbose())
        std::fprintf(stderr, "corvane encode: %s: %s%s\n", o.output.c_str(),
                     o.video ? ("video " + sizeText(o.width, o.height) + " at " + std::to_string(o.fps) +
                                " fps into the box " + sizeText(boxW, boxH))
                                   .c_str()
                             : "no video",
                     o.audio ? (", audio " + std::to_string(o.sampleRate) + " Hz " + std::to_string(o.channels) +
                                " channels")
                                   .c_str()
                             : ", no audio");

    // Ctrl-C and SIGTERM end the recording between two pushes.
    std::atomic<bool> interrupted{false};
    // The handler refers to a local variable, so both ways out of the loop replace it with an
    // empty one before this function returns.
    onInterruption([&interrupted] { interrupted = true; });

    // Interleave by time: every frame, then the audio up to that frame's end.
    int64_t totalFrames = o.video ? static_cast<int64_t>(std::llround(o.seconds * o.fps)) : 0;
    // Samples are counted per channel, whatever the channel count: 10 s at 48000 Hz are 480000
    // samples, next to 300 frames at 30 fps.
    int64_t totalSamples = o.audio ? static_cast<int64_t>(std::llround(o.seconds * o.sampleRate)) : 0;
    bool filesDecideLength = video.fromFile() || !o.audioInput.empty();
    if (filesDecideLength) {
        // A side read from a file has no known length and ends when its reads run dry. A generated
        // side keeps the length from --seconds, even beside a file.
        if (video.fromFile()) totalFrames = INT64_MAX;
        if (!o.audioInput.empty()) totalSamples = INT64_MAX;
    }
    ProgressBar progress("encoding", !o.manners.quiet());
    std::vector<uint8_t> frame;
    std::vector<int16_t> pcm;
    int64_t frameIndex = 0, sampleIndex = 0;
    // A side that is switched off starts as done, so the loop can end when the other one is.
    bool videoDone = !o.video, audioDone = !o.audio;
    bool videoFailed = false;
    const int blockSamples = 1024;
    while ((!videoDone || !audioDone) && !interrupted) {
        if (!videoDone) {
            if (frameIndex >= totalFrames || !video.next(static_cast<int>(frameIndex), frame)) {
                videoDone = true;
            } else {
                // Computed from the index, not by adding a rounded step, so rounding errors do not
                // pile up: at 30 fps the frames fall at 0, 33, 67 and 100 ms.
                int64_t ms = static_cast<int64_t>(std::llround(frameIndex * 1000.0 / o.fps));
                if ((code = pushFrame(pipeline, o, frame, ms)) != 0) {
                    videoFailed = true;
                    break;
                }
                // Counted only after a successful push, so on failure the index still names the
                // refused frame and the message can say index + 1.
                ++frameIndex;
            }
        }
        double videoTime = videoDone ? 1e300 : frameIndex / o.fps;
        // Audio goes out in blocks until it reaches the end of the last pushed frame. At 30 fps
        // and 48000 Hz the first frame ends at sample 1600, so blocks starting at 0 and 1024 are
        // pushed and the audio waits at 2048 for the next frame. Once the video is done, the rest
        // of the audio follows without waiting.
        while (!audioDone && (videoDone || sampleIndex / static_cast<double>(o.sampleRate) < videoTime)) {
            int64_t left = totalSamples - sampleIndex;
            // The last block is shorter: 480000 samples make 468 blocks of 1024 and one of 768.
            int count = static_cast<int>(left < blockSamples ? left : blockSamples);
            if (count <= 0) {
                audioDone = true;
                break;
            }
            if (o.audioInput.empty()) {
                makeToneBlock(o.sampleRate, o.channels, sampleIndex, count, pcm);
            } else {
                pcm.resize(static_cast<size_t>(count) * o.channels);
                size_t bytes = audioFile.read(pcm.data(), pcm.size() * sizeof(int16_t));
                // Only whole samples across the channels are kept. For 16-bit stereo a sample
                // takes 4 bytes, so 4095 bytes read give 1023 samples and the odd tail is not
                // pushed. A short block is still recorded; the end shows when a read yields no
                // whole sample.
                count = static_cast<int>(bytes / (sizeof(int16_t) * o.channels));
                if (count <= 0) {
                    audioDone = true;
                    break;
                }
            }
            // The time belongs to the block's first sample, so it is taken before sampleIndex
            // moves on: sample 1024 at 48000 Hz gives 21 ms.
            int64_t ms = sampleIndex * 1000 / o.sampleRate;
            code = pipeline->pushAudioSamples(0, 0, pcm.data(),
                                              static_cast<uint32_t>(count * o.channels * sizeof(int16_t)), ms);
            if (code != 0) break;
            sampleIndex += count;
        }
        // The break after a failed audio push leaves only the inner loop; this one ends the outer
        // loop with the code still set.
        if (code != 0) break;
        // What has been written: each push returns once its data is encoded and written.
        double written = o.video ? frameIndex / o.fps : sampleIndex / static_cast<double>(o.sampleRate);
        // The video leads the display when there is one. The share done means nothing when a file
        // decides the length, so 0 is passed then and only the written time tells the user
        // something.
        double done = o.video ? frameIndex / static_cast<double>(totalFrames)
                              : sampleIndex / static_cast<double>(totalSamples);
        progress.update(filesDecideLength ? 0 : done, written);
    }
    if (code != 0) {
        progress.abandon();
        onInterruption({});
        // Looked at before the release, which removes an unfinished
        // recording's temporary file and so frees the disk again.
        bool full = (code == CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN || code == CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN) &&
                    (folderIsFull(o.output) || folderHasNoRoomFor(o.output, kFragmentRoom));
        pipeline->release();
        if (full) return reportFailure("encode", "cannot write " + o.output + ": the disk is full");
        if (videoFailed) {
            // The same choice as in pushFrame, so the message names the size that was really
            // pushed.
            int rw = o.regionWidth ? o.regionWidth : o.width, rh = o.regionWidth ? o.regionHeight : o.height;
            return failed(PipelineCall::pushVideoFrame, code,
                          "frame " + std::to_string(frameIndex + 1) + ", " + sizeText(rw, rh));
        }
        return failed(PipelineCall::pushAudioSamples, code,
                      "at " + std::to_string(sampleIndex * 1000 / o.sampleRate) + " ms");
    }
    // Reached at the natural end and after an interruption alike: both finish the file through
    // stop.
    onInterruption({});
    int32_t finished = pipeline->stop();
    // The disk is examined between stop and release for the same reason as above: the release may
    // free the very space whose lack made stop fail.
    const bool fullAtStop = finished != 0 && (folderIsFull(o.output) || folderHasNoRoomFor(o.output, kFragmentRoom));
    pipeline->release();
    if (interrupted) progress.abandon();
    else progress.finish();
    if (finished != 0) {
        if (fullAtStop) return reportFailure("encode", "cannot write " + o.output + ": the disk is full");
        return failed(PipelineCall::stop, finished, o.output);
    }
    char summary[96];
    std::snprintf(summary, sizeof summary, "%lld video frames, %.2f s of audio", static_cast<long long>(frameIndex),
                  o.audio ? sampleIndex / static_cast<double>(o.sampleRate) : 0.0);
    // Tested only after stop has succeeded, so a file that could not be finished is reported as a
    // failure and not as a complete recording. An interruption before the first push leaves both
    // counters at 0 and is told as "not written", still with the signal's exit code.
    if (interrupted) {
        std::fprintf(stderr, "corvane encode: %s: stopped; %s\n", interruptionText().c_str(),
                     frameIndex || sampleIndex ? ("wrote " + o.output + " (complete): " + std::string(summary)).c_str()
                                               : (o.output + " was not written").c_str());
        return interruptedExitCode();
    }
    // stop can succeed with nothing pushed, for instance when an input is shorter than one frame;
    // that counts as a failure, not as a recording.
    if (frameIndex == 0 && sampleIndex == 0) return reportFailure("encode", "the input files hold nothing to record");
    if (!o.manners.quiet()) std::fprintf(stderr, "wrote %s: %s\n", o.output.c_str(), summary);
    return kExitOk;
}
