/*
 * Turns the options every command shares into a Manners value, and that value into decisions about
 * files already on disk. Commands fill Manners through takeManner while parsing and ask mayReplace
 * or mayReplaceAll before creating output. Both put a question to the user only when neither -y
 * nor -n was given and a terminal is there to answer. The remaining functions check or convert
 * path text without touching the file system, and no state is kept between calls.
 */
#include "command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "corvane/corvane.h"

const char* const kMannerHelp =
    "  -y, --overwrite     replace an output that exists\n"
    "  -n, --no-overwrite  keep an output that exists (without -y or -n the tool\n"
    "                      asks on a terminal and refuses elsewhere)\n"
    "  -q, --quiet         no progress, only failures\n"
    "  -v, --verbose       say more: the settings, each step, the codes\n"
    "  -h, --help          this help\n";

// The later of two contradicting options wins, since a match overwrites the field: "-y -n" ends as
// never. An argument that matches nothing leaves `manners` as it was.
bool takeManner(const std::string& arg, Manners& manners) {
    if (arg == "-q" || arg == "--quiet") manners.verbosity = Verbosity::quiet;
    else if (arg == "-v" || arg == "--verbose") manners.verbosity = Verbosity::verbose;
    else if (arg == "-y" || arg == "--overwrite") manners.overwrite = Overwrite::always;
    else if (arg == "-n" || arg == "--no-overwrite") manners.overwrite = Overwrite::never;
    else return false;
    return true;
}

namespace {

// lstat looks at a link itself, so a symbolic link whose target is gone still counts as existing.
// A failed lstat counts as absent, whatever the reason.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The question on the terminal; no answer (end of input) is no.
bool askYes(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) {
        std::fputc('\n', stderr);
        return false;
    }
    // The first character alone decides: "yes" is a yes, an empty line or a leading space is a no.
    return answer[0] == 'y' || answer[0] == 'Y';
}

// The question goes to stderr and the answer comes from standard input, so both must be terminals;
// a redirected standard output does not matter.
bool onTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

}  // namespace

bool mayReplace(const std::string& command, const std::string& path, const Manners& manners) {
    if (!exists(path)) return true;
    switch (manners.overwrite) {
    case Overwrite::always:
        if (manners.verbose()) std::fprintf(stderr, "corvane %s: replacing %s (-y)\n", command.c_str(), path.c_str());
        return true;
    case Overwrite::never:
        std::fprintf(stderr, "corvane %s: %s exists: kept as it is (-n)\n", command.c_str(), path.c_str());
        return false;
    case Overwrite::ask: break;
    }
    if (!onTerminal()) {
        std::fprintf(stderr, "corvane %s: %s exists: kept as it is (give -y to replace it)\n", command.c_str(),
                     path.c_str());
        return false;
    }
    if (askYes("corvane " + command + ": " + path + " exists. Replace it?")) return true;
    std::fprintf(stderr, "corvane %s: %s kept as it is\n", command.c_str(), path.c_str());
    return false;
}

bool mayReplaceAll(const std::vector<std::string>& existing, const Manners& manners, bool& refused) {
    refused = false;
    if (existing.empty() || manners.overwrite == Overwrite::always) return true;
    // -n is a choice the user made, so `refused` stays false here, as it does after a "no" to the
    // question.
    if (manners.overwrite == Overwrite::never) return false;
    if (!onTerminal()) {
        refused = true;
        return false;
    }
    std::string question = std::to_string(existing.size()) + " of the thumbnails exist (" + existing.front() +
                           (existing.size() > 1 ? ", ...). Replace them?" : "). Replace it?");
    if (askYes(question)) return true;
    return false;
}

std::string extensionProblem(const std::string& path, const std::vector<std::string>& extensions,
                             const char* kind) {
    // The library writes to paths, an MP4's index last and by seeking back.
    if (path == "-") return std::string("the ") + kind + " file is written to a file, not to standard output ('-')";
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.empty()) return {};
    // Compared in lower case so that "CLIP.MP4" passes; the message keeps the user's spelling.
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(extensions.begin(), extensions.end(), lower) != extensions.end()) return {};
    std::string names;
    for (const std::string& candidate : extensions) names += (names.empty() ? "" : " or ") + candidate;
    return path + ": the file written is " + kind + ", not " + extension + " (name it " + names + ")";
}

bool widenPath(const std::string& path, std::wstring& wide) {
    wide.assign(path.size() + 1, L'\0');
    size_t converted = 0;
    if (path.empty() || mbstowcs_s(&converted, wide.data(), wide.size(), path.c_str(), path.size()) != 0) return false;
    // `converted` counts the terminator, which the string must not hold: "a.mp4" gives 6 and is
    // cut to 5.
    wide.resize(converted - 1);
    return true;
}
