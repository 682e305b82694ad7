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

// How an output follows its source's pictures: the source's distinct
// pictures (runs of identical expected frames), how many of them some
// output frame shows in order, the output frames that match nothing near
// their place, and the ones that go back in time.
struct FollowResult {
    size_t sourcePictures = 0;
    size_t appeared = 0;
    size_t unmatched = 0;
    size_t backwards = 0;
    double fraction() const { return sourcePictures ? static_cast<double>(appeared) / sourcePictures : 0; }
};

FollowResult followSource(const std::vector<Picture>& expected, const std::vector<Picture>& output);

}  // namespace corpus
