#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace corpus {

namespace {

constexpr size_t kFullBytes = static_cast<size_t>(kFullWidth) * kFullHeight;
constexpr size_t kKeptAtMost = 32;
// A match: the small pictures agree to 28 dB at least, and a picture counts
// as shown when it is as near as the nearest one up to the coder's noise.
constexpr double kMatchMse = 103.0;
constexpr double kNearRatio = 1.3, kNearSlack = 2.0;

Picture shrink(const uint8_t* full) {
    Picture small(static_cast<size_t>(kSmallWidth) * kSmallHeight);
    for (int y = 0; y < kSmallHeight; ++y) {
        for (int x = 0; x < kSmallWidth; ++x) {
            unsigned sum = 0;
            for (int dy = 0; dy < 8; ++dy) {
                const uint8_t* row = full + static_cast<size_t>(y * 8 + dy) * kFullWidth + x * 8;
                for (int dx = 0; dx < 8; ++dx) sum += row[dx];
            }
            small[static_cast<size_t>(y) * kSmallWidth + x] = static_cast<uint8_t>((sum + 32) / 64);
        }
    }
    return small;
}

// Keeps every stride-th frame; when too many are kept, every other one goes
// and the stride doubles, so the kept frames stay spread over the whole video.
void keepSpread(std::vector<KeptPicture>& kept, int64_t& stride, int64_t index, const uint8_t* full) {
    if (index % stride != 0) return;
    kept.push_back({index, Picture(full, full + kFullBytes)});
    if (kept.size() <= kKeptAtMost) return;
    stride *= 2;
    std::erase_if(kept, [&](const KeptPicture& picture) { return picture.index % stride != 0; });
}

}  // namespace

Picture averaged(const Picture& full) {
    return full.size() == kFullBytes ? shrink(full.data()) : Picture();
}

bool readGreyFrames(const std::string& command, PictureSequence& sequence, const std::vector<int64_t>& keepIndices) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::vector<uint8_t> frame(kFullBytes);
    int64_t stride = 1;
    for (int64_t index = 0;; ++index) {
        if (std::fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
        sequence.small.push_back(shrink(frame.data()));
        if (keepIndices.empty()) keepSpread(sequence.kept, stride, index, frame.data());
        else if (std::find(keepIndices.begin(), keepIndices.end(), index) != keepIndices.end())
            sequence.kept.push_back({index, frame});
    }
    return pclose(pipe) == 0;
}

double meanSquaredError(const Picture& a, const Picture& b) {
    if (a.size() != b.size() || a.empty()) return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum / static_cast<double>(a.size());
}

double psnr(const Picture& a, const Picture& b) {
    double mse = meanSquaredError(a, b);
    if (!std::isfinite(mse)) return 0;
    if (mse <= 1e-10) return 100;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

bool savePictures(const std::string& path, const std::vector<Picture>& pictures) {
    std::ofstream out(path, std::ios::binary);
    for (const Picture& picture : pictures)
        out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    return static_cast<bool>(out);
}

bool loadPictures(const std::string& path, size_t pictureBytes, std::vector<Picture>& pictures) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Picture picture(pictureBytes);
    while (in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(pictureBytes)))
        pictures.push_back(picture);
    return true;
}

std::vector<double> readShowinfoTimes(const std::string& logFile) {
    std::vector<double> times;
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Parsed_showinfo") == std::string::npos || line.find(" n:") == std::string::npos) continue;
        size_t at = line.find("pts_time:");
        if (at == std::string::npos) continue;
        char* end = nullptr;
        double seconds = std::strtod(line.c_str() + at + 9, &end);
        // A frame without a time follows the one before it.
        if (end == line.c_str() + at + 9) seconds = times.empty() ? 0 : times.back();
        times.push_back(seconds);
    }
    return times;
}

namespace {

// The choice by time: of the source pictures earlier than a moment, the
// last one (the latest in order, should the times step back).
class ChoiceByTime {
public:
    explicit ChoiceByTime(const std::vector<double>& seconds) {
        for (size_t k = 0; k < seconds.size(); ++k) byTime.push_back({seconds[k], k});
        std::sort(byTime.begin(), byTime.end());
        size_t latest = 0;
        for (auto& [time, index] : byTime) index = latest = std::max(latest, index);
    }
    // The last picture earlier than `moment`; the first one when none is.
    size_t lastBefore(double moment) const {
        auto after = std::lower_bound(byTime.begin(), byTime.end(), std::pair<double, size_t>{moment, 0});
        return after == byTime.begin() ? 0 : std::prev(after)->second;
    }
    // The picture nearest `moment` (the first one before all, the last one
    // after all); on the midpoint of two, the later.
    size_t nearest(double moment) const {
        auto after = std::lower_bound(byTime.begin(), byTime.end(), std::pair<double, size_t>{moment, 0});
        if (after == byTime.begin()) return after->second;
        if (after == byTime.end()) return std::prev(after)->second;
        return moment - std::prev(after)->first < after->first - moment ? std::prev(after)->second : after->second;
    }
    // The pictures whose times lie in [from, to].
    std::pair<size_t, size_t> span(double from, double to) const {
        auto first = std::lower_bound(byTime.begin(), byTime.end(), std::pair<double, size_t>{from, 0});
        auto last = std::upper_bound(byTime.begin(), byTime.end(), std::pair<double, size_t>{to, SIZE_MAX});
        return {static_cast<size_t>(first - byTime.begin()), static_cast<size_t>(last - byTime.begin())};
    }
    size_t pictureAt(size_t sorted) const { return byTime[sorted].second; }

private:
    std::vector<std::pair<double, size_t>> byTime;  // time, and the latest picture up to that time
};

// A moment this close to the midpoint between two source pictures may show
// either (timestamps are rounded to their container's units).
constexpr double kBoundarySeconds = 0.001;
// Source pictures this far either side of an output frame's time are its candidates.
constexpr double kCandidateSeconds = 0.25;
constexpr size_t kMismatchesListed = 8;

// The source pictures a picture seen at `moment` may show.
struct Expected {
    size_t index;  // of the picture among all those seen
    double moment;
    size_t first, last;
};

// Matches each picture seen among the source pictures near its moment and
// counts it by whether the best match is one of those expected.
FrameChoice judgeAgainst(const TimedPictures& source, const std::vector<Picture>& shown,
                         const std::vector<Expected>& expected, size_t beforeFirst) {
    FrameChoice result;
    result.outputs = std::min(shown.size(), expected.size()) + beforeFirst;
    result.beforeFirst = beforeFirst;
    const ChoiceByTime choice(source.seconds);
    std::vector<size_t> candidates;
    for (size_t i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        const Picture& picture = shown[i];
        const size_t expectedFirst = expected[i].first, expectedLast = expected[i].last;
        candidates.clear();
        auto [from, to] = choice.span(expected[i].moment - kCandidateSeconds, expected[i].moment + kCandidateSeconds);
        for (size_t sorted = from; sorted < to; ++sorted) candidates.push_back(choice.pictureAt(sorted));
        for (size_t k = expectedFirst; k <= expectedLast; ++k) candidates.push_back(k);
        size_t best = expectedFirst;
        double bestMse = std::numeric_limits<double>::infinity();
        for (size_t k : candidates) {
            double mse = meanSquaredError(picture, source.pictures[k]);
            if (mse < bestMse) bestMse = mse, best = k;
        }
        if (bestMse > kMatchMse) {
            ++result.unmatched;
            continue;
        }
        if (best >= expectedFirst && best <= expectedLast) {
            ++result.agreeing;
            continue;
        }
        double expectedMse = std::numeric_limits<double>::infinity(), apart = expectedMse;
        for (size_t k = expectedFirst; k <= expectedLast; ++k) {
            expectedMse = std::min(expectedMse, meanSquaredError(picture, source.pictures[k]));
            apart = std::min(apart, meanSquaredError(source.pictures[best], source.pictures[k]));
        }
        // As near as the best up to the coder's noise, or a picture that
        // differs from the best by no more than that noise: either could be it.
        if (expectedMse <= bestMse * kNearRatio + kNearSlack || apart <= 2 * bestMse + kNearSlack) {
            ++result.ambiguous;
            continue;
        }
        ++result.mismatched;
        if (result.firstMismatches.size() < kMismatchesListed)
            result.firstMismatches.push_back({expected[i].index, expected[i].moment, best, expectedFirst, expectedLast});
    }
    return result;
}

bool usable(const TimedPictures& source) { return !source.pictures.empty() && source.seconds.size() == source.pictures.size(); }

}  // namespace

FrameChoice judgeShown(const TimedPictures& source, const std::vector<Picture>& shown, const std::vector<ShownAt>& when) {
    if (!usable(source)) {
        FrameChoice result;
        result.outputs = result.unmatched = std::min(shown.size(), when.size());
        return result;
    }
    const ChoiceByTime choice(source.seconds);
    const double firstPicture = *std::min_element(source.seconds.begin(), source.seconds.end());
    // A window shows the last picture due by the time it is seen.
    size_t beforeFirst = 0;
    std::vector<Picture> judged;
    std::vector<Expected> expected;
    for (size_t i = 0; i < std::min(shown.size(), when.size()); ++i) {
        if (when[i].to <= firstPicture) {
            ++beforeFirst;
            continue;
        }
        const size_t first = choice.lastBefore(when[i].from);
        judged.push_back(shown[i]);
        expected.push_back({i, when[i].moment, first, std::max(first, choice.lastBefore(when[i].to))});
    }
    return judgeAgainst(source, judged, expected, beforeFirst);
}

FrameChoice judgeFrameChoice(const TimedPictures& source, const TimedPictures& output) {
    if (!usable(source)) {
        FrameChoice result;
        result.outputs = result.unmatched = output.pictures.size();
        return result;
    }
    const ChoiceByTime choice(source.seconds);
    // An output frame shows the picture nearest its time.
    std::vector<Expected> expected;
    for (size_t i = 0; i < output.seconds.size(); ++i) {
        const double moment = output.seconds[i];
        const size_t first = choice.nearest(moment - kBoundarySeconds);
        expected.push_back({i, moment, first, std::max(first, choice.nearest(moment + kBoundarySeconds))});
    }
    return judgeAgainst(source, output.pictures, expected, 0);
}

}  // namespace corpus
