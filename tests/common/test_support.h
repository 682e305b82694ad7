// Helpers shared by the test suites: scratch folders, running the ffmpeg
// tools that make fixtures and judge outputs, and reading their answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output (standard error goes to the test log)
};

// Runs a shell command; standard output is captured.
CommandResult run(const std::string& command);

// Quotes a string for the shell.
std::string shellQuote(const std::string& text);

// A fresh folder under CORVANE_TEST_TMP (or the system temp folder), removed
// when the object goes away unless CORVANE_KEEP_TMP is set.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& label = "t");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    // The names of the folder's entries, sorted: what the writers left.
    std::vector<std::string> names() const;

private:
    std::filesystem::path dir;
};

// ffprobe -show_entries for one stream ("v:0", "a:0") or the format (empty
// selector); returns the value of `entry` (e.g. "codec_name", "nb_frames",
// "duration") or an empty string.
std::string probeStream(const std::string& file, const std::string& selector, const std::string& entry);
// The types of an MP4 file's top-level boxes, in file order ("moov",
// "mdat", ...); a box that runs past the end of the file ends the list.
std::vector<std::string> topLevelBoxes(const std::string& file);
std::string probeFormat(const std::string& file, const std::string& entry);
// Number of decoded video frames (ffprobe -count_frames).
int64_t countVideoFrames(const std::string& file);

// Average PSNR (dB) of the luma/all planes between two videos (or images) of
// the same size, by ffmpeg's psnr filter. `extraA`/`extraB` are filter chains
// applied to each input before comparison (may be empty). Returns -1 on error.
double psnr(const std::string& fileA, const std::string& fileB,
            const std::string& filterA = "", const std::string& filterB = "",
            const std::string& rawInputOptionsA = "", const std::string& rawInputOptionsB = "");

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The folder of the built libraries (CORVANE_LIB_DIR, else the build's).
std::string libraryDir();

// Runs this test program again, copied into `folder` (so that libraries
// looked up next to the calling module are looked up there), with only the
// tests matching `filter` and the extra environment `env` ("NAME=value ...").
// Returns the exit code; the child's output goes to the test log.
int rerunSelfIn(const std::string& folder, const std::string& filter, const std::string& env);

// Wide string of a narrow UTF-8 path (a byte that is not UTF-8 becomes the
// character of its value).
std::wstring widen(const std::string& text);

}  // namespace testsupport
