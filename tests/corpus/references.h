// What FFmpeg makes of one media file: the facts ffprobe reports and the
// references ffmpeg decodes, computed once per file and kept in a cache
// folder of the build (rows of the same file share them; the rows of one
// file may run at the same time, so each piece is made under a file lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pictures.h"

namespace corpus {

struct MediaFacts {
    bool hasVideo = false;  // a video stream that is not a cover picture
    int videoIndex = -1;
    int width = 0, height = 0;  // the visible picture, as ffprobe gives it
    int sarNum = 0, sarDen = 0;
    bool quarterTurn = false;  // ffmpeg shows the picture turned by 90 or 270 degrees
    double frameRate = 0;
    std::string colourSpace;  // ffprobe's color_space; "unknown" when untagged
    int audioIndex = -1;
    int audioRate = 0, audioChannels = 0;
    double soundSeconds = 0;  // decoded samples / rate; 0: no sound with samples
    double thumbnailMoment = 0;  // seconds from the start, by the largest-key-frame rule
    // Seconds from the start to the first intra or key picture where the
    // video starts inside a group of pictures (its first packet is no key
    // frame, its first picture neither); 0 otherwise. The pictures before it refer to pictures the
    // file does not hold: no pictures of the source, whatever a decoder makes.
    double wholeFrom = 0;
};

struct TranscodeReference {
    bool decodable = false;  // ffmpeg -i F -f null - succeeded
    double convertedSeconds = 0;  // ffmpeg's own conversion's duration
    std::vector<Picture> small;  // every frame of ffmpeg's fps filter at 30000/1001, small
    TimedPictures source;  // every decoded source picture, small, with its time
    std::vector<KeptPicture> moments;  // full-size: the source picture nearest output frame `index`, spread over the video
};

class MediaFile {
public:
    // `source` is a file path; the cache lives under `cacheRoot`.
    MediaFile(std::string source, const std::filesystem::path& cacheRoot);
    const std::string& path() const { return source; }
    std::string name() const { return std::filesystem::path(source).filename().string(); }
    const std::filesystem::path& cacheDir() const { return dir; }

    const MediaFacts& facts();
    // ffmpeg's frame at the thumbnail moment, upright as ffmpeg shows it
    // (PNG), deinterlaced when it is interlaced.
    std::string thumbnailReference();
    // The same frame as ffmpeg renders HDR on SDR: zscale into linear light
    // and BT.709, tonemap's hable curve, back to BT.709 (toneMapFilter()).
    std::string toneMappedThumbnailReference();
    const TranscodeReference& transcodeReference();
    // ffmpeg's own encode of the transcode reference's pictures at the
    // transcoder's encoder settings, read back at the reference's moments
    // (the same order): what an encoder at those settings keeps of each
    // moment. Made on first use only; empty when ffmpeg could not make it.
    const std::vector<Picture>& ownEncodeMoments();

private:
    std::string frameAtThumbnailMoment(const std::string& pngName, const std::string& filterPrefix);
    std::string source;
    std::filesystem::path dir;
    bool haveFacts = false, haveTranscode = false, haveOwnEncode = false;
    MediaFacts knownFacts;
    TranscodeReference knownTranscode;
    std::vector<Picture> knownOwnEncode;
};

// The colour matrix an untagged source is read with, as Media Foundation
// reads it: BT.709 for HD pictures (1280 wide or more than 576 rows), else
// BT.601, which ffmpeg's scaler takes for all. A filter prefix ("" or
// "setparams=...,").
std::string colourFilter(const MediaFacts& facts);
// The filter (",select=...") that keeps a cut recording's pictures from its
// first key frame on, after the deinterlacer; empty for other files.
std::string wholeFilter(const MediaFacts& facts);

// Whether ffprobe finds the video stream tagged with an HDR transfer (PQ or
// HLG).
bool taggedHdr(const std::string& source, int videoIndex);
// ffmpeg's rendition of HDR on SDR BT.709 (a filter prefix, with its comma).
std::string toneMapFilter();

// The filters that turn a source into ffmpeg's picture of the transcoder's
// output: square pixels, upright, fitted into 1280x720 with bars.
std::string fitFilter();
// The filters that turn a picture into the grey frames compared.
std::string greyFilter();
// The flags every scaler of the comparisons runs with ("flags=" value).
std::string scalerFlags();

// Made at test time as a real encoder makes them; returns the file's path
// in the cache (made once, under a lock), or "" when ffmpeg could not make it.
struct GeneratedEncoding {
    const char* name;
    const char* ffmpegArguments;  // between "ffmpeg -y" and the output file
    // A shell command that writes the encoding reshaped to its standard
    // output ($1 names the encoding), as a recording cut from a broadcast
    // is; none when null.
    const char* reshape = nullptr;
};
const std::vector<GeneratedEncoding>& generatedEncodings();
const std::vector<GeneratedEncoding>& streamLikeEncodings();
std::string makeGenerated(const std::string& name, const std::filesystem::path& cacheRoot);
// One of the encodings made for the frame choice by time (every rate, with
// sound): small pictures, whose playback keeps up on a loaded machine.
bool isTimedEncoding(const std::string& name);

// Runs `body` while holding an exclusive lock on `lockFile`.
void underLock(const std::filesystem::path& lockFile, const std::function<void()>& body);

}  // namespace corpus
