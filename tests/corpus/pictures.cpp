#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace corpus {

namespace {

constexpr size_t kFullBytes = static_cast<size_t>(kFullWidth) * kFullHeight;
constexpr size_t kKeptAtMost = 32;
// Output frames are looked up among the source pictures this many frames
// either side of their own place: wide enough for a start that differs by
// a second, narrow enough that a picture frozen for longer finds no match.
constexpr int64_t kSearchFrames = 45;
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

FollowResult followSource(const std::vector<Picture>& expected, const std::vector<Picture>& output) {
    FollowResult result;
    if (expected.empty()) return result;
    // A duplicated frame (the rate conversion repeats a source picture) is
    // the same picture: runs of identical frames count once.
    std::vector<size_t> runOf(expected.size());
    std::vector<size_t> runStart;
    for (size_t k = 0; k < expected.size(); ++k) {
        if (k == 0 || expected[k] != expected[k - 1]) runStart.push_back(k);
        runOf[k] = runStart.size() - 1;
    }
    result.sourcePictures = runStart.size();
    std::vector<bool> shown(runStart.size(), false);
    size_t previous = 0;
    const int64_t last = static_cast<int64_t>(expected.size()) - 1;
    for (size_t i = 0; i < output.size(); ++i) {
        int64_t place = std::min<int64_t>(static_cast<int64_t>(i), last);
        size_t first = runOf[static_cast<size_t>(std::max<int64_t>(0, place - kSearchFrames))];
        size_t end = runOf[static_cast<size_t>(std::min(last, place + kSearchFrames))] + 1;
        std::vector<double> mse(end - first);
        double best = std::numeric_limits<double>::infinity();
        for (size_t r = first; r < end; ++r) best = std::min(best, mse[r - first] = meanSquaredError(output[i], expected[runStart[r]]));
        if (best > kMatchMse) {
            ++result.unmatched;
            continue;
        }
        size_t own = runOf[static_cast<size_t>(place)];
        size_t chosen = SIZE_MAX;
        for (size_t r = std::max(first, previous); r < end; ++r) {
            if (mse[r - first] > best * kNearRatio + kNearSlack) continue;
            auto distance = [&](size_t run) { return run > own ? run - own : own - run; };
            if (chosen == SIZE_MAX || distance(r) < distance(chosen)) chosen = r;
        }
        if (chosen == SIZE_MAX) {
            ++result.backwards;
            continue;
        }
        shown[chosen] = true;
        previous = chosen;
    }
    result.appeared = static_cast<size_t>(std::count(shown.begin(), shown.end(), true));
    return result;
}

}  // namespace corpus
