// What every command shares on its command line: how much it says (-q, -v),
// what it does with an output that exists (-y, -n; without either it asks
// on a terminal and refuses elsewhere, as ffmpeg does), output names whose
// extension must match what is written, and file names in wide form.
// Pure apart from the prompt on the terminal; main thread only.
#pragma once

#include <string>
#include <vector>

enum class Verbosity { quiet, normal, verbose };
enum class Overwrite { ask, always, never };

struct Manners {
    Verbosity verbosity = Verbosity::normal;
    Overwrite overwrite = Overwrite::ask;
    bool quiet() const { return verbosity == Verbosity::quiet; }
    bool verbose() const { return verbosity == Verbosity::verbose; }
};

// Takes -q/--quiet, -v/--verbose, -y/--overwrite and -n/--no-overwrite;
// false when `arg` is none of them.
bool takeManner(const std::string& arg, Manners& manners);
// The help lines of those options.
extern const char* const kMannerHelp;

// Whether the work may write `path`: yes when nothing is there, or when the
// user lets it be replaced (-y, or "y" to the question on a terminal).
// Otherwise prints what was chosen and returns false.
bool mayReplace(const std::string& command, const std::string& path, const Manners& manners);

// Of `paths`, the ones that exist; the user's choice for all of them at
// once (a batch asks once): true to replace them, false to keep them.
// `refused` is set when neither was chosen (no terminal, no -y or -n).
bool mayReplaceAll(const std::vector<std::string>& existing, const Manners& manners, bool& refused);

// What is wrong with `path`'s extension for a file of `kind` ("MP4"), or an
// empty string. A name without an extension (a device, a pipe) is left to
// the output checks; one with another extension would hold bytes its name
// denies. "-" (standard output) is refused: the library writes files.
std::string extensionProblem(const std::string& path, const std::vector<std::string>& extensions,
                             const char* kind);

// The library's wide path for a command-line name: the locale's encoding,
// else UTF-8 (as the library reads narrow paths). False when it is neither.
bool widenPath(const std::string& path, std::wstring& wide);
