// Grey pictures of a video as FFmpeg decodes it, and the measures that say
// whether one video's pictures follow another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

constexpr int kFullWidth = 1280, kFullHeight = 720;
// Small pictures for matching: 8x8 blocks of the full picture averaged.
constexpr int kSmallWidth = kFullWidth / 8, kSmallHeight = kFullHeight / 8;

using Picture = std::vector<uint8_t>;  // 8-bit grey, rows packed

struct KeptPicture {
    int64_t index;
    Picture full;
};

// Every frame of a video, small, and a thinned set of full frames spread
// evenly over its length (memory stays bounded for long videos).
struct PictureSequence {
    std::vector<Picture> small;
    std::vector<KeptPicture> kept;
};

// Reads 1280x720 grey frames from a shell command's standard output.
// `keepIndices`, when not empty, keeps exactly those full frames instead of
// the even spread. Returns false when the command fails.
bool readGreyFrames(const std::string& command, PictureSequence& sequence, const std::vector<int64_t>& keepIndices = {});

// A full picture's small version (8x8 blocks averaged).
Picture averaged(const Picture& full);

double psnr(const Picture& a, const Picture& b);
double meanSquaredError(const Picture& a, const Picture& b);

bool savePictures(const std::string& path, const std::vector<Picture>& pictures);
bool loadPictures(const std::string& path, size_t pictureBytes, std::vector<Picture>& pictures);

// Pictures with their presentation times in seconds from their file's
// start, as ffmpeg's showinfo gives them (the same order).
struct TimedPictures {
    std::vector<Picture> pictures;
    std::vector<double> seconds;
};

// The presentation times showinfo printed into an ffmpeg log, one per frame.
std::vector<double> readShowinfoTimes(const std::string& logFile);

// Which source picture each output frame shows, against the choice by time:
// an output frame at time T shows the source picture nearest T (a time
// within 1 ms of the midpoint between two pictures may show either; before
// the first picture, the first). Each output frame is matched among the
// source pictures near its time; a match to another picture counts only
// when it is unambiguous (the expected pictures are clearly farther and
// differ from the one shown by more than the coder's noise).
struct FrameChoiceMismatch {
    size_t output;  // the output frame
    double seconds;  // its time
    size_t shown;  // the source picture it matches best
    size_t expectedFirst, expectedLast;  // the pictures the choice by time allows
};

struct FrameChoice {
    size_t outputs = 0;
    size_t agreeing = 0;
    size_t ambiguous = 0;  // near-identical candidates: not counted
    size_t unmatched = 0;  // like no source picture near their time
    size_t mismatched = 0;
    size_t beforeFirst = 0;  // seen before the source's first picture is due: nothing to show yet
    std::vector<FrameChoiceMismatch> firstMismatches;  // the first few
};

FrameChoice judgeFrameChoice(const TimedPictures& source, const TimedPictures& output);

// The same judgement for pictures seen at moments known within a span (a
// player's window read between two readings of its clock): each may show
// any source picture on screen at some time in [from, to] (the last one
// earlier than that time); `moment` centres the search.
struct ShownAt {
    double moment, from, to;
};
FrameChoice judgeShown(const TimedPictures& source, const std::vector<Picture>& shown, const std::vector<ShownAt>& when);

}  // namespace corpus
