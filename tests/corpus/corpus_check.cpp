// corpus_check SERVICE SOURCE: one row of the differential corpus test.
// SERVICE is thumbnail, transcode, play or play-window; SOURCE a media file,
// or "generated:NAME" for an encoding made here at test time. The service
// runs through the public interface in corpus_driver (a child process) and
// is judged against what FFmpeg makes of the same file. Every figure is
// printed; a row listed in known_failures.txt that fails is reported as a
// KNOWN FAILURE and exits with 77, which ctest counts as skipped.
//
// corpus_check folder DIR: the note printed when there is no corpus.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/colour_judge.h"
#include "common/test_support.h"
#include "pictures.h"
#include "references.h"

namespace {

using corpus::MediaFacts;
using corpus::MediaFile;
using testsupport::run;
using testsupport::shellQuote;
using Values = std::map<std::string, std::string>;

constexpr int kSkipped = 77;
constexpr unsigned kEndOfStream = 0xC00D3E84, kNotInitialized = 0xC00D36B6;

std::string format(const char* pattern, ...) {
    char text[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The checks of one row, printed as they are made.
class Verdict {
public:
    void figure(const std::string& text) { std::printf("    %s\n", text.c_str()); }
    bool require(bool ok, const std::string& what) {
        std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        if (!ok) faults.push_back(what);
        return ok;
    }
    bool passed() const { return faults.empty(); }
    void skip() { skipped = true; }
    // A sanitizer's finding fails the row whatever the list of known failures says.
    void sanitizerFound(const std::string& line) {
        require(false, "sanitizer: " + line);
        sanitizer = true;
    }
    bool sanitizerFound() const { return sanitizer; }
    bool wasSkipped() const { return skipped; }

private:
    std::vector<std::string> faults;
    bool skipped = false;
    bool sanitizer = false;
};

// "row  reason" lines; # starts a comment.
std::map<std::string, std::string> readRowList(const std::string& path) {
    std::map<std::string, std::string> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string row, rest;
        words >> row;
        std::getline(words >> std::ws, rest);
        if (!row.empty()) rows[row] = rest;
    }
    return rows;
}

// Scaler tolerances: "row  reason". Where two good scalers legitimately
// disagree pixel by pixel (a pattern at the finest detail a picture holds),
// that row's full-size moments are compared after averaging 8x8 blocks.
bool comparedAveraged(const std::string& row) {
    auto rows = readRowList(CORVANE_CORPUS_LISTS "/tolerances.txt");
    auto found = rows.find(row);
    if (found == rows.end()) return false;
    std::printf("    tolerance: moments compared averaged over 8x8 blocks: %s\n", found->second.c_str());
    return true;
}

Values parseValues(const std::string& text) {
    Values values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && line.find(' ') > eq) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

struct DriverRun {
    Values values;
    int exitCode = -1;
    size_t libraryLogLines = 0;  // FFmpeg's own log lines on the host's standard error
    std::string firstLogLine;
    std::string sanitizerReport;  // the first line of a sanitizer's report, if any
    std::string trouble() const {
        if (exitCode == 0) return "";
        if (exitCode == 124 || exitCode == 137) return "(it did not finish in time)";
        if (exitCode > 128) return format("(it crashed with signal %d)", exitCode - 128);
        return format("(it ended with exit code %d)", exitCode);
    }
};

// An FFmpeg log line: "[h264 @ 0x55d91a1c6680] no frame!".
bool isFfmpegLogLine(const std::string& line) {
    size_t at = line.find(" @ 0x");
    return !line.empty() && line[0] == '[' && at != std::string::npos && line.find(']', at) != std::string::npos;
}

DriverRun runDriver(const std::string& environmentPrefix, const std::string& arguments, double timeoutSeconds) {
    testsupport::ScratchDir scratch("corpus-driver");
    std::string errors = scratch.file("stderr.txt");
    std::string driver = environment("CORVANE_CORPUS_DRIVER", CORVANE_CORPUS_DRIVER_DEFAULT);
    std::string command = environmentPrefix + " timeout -k 10 " + std::to_string(static_cast<int>(timeoutSeconds)) + " " +
                          shellQuote(driver) + " " + arguments + " 2>" + shellQuote(errors);
    testsupport::CommandResult result = run(command);
    DriverRun driven;
    driven.values = parseValues(result.output);
    driven.exitCode = result.exitCode;
    std::ifstream in(errors);
    std::string line;
    for (size_t shown = 0; std::getline(in, line);) {
        bool sanitizer = line.find("ERROR: AddressSanitizer") != std::string::npos ||
                         line.find("ERROR: LeakSanitizer") != std::string::npos ||
                         line.find("runtime error:") != std::string::npos ||
                         line.find("WARNING: ThreadSanitizer") != std::string::npos;
        if (sanitizer && driven.sanitizerReport.empty()) driven.sanitizerReport = line;
        if (shown++ < 20 || sanitizer) std::fprintf(stderr, "driver: %s\n", line.c_str());
        if (!isFfmpegLogLine(line)) continue;
        if (driven.libraryLogLines++ == 0) driven.firstLogLine = line;
    }
    return driven;
}

// What every run of the driver must show: it ended by itself, and the
// decoders' own log lines stayed inside the library.
void requireCleanRun(const DriverRun& driven, const std::string& label, Verdict& verdict) {
    if (!driven.sanitizerReport.empty()) verdict.sanitizerFound(label + driven.sanitizerReport);
    verdict.require(driven.trouble().empty(), label + "the driver ran to its end " + driven.trouble());
    verdict.require(driven.libraryLogLines == 0,
                    label + format("no FFmpeg log line reaches standard error (%zu%s%s)", driven.libraryLogLines,
                                   driven.libraryLogLines ? ", the first: " : "", driven.firstLogLine.c_str()));
}

unsigned resultOf(const DriverRun& driven, const char* key = "result") {
    auto found = driven.values.find(key);
    return found == driven.values.end() ? 0xFFFFFFFFu : static_cast<unsigned>(std::strtoul(found->second.c_str(), nullptr, 16));
}

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The library's rule for fitting a picture into a box (0: no limit),
// sides swapped for a quarter turn; never enlarges.
Size fitToBox(bool quarterTurn, Size source, Size box) {
    int w = quarterTurn ? source.height : source.width, h = quarterTurn ? source.width : source.height;
    int bw = box.width == 0 || box.width > w ? w : box.width;
    int bh = box.height == 0 || box.height > h ? h : box.height;
    if (static_cast<double>(w) / bw > static_cast<double>(h) / bh) return {bw, bw * h / w};
    return {bh * w / h, bh};
}

// The visible picture corrected for its pixel aspect: one side shrinks.
Size displaySize(const MediaFacts& f) {
    Size size{f.width, f.height};
    if (f.sarNum > f.sarDen) size.height = f.height * f.sarDen / f.sarNum;
    else if (f.sarNum < f.sarDen) size.width = f.width * f.sarNum / f.sarDen;
    return size;
}

Size pictureSize(const std::string& file) {
    Size size;
    std::string text = run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                           shellQuote(file))
                           .output;
    std::sscanf(text.c_str(), "%d,%d", &size.width, &size.height);
    return size;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// ---- colour of HDR sources ---------------------------------------------------------

// The colours of `shown` against ffmpeg's SDR rendition `reference`, both
// at `size`: saturation relative to brightness and luma within 0.8-1.25 and
// 0.5-1.5 of the rendition's, mean hue within 6 degrees.
void judgeColours(const std::string& label, const std::string& reference, const std::string& shown, Size size,
                  Verdict& verdict) {
    const colourjudge::Figures figures = colourjudge::compare(colourjudge::decodeRgb(reference, size.width, size.height),
                                                              colourjudge::decodeRgb(shown, size.width, size.height));
    std::ostringstream text;
    text << label << "colours against ffmpeg's tone-mapped rendition: " << figures;
    verdict.require(colourjudge::keepsColours(figures), text.str());
}

// ---- thumbnail -------------------------------------------------------------------

void judgeThumbnail(MediaFile& media, Verdict& verdict) {
    testsupport::ScratchDir scratch("corpus-thumb");
    const MediaFacts& f = media.facts();
    const Size boxes[] = {{0, 0}, {320, 180}};
    if (!f.hasVideo) {
        for (Size box : boxes) {
            std::string jpeg = scratch.file(format("%dx%d.jpg", box.width, box.height));
            DriverRun driven = runDriver("", format("thumbnail %s %s %d %d", shellQuote(media.path()).c_str(),
                                                    shellQuote(jpeg).c_str(), box.width, box.height),
                                         120);
            unsigned hr = resultOf(driven);
            verdict.require(driven.trouble().empty(), "the driver ran " + driven.trouble());
            verdict.require(static_cast<int>(hr) < 0 && hr != kEndOfStream && hr != kNotInitialized,
                            format("box %dx%d: a file without video is refused as one (0x%08X)", box.width, box.height, hr));
            verdict.require(!exists(jpeg), "no JPEG is written");
        }
        return;
    }
    std::string reference = media.thumbnailReference();
    if (!verdict.require(!reference.empty(), "ffmpeg gives the frame at the thumbnail moment")) return;
    const bool hdr = corpus::taggedHdr(media.path(), f.videoIndex);
    std::string toneMapped;
    if (hdr) {
        toneMapped = media.toneMappedThumbnailReference();
        if (!verdict.require(!toneMapped.empty(), "ffmpeg renders the HDR frame at the thumbnail moment as SDR")) return;
    }
    Size shown = pictureSize(reference);
    bool turned = f.width != f.height ? shown.width == f.height && shown.height == f.width && shown.width != shown.height
                                      : f.quarterTurn;
    Size display = displaySize(f);
    verdict.figure(format("source %dx%d sar %d:%d display %dx%d, ffmpeg shows %dx%d, moment %.3f s", f.width, f.height,
                          f.sarNum, f.sarDen, display.width, display.height, shown.width, shown.height,
                          f.thumbnailMoment));
    for (Size box : boxes) {
        Size expected = fitToBox(turned, display, box);
        std::string jpeg = scratch.file(format("%dx%d.jpg", box.width, box.height));
        DriverRun driven = runDriver("", format("thumbnail %s %s %d %d", shellQuote(media.path()).c_str(),
                                                shellQuote(jpeg).c_str(), box.width, box.height),
                                     120);
        std::string label = format("box %dx%d: ", box.width, box.height);
        requireCleanRun(driven, label, verdict);
        if (!verdict.require(resultOf(driven) == 0 && exists(jpeg), label + format("thumbnail made (0x%08X)", resultOf(driven))))
            continue;
        Size made = pictureSize(jpeg);
        verdict.require(made == expected, label + format("size %dx%d, the rules give %dx%d", made.width, made.height,
                                                         expected.width, expected.height));
        // Both sides brought to the size the rules give (a thumbnail of the
        // wrong size is still scored, for the figure) and compared as seen.
        std::string fit = format("scale=%d:%d:flags=%s,setsar=1,", expected.width, expected.height,
                                 corpus::scalerFlags().c_str()) +
                          corpus::greyFilter();
        double score = testsupport::psnr(jpeg, reference, fit, fit);
        if (hdr) {
            // ffmpeg's plain reading keeps the HDR numbers; the thumbnail is
            // judged by the colours of ffmpeg's SDR rendition instead.
            verdict.figure(label + format("%.1f dB against ffmpeg's frame read without tone mapping", score));
            judgeColours(label, toneMapped, jpeg, expected, verdict);
            continue;
        }
        verdict.require(score >= 30, label + format("%.1f dB against ffmpeg's frame (30 needed)", score));
    }
}

// ---- transcode -------------------------------------------------------------------

struct OutputStreams {
    int video = 0, audio = 0;
    std::string videoCodec, profile, frameRate, audioCodec;
    Size size;
    int sampleRate = 0, channels = 0;
};

OutputStreams probeOutput(const std::string& file) {
    OutputStreams out;
    std::string text = run("ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height,r_frame_rate,"
                           "sample_rate,channels -of compact=p=0:nk=0 " +
                           shellQuote(file))
                           .output;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Values v;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            size_t eq = part.find('=');
            if (eq != std::string::npos) v[part.substr(0, eq)] = part.substr(eq + 1);
        }
        if (v["codec_type"] == "video" && out.video++ == 0) {
            out.videoCodec = v["codec_name"];
            out.profile = v["profile"];
            out.frameRate = v["r_frame_rate"];
            out.size = {std::atoi(v["width"].c_str()), std::atoi(v["height"].c_str())};
        }
        if (v["codec_type"] == "audio" && out.audio++ == 0) {
            out.audioCodec = v["codec_name"];
            out.sampleRate = std::atoi(v["sample_rate"].c_str());
            out.channels = std::atoi(v["channels"].c_str());
        }
    }
    return out;
}

constexpr double kMomentDb = 28;
// How far below ffmpeg's own encode a moment may score where that encode
// itself stays under kMomentDb: two runs of the same encoder at the same
// settings differ by some tenths of a dB (threads, frame types).
constexpr double kOwnEncodeMarginDb = 1;

// A moment needs kMomentDb, unless ffmpeg's own encode of the same pictures
// at the transcoder's settings cannot reach that either (a picture too busy
// for the bit rate): then what that encode keeps, less the margin. Both are
// encodes of one reference, so the bar compares like with like.
double momentBar(MediaFile& media, size_t moment, const corpus::Picture& expected, double score, Verdict& verdict) {
    if (score >= kMomentDb) return kMomentDb;
    const std::vector<corpus::Picture>& own = media.ownEncodeMoments();
    if (moment >= own.size()) return kMomentDb;
    double ownScore = corpus::psnr(expected, own[moment]);
    verdict.figure(format("ffmpeg's own encode at the transcoder's settings: %.2f dB there", ownScore));
    return std::min(kMomentDb, ownScore - kOwnEncodeMarginDb);
}

// Which source picture each output frame shows, against the source picture
// nearest its time (the reference is the source's own clock, not ffmpeg's
// -r conversion, whose pictures drift up to a frame from their sound, nor
// its fps filter, which shows a 60 fps source's picture after each frame's
// time); the frame count is the fps filter's, give or take the last frame.
void judgeFrameChoice(const corpus::TranscodeReference& reference, const corpus::PictureSequence& made,
                      const std::vector<double>& times, bool hdr, Verdict& verdict) {
    // The source pictures are ffmpeg's reading without tone mapping: against
    // an HDR source's tone-mapped output the choice is a figure.
    auto require = [&](bool ok, const std::string& what) {
        if (!hdr) return verdict.require(ok, what);
        verdict.figure(what + " (against ffmpeg's reading without tone mapping)");
        return ok;
    };
    const long long frames = static_cast<long long>(made.small.size()), steady = static_cast<long long>(reference.small.size());
    verdict.require(std::llabs(frames - steady) <= 1,
                    format("%lld frames, ffmpeg's fps filter makes %lld of the source (within 1)", frames, steady));
    if (!verdict.require(times.size() == made.small.size(), format("a time for each output frame (%zu of %zu)",
                                                                   times.size(), made.small.size())))
        return;
    corpus::FrameChoice choice = corpus::judgeFrameChoice(reference.source, {made.small, times});
    verdict.figure(format("frame choice: %zu output frames, %zu show the source picture of their time, %zu ambiguous "
                          "(near-identical pictures), %zu match no source picture; %zu source pictures",
                          choice.outputs, choice.agreeing, choice.ambiguous, choice.unmatched,
                          reference.source.pictures.size()));
    std::string first;
    for (const corpus::FrameChoiceMismatch& m : choice.firstMismatches) {
        first += format("%s output %zu (%.3f s) shows source %zu, by time %zu", first.empty() ? "" : ";", m.output,
                        m.seconds, m.shown, m.expectedFirst);
        if (m.expectedLast != m.expectedFirst) first += format("-%zu", m.expectedLast);
    }
    require(choice.mismatched == 0, format("%zu output frames show another source picture than that of their "
                                           "time%s%s",
                                           choice.mismatched, first.empty() ? "" : ", the first:", first.c_str()));
    require(choice.unmatched * 10 <= choice.outputs,
            format("%zu of %zu output frames match no source picture near their time (10%% allowed)",
                   choice.unmatched, choice.outputs));
}

void judgeOutputPictures(const std::string& row, MediaFile& media, const corpus::TranscodeReference& reference,
                         const std::string& output, bool hdr, Verdict& verdict) {
    // ffmpeg's references read an HDR source without tone mapping: against
    // them its pictures are figures, and their colours are judged apart.
    auto check = [&](bool ok, const std::string& what) {
        if (!hdr) return verdict.require(ok, what);
        verdict.figure(what + " (against ffmpeg's reading without tone mapping)");
        return ok;
    };
    std::vector<int64_t> wanted;
    for (const corpus::KeptPicture& kept : reference.moments) wanted.push_back(kept.index);
    testsupport::ScratchDir scratch("corpus-output");
    const std::string log = scratch.file("showinfo.log");
    corpus::PictureSequence made;
    // The output's times as written (-copyts): the transcode's own clock.
    // ffmpeg would otherwise start them at the earliest stream, which for
    // sound that starts a few milliseconds in (the coder's priming) moves
    // every picture that much from its source time.
    corpus::readGreyFrames("ffmpeg -nostdin -hide_banner -nostats -v info -copyts -i " + shellQuote(output) +
                               " -map 0:v:0 -vf " +
                               shellQuote("scale=1280:720:flags=" + corpus::scalerFlags() + "," + corpus::greyFilter() +
                                          ",showinfo") +
                               " -fps_mode passthrough -f rawvideo - 2>" + shellQuote(log),
                           made, wanted);
    judgeFrameChoice(reference, made, corpus::readShowinfoTimes(log), hdr, verdict);
    if (reference.moments.empty()) return;
    // Three moments: the kept reference frames nearest to 20%, 50% and 80%.
    bool blockwise = comparedAveraged(row);
    int64_t previous = -1;
    for (double share : {0.2, 0.5, 0.8}) {
        double target = share * static_cast<double>(reference.small.size());
        size_t nearest = 0;
        for (size_t k = 0; k < reference.moments.size(); ++k)
            if (std::fabs(reference.moments[k].index - target) < std::fabs(reference.moments[nearest].index - target))
                nearest = k;
        const corpus::KeptPicture* moment = &reference.moments[nearest];
        if (moment->index == previous) continue;  // a short video has fewer than three
        previous = moment->index;
        auto shown = std::find_if(made.kept.begin(), made.kept.end(),
                                  [&](const corpus::KeptPicture& p) { return p.index == moment->index; });
        double score = shown == made.kept.end() ? 0
                       : blockwise ? corpus::psnr(corpus::averaged(moment->full), corpus::averaged(shown->full))
                                   : corpus::psnr(moment->full, shown->full);
        double bar = blockwise ? kMomentDb : momentBar(media, nearest, moment->full, score, verdict);
        check(score >= bar, format("frame %lld (%.2f s): %.1f dB against ffmpeg's scale and pad (%.1f needed)",
                                             static_cast<long long>(moment->index), moment->index * 1001.0 / 30000,
                                             score, bar));
    }
}

// An HDR source's transcode at its middle, against ffmpeg's SDR rendition
// of the source at the same moment fitted as the transcoder fits it.
void judgeTranscodeColours(MediaFile& media, const std::string& output, const testsupport::ScratchDir& scratch,
                           Verdict& verdict) {
    const double middle = std::strtod(testsupport::probeFormat(output, "duration").c_str(), nullptr) / 2;
    const std::string at = format("-ss %.3f ", middle);
    const std::string rendition = scratch.file("tone-mapped.png"), shown = scratch.file("shown.png");
    const bool made =
        run("ffmpeg -nostdin -v error -y " + at + "-i " + shellQuote(media.path()) + " -map 0:" +
            std::to_string(media.facts().videoIndex) + " -vf " +
            shellQuote(corpus::colourFilter(media.facts()) + corpus::toneMapFilter() + corpus::fitFilter()) +
            " -frames:v 1 " + shellQuote(rendition))
                .exitCode == 0 &&
        run("ffmpeg -nostdin -v error -y " + at + "-i " + shellQuote(output) + " -frames:v 1 " + shellQuote(shown))
                .exitCode == 0;
    if (!verdict.require(made, format("ffmpeg renders the source and reads the output at %.2f s", middle))) return;
    judgeColours(format("%.2f s: ", middle), rendition, shown, Size{1280, 720}, verdict);
}

void judgeTranscode(const std::string& row, MediaFile& media, Verdict& verdict) {
    testsupport::ScratchDir scratch("corpus-transcode");
    const MediaFacts& f = media.facts();
    const corpus::TranscodeReference& reference = media.transcodeReference();
    verdict.figure(format("ffmpeg: %s, its conversion lasts %.3f s, %zu frames at 30000/1001; sound %.3f s",
                          reference.decodable ? "decodes the file" : "does not decode the file",
                          reference.convertedSeconds, reference.small.size(), f.soundSeconds));
    std::string output = scratch.file("out.mp4");
    DriverRun driven = runDriver("", "transcode " + shellQuote(media.path()) + " " + shellQuote(output),
                                 std::max(300.0, 20 * reference.convertedSeconds));
    requireCleanRun(driven, "", verdict);
    unsigned result = resultOf(driven);
    if (!reference.decodable) {
        verdict.figure(format("result 0x%08X (not judged: ffmpeg does not decode the file)", result));
        return;
    }
    if (!verdict.require(result == 0, format("result 0x%08X (createMediaSource 0x%08X), 0 expected", result,
                                             resultOf(driven, "createMediaSource"))))
        return;
    OutputStreams out = probeOutput(output);
    if (f.hasVideo) {
        verdict.require(out.video == 1 && out.videoCodec == "h264" && out.profile == "High" &&
                            out.size == Size{1280, 720} && out.frameRate == "30000/1001",
                        format("%d video stream(s): %s %s %dx%d at %s; one h264 High 1280x720 at 30000/1001 expected",
                               out.video, out.videoCodec.c_str(), out.profile.c_str(), out.size.width, out.size.height,
                               out.frameRate.c_str()));
    } else {
        verdict.require(out.video == 0, format("%d video stream(s) for a source without video", out.video));
    }
    if (f.soundSeconds > 0) {
        verdict.require(out.audio == 1 && out.audioCodec == "aac" && out.sampleRate == 44100 && out.channels == 2,
                        format("%d audio stream(s): %s %d Hz %d ch; one aac 44100 Hz stereo expected", out.audio,
                               out.audioCodec.c_str(), out.sampleRate, out.channels));
    } else {
        verdict.require(out.audio == 0, format("%d audio stream(s) for a source without sound", out.audio));
    }
    std::string complaints = run("ffmpeg -nostdin -v error -i " + shellQuote(output) + " -f null - 2>&1").output;
    verdict.require(complaints.empty(), "ffmpeg decodes the output without a word" +
                                            (complaints.empty() ? "" : ": " + complaints.substr(0, complaints.find('\n'))));
    double seconds = std::strtod(testsupport::probeFormat(output, "duration").c_str(), nullptr);
    double tolerance = std::max(0.2, f.frameRate > 0 ? 2 / f.frameRate : 0.0);
    verdict.require(std::fabs(seconds - reference.convertedSeconds) <= tolerance,
                    format("lasts %.3f s, ffmpeg's conversion %.3f s (within %.3f s)", seconds,
                           reference.convertedSeconds, tolerance));
    const bool hdr = f.hasVideo && corpus::taggedHdr(media.path(), f.videoIndex);
    if (f.hasVideo && out.video == 1) judgeOutputPictures(row, media, reference, output, hdr, verdict);
    if (hdr && out.video == 1) judgeTranscodeColours(media, output, scratch, verdict);
}

// ---- play ------------------------------------------------------------------------

constexpr int kWindowWidth = 640, kWindowHeight = 360;
// One refresh of the display the picture is judged on.
constexpr double kRefreshSeconds = 1.0 / 60;

// The window's pictures the driver captured while playing, each with the
// player's position read before and after it (corpus_driver --capture),
// brought to the small grey pictures the source's are compared as.
bool readCaptures(const std::string& file, const std::string& scratchFile, std::vector<corpus::Picture>& pictures,
                  std::vector<corpus::ShownAt>& when) {
    std::ifstream in(file, std::ios::binary);
    std::ofstream rgb(scratchFile, std::ios::binary);
    std::vector<char> pixels(static_cast<size_t>(kWindowWidth) * kWindowHeight * 3);
    double before = 0, after = 0;
    while (in.read(reinterpret_cast<char*>(&before), sizeof before) && in.read(reinterpret_cast<char*>(&after), sizeof after) &&
           in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) {
        rgb.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        when.push_back({(before + after) / 2, before - kRefreshSeconds, after + kRefreshSeconds});
    }
    rgb.close();
    if (when.empty()) return false;
    std::string grey = scratchFile + ".grey";
    std::string filters = format("scale=%d:%d:flags=bicubic+%s,", corpus::kFullWidth, corpus::kFullHeight,
                                 corpus::scalerFlags().c_str()) +
                          corpus::greyFilter() + format(",scale=%d:%d:flags=area", corpus::kSmallWidth, corpus::kSmallHeight);
    if (run(format("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s %dx%d -i %s -vf %s -f rawvideo -pix_fmt gray %s",
                   kWindowWidth, kWindowHeight, shellQuote(scratchFile).c_str(), shellQuote(filters).c_str(),
                   shellQuote(grey).c_str()))
            .exitCode != 0)
        return false;
    return corpus::loadPictures(grey, static_cast<size_t>(corpus::kSmallWidth) * corpus::kSmallHeight, pictures) &&
           pictures.size() == when.size();
}

// The picture in the window at each moment against the source's picture at
// the player's position then, within a display refresh either side.
void judgeWindowPictures(MediaFile& media, const std::string& captures, const std::string& scratchFile,
                         Verdict& verdict) {
    std::vector<corpus::Picture> pictures;
    std::vector<corpus::ShownAt> when;
    const bool read = readCaptures(captures, scratchFile, pictures, when);
    if (!verdict.require(read, format("the window's pictures were captured while it played (%zu)", when.size()))) return;
    corpus::FrameChoice choice = corpus::judgeShown(media.transcodeReference().source, pictures, when);
    verdict.figure(format("window: %zu pictures captured, %zu show the source picture at the player's position, %zu "
                          "ambiguous, %zu match no source picture, %zu before the first picture is due",
                          choice.outputs, choice.agreeing, choice.ambiguous, choice.unmatched, choice.beforeFirst));
    std::string first;
    for (const corpus::FrameChoiceMismatch& m : choice.firstMismatches)
        first += format("%s at %.3f s shows source %zu, by time %zu-%zu", first.empty() ? "" : ";", m.seconds, m.shown,
                        m.expectedFirst, m.expectedLast);
    // A capture may catch a picture the player drew late because the
    // machine was busy: a few are let pass, a lag or lead of its clock is not.
    verdict.require(choice.mismatched * 10 <= choice.outputs,
                    format("%zu of %zu window pictures show another source picture than that at the position (within "
                           "%.0f ms; 10%% allowed)%s%s",
                           choice.mismatched, choice.outputs, 1000 * kRefreshSeconds, first.empty() ? "" : ", the first:",
                           first.c_str()));
    // A picture drawn more than the candidates' reach after its time matches
    // none: a busy machine makes a few such, a player whose clock runs away
    // makes most of them such.
    verdict.require(choice.unmatched * 4 <= choice.outputs - choice.beforeFirst,
                    format("%zu of %zu window pictures match no source picture near the position (25%% allowed)",
                           choice.unmatched, choice.outputs - choice.beforeFirst));
}

void judgePlay(MediaFile& media, bool inWindow, bool judgePictures, Verdict& verdict) {
    testsupport::ScratchDir scratch("corpus-play");
    const MediaFacts& f = media.facts();
    bool sound = f.soundSeconds > 0;
    double expected = sound ? f.soundSeconds : media.transcodeReference().convertedSeconds;
    // Sound plays by the audio device's clock, so without a window the disk
    // driver may take it faster than real time (the player's clock follows
    // it). Into a window the pictures must be drawn in time, and a device
    // that runs ahead of them hears the gaps as silence: real time there.
    // Pictures alone run on the system clock, long ones at twice the speed
    // (the player's top rate).
    double rate = !sound && expected > 20 ? 2.0 : 1.0;
    std::string soundFile = scratch.file("sound.raw");
    std::string env = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shellQuote(soundFile) +
                      (sound && !inWindow ? " SDL_DISKAUDIODELAY=" + environment("CORVANE_CORPUS_AUDIO_DELAY", "5") : "");
    // Playback takes its own time, not the machine's: the rows that would
    // play longer than the limit (CORVANE_CORPUS_PLAY_LIMIT seconds, 0: no
    // limit) are left to a run that sets it.
    double limit = std::strtod(environment("CORVANE_CORPUS_PLAY_LIMIT", "30").c_str(), nullptr);
    double wallSeconds = sound && !inWindow ? expected / 4 : expected / rate;
    if (limit > 0 && wallSeconds > limit) {
        std::printf("NOTE: playback would take about %.0f s, more than CORVANE_CORPUS_PLAY_LIMIT=%.0f: row skipped "
                    "(CORVANE_CORPUS_PLAY_LIMIT=0 plays it)\n",
                    wallSeconds, limit);
        verdict.skip();
        return;
    }
    double timeout = expected / rate + 30;
    const bool capture = inWindow && judgePictures && f.hasVideo && rate == 1.0;
    const std::string captures = scratch.file("window.captures");
    DriverRun driven = runDriver(env, format("play %s%s --rate %.2f --timeout %.0f%s", shellQuote(media.path()).c_str(),
                                             inWindow ? " --window" : "", rate, timeout,
                                             capture ? (" --capture " + shellQuote(captures)).c_str() : ""),
                                 timeout + 30);
    requireCleanRun(driven, "", verdict);
    Values& v = driven.values;
    verdict.figure(format("open %s, played %s s at rate %.1f, position %s, duration %s s", v["open"].c_str(),
                          v["played"].c_str(), rate, v["position"].c_str(), v["duration"].c_str()));
    verdict.require(v["open"] == "0", "the player opens the file (open " + v["open"] + ")");
    verdict.require(v["ended"] == "1", "playback ends by itself");
    verdict.require(v["errors"] == "0", "no error event (" + v["errors"] + ")");
    if (sound) {
        struct stat info {};
        stat(soundFile.c_str(), &info);
        int channels = std::clamp(f.audioChannels, 1, 2);
        double heard = static_cast<double>(info.st_size) / (2.0 * channels * f.audioRate);
        // The device plays from the start of the file's timeline, so sound
        // that starts after the pictures is heard after as much silence.
        std::string soundStart = testsupport::probeStream(media.path(), std::to_string(f.audioIndex), "start_time");
        std::string fileStart = testsupport::probeFormat(media.path(), "start_time");
        double leadIn = std::max(0.0, std::strtod(soundStart.c_str(), nullptr) - std::strtod(fileStart.c_str(), nullptr));
        if (leadIn < 0.35) leadIn = 0;  // within the tolerance: the row judges as it always has
        verdict.require(std::fabs(heard - leadIn - f.soundSeconds) <= 0.35,
                        format("sound lasts %.3f s, the source's %.3f s after %.3f s of lead-in (within 0.35 s)", heard,
                               f.soundSeconds, leadIn));
    } else {
        double played = std::strtod(v["played"].c_str(), nullptr) * rate;
        verdict.require(std::fabs(played - expected) <= 0.6,
                        format("plays %.3f s of the source's %.3f s (within 0.6 s)", played, expected));
    }
    if (capture && v["open"] == "0") judgeWindowPictures(media, captures, scratch.file("window.rgb"), verdict);
}

int report(const std::string& row, const Verdict& verdict) {
    auto known = readRowList(CORVANE_CORPUS_LISTS "/known_failures.txt");
    auto listed = known.find(row);
    if (verdict.wasSkipped() && verdict.passed()) return kSkipped;
    if (verdict.passed()) {
        if (listed == known.end()) {
            std::printf("PASS %s\n", row.c_str());
            return 0;
        }
        std::printf("PASS %s, but it is listed in known_failures.txt: remove it there\n", row.c_str());
        return std::getenv("CORVANE_CORPUS_STRICT") ? 1 : 0;
    }
    if (listed != known.end() && !std::getenv("CORVANE_CORPUS_STRICT") && !verdict.sanitizerFound()) {
        std::printf("KNOWN FAILURE: %s: %s\n", row.c_str(), listed->second.c_str());
        return kSkipped;
    }
    std::printf("FAILED %s\n", row.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "folder") {
        std::printf("NOTE: no media corpus at %s (set CORVANE_CORPUS=DIR and configure again): corpus rows skipped\n",
                    argv[2]);
        return kSkipped;
    }
    // --long: a row too costly for the everyday run (label long-media); it
    // runs when CORVANE_CORPUS_LONG=1.
    bool isLong = argc == 4 && std::string(argv[3]) == "--long";
    if (argc != 3 && !isLong) {
        std::fprintf(stderr, "usage: corpus_check thumbnail|transcode|play|play-window SOURCE|generated:NAME [--long]\n");
        return 2;
    }
    if (isLong && environment("CORVANE_CORPUS_LONG", "") != "1") {
        std::printf("NOTE: %s %s is a long-media row: skipped (CORVANE_CORPUS_LONG=1 ctest -L long-media runs it)\n",
                    argv[1], argv[2]);
        return kSkipped;
    }
    std::string service = argv[1], source = argv[2];
    std::filesystem::path cache = environment("CORVANE_CORPUS_CACHE", CORVANE_CORPUS_CACHE_DEFAULT);
    const std::string generated = "generated:";
    // The window's pictures are judged on the encodings made for the frame
    // choice by time.
    const bool generatedHere = source.rfind(generated, 0) == 0;
    const bool judgeWindow = generatedHere && corpus::isTimedEncoding(source.substr(generated.size()));
    if (generatedHere) {
        std::string name = source.substr(generated.size());
        source = corpus::makeGenerated(name, cache);
        if (source.empty()) {
            std::printf("FAILED: ffmpeg could not make %s\n", name.c_str());
            return 1;
        }
    } else if (!exists(source)) {
        std::printf("NOTE: %s is not there any more: row skipped\n", source.c_str());
        return kSkipped;
    }
    MediaFile media(source, cache);
    std::string row = service + "/" + media.name();
    std::printf("%s\n", row.c_str());
    Verdict verdict;
    if (service == "thumbnail") judgeThumbnail(media, verdict);
    else if (service == "transcode") judgeTranscode(row, media, verdict);
    else if (service == "play") judgePlay(media, false, false, verdict);
    else if (service == "play-window") judgePlay(media, true, judgeWindow, verdict);
    else {
        std::fprintf(stderr, "corpus_check: unknown service %s\n", service.c_str());
        return 2;
    }
    return report(row, verdict);
}
