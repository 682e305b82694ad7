// corvane encode: pushes frames and PCM through the encoder-mux pipeline the
// way a host does, from the built-in test media or from raw files.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "corvane/corvane.h"
#include "messages.h"
#include "progress.h"
#include "test_media.h"

namespace {

// Turns the encode command's arguments into one recording: the options are parsed and checked,
// then pictures and PCM are pushed alternately into a pipeline until both sources end. VideoSource
// supplies pictures from a file or the test generator, while the audio is produced inside
// runEncode's loop. EncodeOptions carries the settings through every step, with 0 or an empty
// string meaning "not given" for the box, region and file names. The pipeline is driven in the
// order open, setAudioFormat, setVideoFormat, pushes, stop, release, and every path after its
// creation releases it once.
struct EncodeOptions {
    std::string output;
    int width = 1280, height = 720;
    int boxWidth = 0, boxHeight = 0;  // 0: the picture size
    int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    double fps = 30;
    double seconds = 10;
    int sampleRate = 48000, channels = 2;
    bool video = true, audio = true;
    std::string videoInput, audioInput;
};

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
    "  --video-in FILE     raw I420 frames of --size instead of the test picture\n"
    "  --audio-in FILE     raw 16-bit little-endian PCM instead of the tone\n"
    "exit codes: 0 written, 1 the recording failed, 2 wrong usage\n";

// %n stores how many characters were read and is not counted in sscanf's result, so trailing text
// is caught: "10,20,640x360" gives 4 fields and 13 consumed of 13. Requiring a positive width lets
// the rest of the code take regionWidth == 0 as "no region".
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
    // strtol sets errno on overflow but never clears it, so an older error would reject a good
    // number. Where long has 32 bits an overflowing text comes back as INT32_MAX, which passes the
    // range test; only errno tells it apart.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // An empty text leaves end at the terminator just as a complete number does, hence the
    // separate test. "48000Hz" stops at 'H' and is refused. The output is written only on success.
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > INT32_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// A finite positive number, or false.
bool parsePositiveNumber(const std::string& text, double& out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan" and returns infinity on overflow, so isfinite must hold
    // before the value may scale frame and sample counts.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) return false;
    out = value;
    return true;
}

// parseSize lets 0 through; a picture or box needs both sides above it.
bool parsePositiveSize(const std::string& text, int& width, int& height) {
    return parseSize(text, width, height) && width > 0 && height > 0;
}

// An option that takes a value: how to read the value into the options, and
// what to tell the user when it cannot be read.
struct ValueOption {
    const char* name;
    // Returns false to have the problem text shown. It may already have changed the options by
    // then, which does no harm because parsing ends there.
    bool (*read)(const std::string& text, EncodeOptions& o);
    const char* problem;
};

// Lambdas without captures convert to plain function pointers, so a row holds all that an option
// with a value needs. Options without a value are handled in parseOptions itself. A repeated
// option overwrites the earlier value.
const ValueOption kValueOptions[] = {
    {"--size", [](const std::string& t, EncodeOptions& o) { return parsePositiveSize(t, o.width, o.height); },
     "--size must be WxH with two positive numbers"},
    {"--box", [](const std::string& t, EncodeOptions& o) { return parsePositiveSize(t, o.boxWidth, o.boxHeight); },
     "--box must be WxH with two positive numbers"},
    {"--region", [](const std::string& t, EncodeOptions& o) { return parseRegion(t, o); },
     "--region must be X,Y,WxH (X and Y from 0, W and H positive)"},
    {"--fps", [](const std::string& t, EncodeOptions& o) { return parsePositiveNumber(t, o.fps); },
     "--fps must be a positive number"},
    {"--seconds", [](const std::string& t, EncodeOptions& o) { return parsePositiveNumber(t, o.seconds); },
     "--seconds must be a positive number"},
    {"--audio-rate", [](const std::string& t, EncodeOptions& o) { return parsePositiveInt(t, o.sampleRate); },
     "--audio-rate must be a positive whole number"},
    {"--channels", [](const std::string& t, EncodeOptions& o) { return parsePositiveInt(t, o.channels); },
     "--channels must be a positive whole number"},
    {"--video-in", [](const std::string& t, EncodeOptions& o) { return !(o.videoInput = t).empty(); },
     "--video-in needs a file name"},
    {"--audio-in", [](const std::string& t, EncodeOptions& o) { return !(o.audioInput = t).empty(); },
     "--audio-in needs a file name"},
};

// What is wrong with the options taken together, or an empty string.
std::string checkOptions(const EncodeOptions& o) {
    if (o.output.empty()) return "give the output file (OUT.mp4)";
    if (!o.video && !o.audio) return "--no-audio and --no-video leave nothing to record";
    // Widened to 64 bits because X plus width can exceed int. With a 1280 wide picture, X 1000 and
    // width 280 fit, while width 281 reaches 1281 and is refused. This runs after all arguments
    // are read, so --region may come before --size.
    if (o.regionWidth && (o.regionX + static_cast<int64_t>(o.regionWidth) > o.width ||
                          o.regionY + static_cast<int64_t>(o.regionHeight) > o.height))
        return "--region must lie inside the picture (--size " + std::to_string(o.width) + "x" +
               std::to_string(o.height) + ")";
    return {};
}

// Reads the options into `o`; returns what is wrong with them, or an empty
// string. "--help" comes back as itself.
std::string parseOptions(const std::vector<std::string>& args, EncodeOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return "--help";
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
            // The bounds test must come first, since ++i steps onto the value and makes the loop
            // skip it. The value is taken even if it starts with '-', so "--seconds -5" is
            // reported as a bad --seconds and not as an unknown option.
            if (i + 1 >= args.size() || !option->read(args[++i], o)) return option->problem;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else if (o.output.empty()) {
            o.output = a;
        } else {
            return "one output file only ('" + a + "' is a second)";
        }
    }
    return checkOptions(o);
}

// Hands out I420 pictures one at a time from the raw file or the test generator. It refers to the
// caller's options, which must outlive it.
class VideoSource {
public:
    explicit VideoSource(const EncodeOptions& o) : options(o) {
        if (!o.videoInput.empty()) file.open(o.videoInput, std::ios::binary);
    }
    bool fromFile() const { return !options.videoInput.empty(); }
    bool good() const { return !fromFile() || file.is_open(); }
    // Fills the caller's buffer with the next picture and returns false at the end of the file.
    // The index only matters to the test picture; a file is read strictly in sequence. The
    // generated picture has no end of its own, so the caller limits it by count.
    bool next(int index, std::vector<uint8_t>& frame) {
        if (!fromFile()) {
            drawTestFrame(options.width, options.height, index, frame);
            return true;
        }
        // I420 takes one and a half bytes a pixel: 1280x720 is 1382400 bytes. The cast comes first
        // so that the product is computed in size_t. A final picture that is cut short makes the
        // read fail and is dropped.
        frame.resize(static_cast<size_t>(options.width) * options.height * 3 / 2);
        return static_cast<bool>(file.read(reinterpret_cast<char*>(frame.data()), frame.size()));
    }

private:
    const EncodeOptions& options;
    std::ifstream file;
};

int32_t pushFrame(sys_enc_mux_pip_interface* pipeline, const EncodeOptions& o, const std::vector<uint8_t>& frame,
                  int64_t timestampMs) {
    int w = o.width, h = o.height;
    // The three planes lie back to back: at 1280x720, Y starts at 0, U at 921600 and V at 1152000.
    // The pointers stay at the picture's origin and the strides describe the whole picture even
    // with a region; the region travels as its offset and the reduced widths and heights.
    const uint8_t* planes[3] = {frame.data(), frame.data() + w * h, frame.data() + w * h + (w / 2) * (h / 2)};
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
    std::string message = std::string(pipelineCallName(call)) + " failed: " + describePipelineCode(call, code);
    if (!context.empty()) message += " (" + context + ")";
    return reportFailure("encode", message);
}

// open reports only that the writer could not be created; the file system
// usually says why.
int openFailed(const std::string& path, int32_t code) {
    std::string problem = code == CORVANE_PIP_OPEN_E_NOT_CREATED ? outputFileProblem(path) : std::string();
    if (problem.empty()) return failed(PipelineCall::open, code, path);
    return reportFailure("encode", "cannot create " + path + ": " + problem);
}

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

bool parseSize(const std::string& text, int& width, int& height) {
    int consumed = 0;
    // Trailing text fails the length comparison: "640x480abc" consumes 7 of 10 characters. The
    // outputs may have been written even when the result is false.
    return std::sscanf(text.c_str(), "%dx%d%n", &width, &height, &consumed) == 2 &&
           consumed == static_cast<int>(text.size()) && width >= 0 && height >= 0;
}

int runEncode(const std::vector<std::string>& args) {
    EncodeOptions o;
    std::string usageProblem = parseOptions(args, o);
    if (usageProblem == "--help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (!usageProblem.empty()) return reportUsageError("encode", usageProblem);

    // Both inputs are examined before the pipeline opens the output, so a wrong input name ends
    // the command without reaching the output file.
    for (const std::string* input : {&o.videoInput, &o.audioInput}) {
        std::string problem = input->empty() ? std::string() : inputFileProblem(*input);
        if (!problem.empty()) return reportFailure("encode", *input + ": " + problem);
    }
    VideoSource video(o);
    std::ifstream audioFile;
    if (!o.audioInput.empty()) audioFile.open(o.audioInput, std::ios::binary);
    if (!video.good()) return reportFailure("encode", o.videoInput + ": cannot be opened");
    if (!o.audioInput.empty() && !audioFile.is_open())
        return reportFailure("encode", o.audioInput + ": cannot be opened");

    sys_enc_mux_pip_interface* pipeline = CreateSysEncMuxPipInstance();
    int32_t code = pipeline->open(o.output.c_str());
    if (code != 0) {
        pipeline->release();
        return openFailed(o.output, code);
    }
    // With audio off the call is skipped and code keeps the 0 from open; the video format below
    // works the same way.
    if (o.audio && (code = pipeline->setAudioFormat(o.sampleRate, o.channels)) != 0) {
        pipeline->release();
        return failed(PipelineCall::setAudioFormat, code,
                      std::to_string(o.sampleRate) + " Hz, " + std::to_string(o.channels) + " channels");
    }
    // The box falls back to the region and then to the picture: a 640x360 region of a 1280x720
    // picture gives a 640x360 box.
    int boxW = o.boxWidth ? o.boxWidth : (o.regionWidth ? o.regionWidth : o.width);
    int boxH = o.boxHeight ? o.boxHeight : (o.regionWidth ? o.regionHeight : o.height);
    if (o.video && (code = pipeline->setVideoFormat(boxW, boxH, static_cast<float>(o.fps))) != 0) {
        pipeline->release();
        return failed(PipelineCall::setVideoFormat, code, "box " + sizeText(boxW, boxH));
    }

    // Interleave by time: every frame, then the audio up to that frame's end.
    int64_t totalFrames = o.video ? static_cast<int64_t>(std::llround(o.seconds * o.fps)) : 0;
    // Ten seconds at 48000 Hz make 480000 samples per channel, counted like sampleIndex without
    // regard to the number of channels.
    int64_t totalSamples = o.audio ? static_cast<int64_t>(std::llround(o.seconds * o.sampleRate)) : 0;
    bool filesDecideLength = video.fromFile() || !o.audioInput.empty();
    if (filesDecideLength) {
        // No count limits a file source; it ends when a read no longer yields a whole picture or
        // sample.
        if (video.fromFile()) totalFrames = INT64_MAX;
        if (!o.audioInput.empty()) totalSamples = INT64_MAX;
    }
    ProgressBar progress("encoding");
    std::vector<uint8_t> frame;
    std::vector<int16_t> pcm;
    int64_t frameIndex = 0, sampleIndex = 0;
    bool videoDone = !o.video, audioDone = !o.audio;
    bool videoFailed = false;
    const int blockSamples = 1024;
    while (!videoDone || !audioDone) {
        if (!videoDone) {
            if (frameIndex >= totalFrames || !video.next(static_cast<int>(frameIndex), frame)) {
                videoDone = true;
            } else {
                // Computed from the index each time so that rounding does not add up: at 30 fps
                // the frames fall at 0, 33, 67 and 100 ms.
                int64_t ms = static_cast<int64_t>(std::llround(frameIndex * 1000.0 / o.fps));
                if ((code = pushFrame(pipeline, o, frame, ms)) != 0) {
                    videoFailed = true;
                    break;
                }
                ++frameIndex;
            }
        }
        double videoTime = videoDone ? 1e300 : frameIndex / o.fps;
        // At 30 fps and 48000 Hz the first frame ends at sample 1600, so blocks start at 0 and
        // 1024, and 2048 waits for the next frame. Once the video is done, the remaining audio is
        // pushed in a single run.
        while (!audioDone && (videoDone || sampleIndex / static_cast<double>(o.sampleRate) < videoTime)) {
            int64_t left = totalSamples - sampleIndex;
            int count = static_cast<int>(left < blockSamples ? left : blockSamples);
            if (count <= 0) {
                audioDone = true;
                break;
            }
            if (o.audioInput.empty()) {
                makeToneBlock(o.sampleRate, o.channels, sampleIndex, count, pcm);
            } else {
                pcm.resize(static_cast<size_t>(count) * o.channels);
                audioFile.read(reinterpret_cast<char*>(pcm.data()), pcm.size() * sizeof(int16_t));
                // Keeps only whole samples across all channels: 1002 bytes of stereo make 250, and
                // the odd 2 bytes are dropped. The push below uses this reduced count, and the
                // following read yields 0 and ends the audio.
                count = static_cast<int>(audioFile.gcount() / (sizeof(int16_t) * o.channels));
                if (count <= 0) {
                    audioDone = true;
                    break;
                }
            }
            int64_t ms = sampleIndex * 1000 / o.sampleRate;
            code = pipeline->pushAudioSamples(0, 0, pcm.data(),
                                              static_cast<uint32_t>(count * o.channels * sizeof(int16_t)), ms);
            if (code != 0) break;
            sampleIndex += count;
        }
        // The break after a failed audio push leaves only the inner loop; this one ends the
        // recording.
        if (code != 0) break;
        double done = filesDecideLength ? 0 : (o.video ? frameIndex / static_cast<double>(totalFrames)
                                                       : sampleIndex / static_cast<double>(totalSamples));
        if (!filesDecideLength) progress.update(done);
    }
    if (code != 0) {
        progress.abandon();
        pipeline->release();
        if (videoFailed) {
            int rw = o.regionWidth ? o.regionWidth : o.width, rh = o.regionWidth ? o.regionHeight : o.height;
            // frameIndex has not been advanced past the failed frame, so adding 1 gives its number
            // counted from 1.
            return failed(PipelineCall::pushVideoFrame, code,
                          "frame " + std::to_string(frameIndex + 1) + ", " + sizeText(rw, rh));
        }
        return failed(PipelineCall::pushAudioSamples, code,
                      "at " + std::to_string(sampleIndex * 1000 / o.sampleRate) + " ms");
    }
    // The result is kept in a variable because the pipeline is released before it is reported.
    int32_t finished = pipeline->stop();
    pipeline->release();
    progress.finish();
    if (finished != 0) return failed(PipelineCall::stop, finished, o.output);
    // Reached when the inputs are shorter than one picture or one sample, even though stop
    // succeeded.
    if (frameIndex == 0 && sampleIndex == 0) return reportFailure("encode", "the input files hold nothing to record");
    std::fprintf(stderr, "wrote %s: %lld video frames, %.2f s of audio\n", o.output.c_str(),
                 static_cast<long long>(frameIndex), o.audio ? sampleIndex / static_cast<double>(o.sampleRate) : 0.0);
    return kExitOk;
}
