#include "common/ffmpeg_fixtures.h"

#include <filesystem>
#include <map>
#include <sstream>

#include "common/test_support.h"

namespace fixtures {

// Numbers as ffmpeg reads them back: 25, 29.97, 0.8 (no trailing zeros).
static std::string number(double value) {
    // A stream drops trailing zeros, where std::to_string would turn 0.8 into 0.800000.
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string pictures(const std::string& size, double rate, double seconds) {
    return "-f lavfi -i testsrc2=s=" + size + ":r=" + number(rate) + ":d=" + number(seconds);
}

std::string tone(double seconds, int sampleRate, int frequency) {
    return "-f lavfi -i sine=f=" + std::to_string(frequency) + ":r=" + std::to_string(sampleRate) +
           ":d=" + number(seconds);
}

std::string h264(const std::string& size, double rate, double seconds) {
    return pictures(size, rate, seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
}

std::string h264Aac(const std::string& size, double rate, double seconds) {
    return pictures(size, rate, seconds) + " " + tone(seconds, 48000) +
           " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac";
}

std::string aacTone(double seconds) { return tone(seconds) + " -c:a aac"; }

bool make(const std::string& path, const std::string& arguments) {
    std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + testsupport::shellQuote(path);
    // The exit code alone is not enough: the file must also be there.
    return testsupport::run(command).exitCode == 0 && std::filesystem::exists(path);
}

static testsupport::ScratchDir& folder() {
    // Created on first use and destroyed at normal process exit, which removes the files.
    static testsupport::ScratchDir dir("fixtures");
    return dir;
}

std::string clip(const std::string& name, const std::string& arguments) {
    static std::map<std::string, std::string> made;
    // The name alone is the key: a second call with other arguments gets the first clip. A failure
    // is remembered too, as "", and is not tried again.
    if (auto found = made.find(name); found != made.end()) return found->second;
    std::string path = folder().file(name);
    return made[name] = make(path, arguments) ? path : std::string();
}

std::vector<uint8_t> rawPictures(const std::string& path, const std::string& size, double rate, int frames,
                                 const std::string& pixelFormat) {
    // The source has no duration here, so -frames:v is what ends it.
    std::string arguments = "-f lavfi -i testsrc2=s=" + size + ":r=" + number(rate) + " -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + pixelFormat + " -f rawvideo";
    if (!make(path, arguments)) return {};
    return testsupport::readFile(path);
}

std::vector<uint8_t> rawPicture(const std::string& size, const std::string& pixelFormat) {
    return rawPictures(folder().file("picture-" + size + "." + pixelFormat), size, 25, 1, pixelFormat);
}

// ffmpeg's fps filter shows in each slot the last picture it rounds to
// that slot or an earlier one. Timed at the midpoint with the picture
// before it, plus half a slot less a microsecond, a picture rounds to the
// first slot at or after that midpoint, from which on it is the nearest.
// The first picture keeps its time, so the first slot is the one nearest it.
std::string nearestAt30000_1001() {
    return "settb=1/1000000,setpts=if(isnan(PREV_INPTS)\\,PTS\\,(PTS+PREV_INPTS)/2+1001/60000/TB-1),fps=30000/1001";
}

}  // namespace fixtures
