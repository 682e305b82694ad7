/*
 * Gives tests a way to run shell tools, keep their files in throwaway folders and turn tool output
 * into plain values. The ffprobe and ffmpeg helpers build a command line, quote the file paths,
 * pass it to run() and parse the captured text, so a tool that fails shows up as an empty string
 * or -1 rather than an exception. Scratch folders share one process-wide counter for their names.
 * The remaining helpers work on bytes directly: whole files, UTF-8 text and MP4 box headers.
 */
#include "common/test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace testsupport {

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
    // pclose closes the reading end and waits for the child, so it must follow the loop that reads
    // to the end of output; a child still writing would otherwise get SIGPIPE.
    int status = pclose(pipe);
    // -1 stands for a shell that ended by a signal, the same value a failed popen leaves in the
    // result.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string libraryDir() {
    // A variable that is set but empty still counts as set and gives an empty path.
    const char* dir = std::getenv("CORVANE_LIB_DIR");
#ifdef CORVANE_LIB_DIR_DEFAULT
    return dir ? dir : CORVANE_LIB_DIR_DEFAULT;
#else
    return dir ? dir : ".";
#endif
}

ScratchDir::ScratchDir(const std::string& label) {
    const char* root = std::getenv("CORVANE_TEST_TMP");
#ifdef CORVANE_TEST_TMP_DEFAULT
    std::filesystem::path base = root ? root : CORVANE_TEST_TMP_DEFAULT;
#else
    std::filesystem::path base = root ? root : std::filesystem::temp_directory_path().string();
#endif
    // The counter separates folders within one process, the process id separates parallel test
    // programs, and the random part helps when an id comes round again beside folders that were
    // kept.
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (;;) {
        dir = base / (label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                      std::to_string(entropy() % 100000));
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        // True only if this call made the folder, so a name already taken leads to another try
        // with the next counter value and two objects never share a folder.
        if (std::filesystem::create_directory(dir, ec)) break;
    }
}

ScratchDir::~ScratchDir() {
    if (std::getenv("CORVANE_KEEP_TMP")) return;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare the list directly.
    std::sort(found.begin(), found.end());
    return found;
}

static std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The writer options leave only the bare value. The exit code is not looked at: a missing stream
// or a failed probe both end as an empty string.
std::string probeStream(const std::string& file, const std::string& selector, const std::string& entry) {
    std::string cmd = "ffprobe -v error -select_streams " + selector + " -show_entries stream=" + entry +
                      " -of default=noprint_wrappers=1:nokey=1 " + shellQuote(file);
    return trim(run(cmd).output);
}

std::string probeFormat(const std::string& file, const std::string& entry) {
    std::string cmd = "ffprobe -v error -show_entries format=" + entry +
                      " -of default=noprint_wrappers=1:nokey=1 " + shellQuote(file);
    return trim(run(cmd).output);
}

int64_t countVideoFrames(const std::string& file) {
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                      "-of default=noprint_wrappers=1:nokey=1 " + shellQuote(file);
    std::string out = trim(run(cmd).output);
    // No output means there was no video stream or the probe failed, which keeps -1 apart from a
    // count of 0.
    if (out.empty()) return -1;
    return std::strtoll(out.c_str(), nullptr, 10);
}

double psnr(const std::string& fileA, const std::string& fileB, const std::string& filterA,
            const std::string& filterB, const std::string& rawInputOptionsA, const std::string& rawInputOptionsB) {
    // ffmpeg's "null" filter passes pictures through unchanged, so the graph keeps its shape when
    // no filter is given: [0:v]null[a].
    std::string a = filterA.empty() ? "null" : filterA;
    std::string b = filterB.empty() ? "null" : filterB;
    // The score is logged at info level on standard error, hence the log level and the 2>&1, since
    // run() captures standard output alone.
    std::string cmd = "ffmpeg -hide_banner -nostats -loglevel info " + rawInputOptionsA + " -i " + shellQuote(fileA) +
                      " " + rawInputOptionsB + " -i " + shellQuote(fileB) + " -lavfi " +
                      shellQuote("[0:v]" + a + "[a];[1:v]" + b + "[b];[a][b]psnr") + " -f null - 2>&1";
    std::string out = run(cmd).output;
    // "... PSNR y:41.2 u:... average:40.9 min:..." ("inf" for identical inputs)
    size_t at = out.rfind("average:");
    if (at == std::string::npos) return -1;
    // Skips the 8 characters of "average:" and stops at the next space, so "average:40.9 min:"
    // gives "40.9".
    std::string value = out.substr(at + 8, out.find(' ', at) - at - 8);
    // Identical inputs get a large finite score that passes ordinary "at least N dB" checks.
    if (value.rfind("inf", 0) == 0) return 1000.0;
    return std::strtod(value.c_str(), nullptr);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int rerunSelfIn(const std::string& folder, const std::string& filter, const std::string& env) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return -1;
    std::filesystem::path copy = std::filesystem::path(folder) / self.filename();
    std::filesystem::copy_file(self, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return -1;
    // env stays unquoted so that the shell reads it as assignments before the command. 1>&2 sends
    // the child's output to the log instead of into run()'s capture.
    std::string cmd = env + " " + shellQuote(copy.string()) + " --gtest_filter=" + shellQuote(filter) + " 1>&2";
    return run(cmd).exitCode;
}

std::wstring widen(const std::string& text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The bounds check comes first, so the loop below never reads past the end of a sequence
        // cut short.
        bool whole = length > 0 && i + length <= text.size();
        for (int k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {  // not UTF-8: the byte as it stands
            wide += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The mask drops the length bits of the lead byte, then each continuation byte adds six
        // bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        wide += static_cast<wchar_t>(c);
        i += length;
    }
    return wide;
}

}  // namespace testsupport

namespace testsupport {

std::vector<std::string> topLevelBoxes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    // For a file that did not open, tellg gives -1 and size becomes huge; the first read then
    // fails and the list stays empty.
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    std::vector<std::string> types;
    for (uint64_t at = 0; at + 8 <= size;) {
        unsigned char header[16];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8)) break;
        uint64_t boxSize = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3];
        // A 32-bit size of 1 means the real size follows the type as a 64-bit big-endian number; 0
        // means the box runs to the end of the file.
        if (boxSize == 1) {
            if (!in.read(reinterpret_cast<char*>(header + 8), 8)) break;
            boxSize = 0;
            for (int i = 8; i < 16; ++i) boxSize = boxSize << 8 | header[i];
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        // A size counts its own 8-byte header, so anything smaller is malformed, and refusing it
        // also keeps the loop moving forward.
        if (boxSize < 8 || at + boxSize > size) break;
        types.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // Sizes are measured from the box's start, so this lands on the next header: boxes of 24
        // and 1000 bytes in a 1024-byte file are read at 0 and 24, and the loop ends at 1024.
        at += boxSize;
    }
    return types;
}

}  // namespace testsupport
