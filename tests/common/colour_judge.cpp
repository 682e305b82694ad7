/*
 * Makes colour bars in several encodings with ffmpeg, reads pictures back as RGB24 and measures
 * how far one has drifted from another. The rows of encodings() feed makeBars(), decodeRgb()
 * yields the bytes compare() takes, and keepsColours() turns the figures into a verdict. Failure
 * travels as a value: an empty vector from decodeRgb() makes compare() return its default figures,
 * which keepsColours() rejects.
 */
#include "common/colour_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/ffmpeg_fixtures.h"
#include "common/test_support.h"

namespace colourjudge {

namespace {

// Pixels with less chroma than this (of 255) have no hue worth judging.
constexpr int kColouredChroma = 40;

// The caller must rule out greys first, since a chroma of 0 would be divided by.
double hueOf(int r, int g, int b) {
    const int high = std::max({r, g, b}), low = std::min({r, g, b});
    const double chroma = high - low;
    double sector = 0;
    // Adding 6 keeps reds that lean towards blue positive: (255, 0, 51) gives -0.2, then 5.8, so
    // 348 degrees.
    if (high == r) sector = std::fmod((g - b) / chroma + 6.0, 6.0);
    else if (high == g) sector = (b - r) / chroma + 2.0;
    else sector = (r - g) / chroma + 4.0;
    return sector * 60.0;
}

// Holds sums over the pixels, not divided by their count: compare() takes only ratios between
// pictures of equal size, where the count cancels.
struct Means {
    double chroma = 0, value = 0, luma = 0;
};
Means meansOf(const std::vector<uint8_t>& rgb) {
    Means m;
    const size_t pixels = rgb.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        m.chroma += std::max({r, g, b}) - std::min({r, g, b});
        m.value += std::max({r, g, b});
        m.luma += 0.2126 * r + 0.7152 * g + 0.0722 * b;
    }
    return m;
}

}  // namespace

Figures compare(const std::vector<uint8_t>& original, const std::vector<uint8_t>& shown) {
    Figures f;
    if (original.empty() || original.size() != shown.size()) return f;
    const Means a = meansOf(original), b = meansOf(shown);
    if (a.value <= 0 || b.value <= 0 || a.luma <= 0) return f;
    // Dividing by value cancels an even change of brightness: with every channel halved this stays
    // 1 while lumaRatio falls to 0.5.
    f.relativeSaturation = (b.chroma / b.value) / (a.chroma / a.value);
    f.lumaRatio = b.luma / a.luma;
    double errors = 0;
    size_t counted = 0;
    for (size_t i = 0; i + 2 < original.size(); i += 3) {
        const int r = original[i], g = original[i + 1], bl = original[i + 2];
        // The original alone decides which pixels count, so one that lost its colour is still
        // judged.
        if (std::max({r, g, bl}) - std::min({r, g, bl}) < kColouredChroma) continue;
        const int r2 = shown[i], g2 = shown[i + 1], b2 = shown[i + 2];
        double error = 180;  // a colour turned grey has lost its hue
        if (std::max({r2, g2, b2}) != std::min({r2, g2, b2})) {
            const double d = std::fabs(hueOf(r, g, bl) - hueOf(r2, g2, b2));
            // Hue is a circle: 350 and 10 degrees differ by 340 one way, but by 20 the short way.
            error = std::min(d, 360.0 - d);
        }
        errors += error;
        ++counted;
    }
    // Without a coloured pixel the error stays at 180, which keepsColours() refuses.
    if (counted) f.hueError = errors / double(counted);
    return f;
}

std::ostream& operator<<(std::ostream& out, const Figures& f) {
    char text[160];
    std::snprintf(text, sizeof text, "relative saturation %.3f, hue error %.2f deg, luma %.3fx",
                  f.relativeSaturation, f.hueError, f.lumaRatio);
    return out << text;
}

bool keepsColours(const Figures& f) {
    return f.relativeSaturation >= 0.8 && f.relativeSaturation <= 1.25 && f.hueError <= 6.0 && f.lumaRatio >= 0.5 &&
           f.lumaRatio <= 1.5;
}

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = {
        {"SDR BT.709", "", ""},
        {"HLG", "t=arib-std-b67:p=2020:m=2020_ncl", "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc"},
        {"PQ", "t=smpte2084:p=2020:m=2020_ncl", "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"},
        {"BT.2020 SDR", "t=2020_10:p=2020:m=2020_ncl", "colorprim=bt2020:transfer=bt2020-10:colormatrix=bt2020nc"},
    };
    return all;
}

bool makeBars(const std::string& path, const Encoding& encoding, const std::string& size, double seconds) {
    const std::string bars = "-f lavfi -i smptehdbars=s=" + size + ":r=25:d=" + std::to_string(seconds);
    if (!*encoding.zscale)
        return fixtures::make(path, bars + " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709"
                                           " -color_trc bt709 -c:v libx264 -preset ultrafast");
    const std::string filter = std::string("zscale=tin=709:pin=709:min=709:rin=limited:r=limited:npl=100:") +
                               encoding.zscale + ",format=yuv420p10le";
    // The x265 parameters only label the stream; the filter has already converted the pixels, so
    // both strings of an encoding must describe the same colours.
    return fixtures::make(path, bars + " -vf " + testsupport::shellQuote(filter) +
                                    " -c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params " +
                                    testsupport::shellQuote(std::string("log-level=error:") + encoding.x265));
}

std::vector<uint8_t> decodeRgb(const std::string& file, int width, int height) {
    const std::string command = "ffmpeg -v error -nostdin -i " + testsupport::shellQuote(file) +
                                " -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                ":flags=area,format=rgb24 -f rawvideo -";
    testsupport::CommandResult result = testsupport::run(command);
    // Requires exactly one whole picture, 230400 bytes at 320x240, so that a truncated one counts
    // as a failure.
    if (result.exitCode != 0 || result.output.size() != size_t(width) * size_t(height) * 3) return {};
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

}  // namespace colourjudge
