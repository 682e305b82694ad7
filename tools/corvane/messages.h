// What the sample host tells its user: exit codes that scripts can test, and
// the library's results (HRESULTs, the pipeline's small codes) and file
// system problems in words. Every command prints through these, so the same
// failure reads the same everywhere:
//
//   corvane COMMAND: WHAT: WHY        (a failure of the work, exit 1)
//   corvane COMMAND: WHY              (wrong usage, exit 2, with a pointer to --help)
//
// All functions are pure apart from the probes of the file system and the
// printing; they may be called from any thread (printing is one fprintf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/corvane.h"

enum ExitCode : int {
    kExitOk = 0,      // the work was done
    kExitFailed = 1,  // the work failed (a file, the media, the library)
    kExitUsage = 2,   // the command line was wrong; nothing was attempted
};

// Prints "corvane COMMAND: MESSAGE" on standard error and returns kExitFailed.
int reportFailure(const std::string& command, const std::string& message);
// Prints the message and how to get the command's help; returns kExitUsage.
int reportUsageError(const std::string& command, const std::string& message);

// An HRESULT in words ("no such file", "not a media file that can be read"),
// ending with the code in hex for a bug report; never empty.
std::string describeHresult(HRESULT hr);

// The pipeline's operations whose codes have documented meanings.
enum class PipelineCall { open, setVideoFormat, setAudioFormat, pushVideoFrame, pushAudioSamples, stop, close };
const char* pipelineCallName(PipelineCall call);
// What a code of that operation means, in words, without the operation's name.
std::string describePipelineCode(PipelineCall call, int32_t code);

// Why `path` cannot be read as an input file ("no such file", "is a folder",
// "permission denied"), or an empty string when nothing is visibly wrong.
// "-" (standard input) is never a problem.
std::string inputFileProblem(const std::string& path);
// Why the result cannot be written at `path` ("no such folder", "permission
// denied", "is a folder", "is not a regular file (a FIFO)", "is read-only",
// "is the input file itself"), or an empty string when nothing is visibly
// wrong. The library refuses outputs that exist and are no regular file or
// are read-only by their mode (whoever runs it): so does this. For a file
// that does not exist yet, one is created and removed again at once, so a
// folder that takes no files (/proc, a read-only mount) is found before
// the work. `inputs` are the files the work reads: the output must not be
// one of them by any name (a link, another spelling).
std::string outputFileProblem(const std::string& path, const std::vector<std::string>& inputs = {});
// Why `path` cannot be used as a folder to write into, or an empty string.
std::string outputFolderProblem(const std::string& path);
// True when the folder `path` would be written into has (next to) no room
// left, for this user.
bool folderIsFull(const std::string& path);
// True when the folder of `path` cannot take `bytes` more (its file system
// says so for a file of that size).
bool folderHasNoRoomFor(const std::string& path, long long bytes);
// True when both paths name one existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// True for the results that come from the file system (a missing file or
// folder, no permission, a full disk, a name in use or not valid).
bool isFileSystemResult(HRESULT hr);
bool isDiskFull(HRESULT hr);

// A failure of work that read `input` and wrote `output`, named by the file
// at fault: the input's own problem when it has one (a local file only); a
// full disk or a file system result the output's problem explains, the
// output; else the input with `why` (the result in words).
std::string describeWorkFailure(const std::string& input, const std::string& output, HRESULT hr,
                                const std::string& why);

// A thumbnail failure named by the file it concerns: the source's own
// problem when it has one (a local file only), else the output's when the
// HRESULT is a file system one, else the source with the HRESULT in words.
std::string describeThumbnailFailure(const std::string& source, const std::string& jpeg, HRESULT hr);
