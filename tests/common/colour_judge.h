// How well a picture keeps the colours of the SDR picture it was made from,
// for sources made HDR or wide-gamut at test time: saturation relative to
// brightness, the mean hue error of the coloured pixels and the mean luma,
// each against the original. Pictures are packed RGB24 of one size.
//
// Not thread-safe: call from the test's own thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace colourjudge {

struct Figures {
    double relativeSaturation = 0;  // (mean chroma / mean value) over the original's
    double hueError = 180;          // degrees, mean over pixels coloured in both
    double lumaRatio = 0;           // mean luma over the original's
};
Figures compare(const std::vector<uint8_t>& original, const std::vector<uint8_t>& shown);
std::ostream& operator<<(std::ostream& out, const Figures& figures);

// What a service's output must keep of the original's colours.
bool keepsColours(const Figures& figures);

// The source's encodings: the original SDR BT.709 pictures, and the same
// pictures turned by ffmpeg's zscale into 10-bit HEVC of other colours.
struct Encoding {
    const char* name;
    const char* zscale;   // the conversion of the BT.709 original; empty for the original itself
    const char* x265;     // the colour tags the HEVC stream carries
};
// The original, HLG and PQ (BT.2020, reference white at 100 cd/m²) and
// BT.2020 SDR.
const std::vector<Encoding>& encodings();

// SMPTE HD colour bars of `size` for `seconds` as `encoding` into `path`
// (MP4); false when ffmpeg failed.
bool makeBars(const std::string& path, const Encoding& encoding, const std::string& size, double seconds);

// The first picture of `file` as ffmpeg reads it (by its own tags), at
// width x height, as RGB24; empty when ffmpeg failed.
std::vector<uint8_t> decodeRgb(const std::string& file, int width, int height);

}  // namespace colourjudge
