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
std::string inputFileProblem(const std::string& path);
// Why a file cannot be created at `path` ("no such folder", "permission
// denied", "is a folder"), or an empty string when nothing is visibly wrong.
std::string outputFileProblem(const std::string& path);
// Why `path` cannot be used as a folder to write into, or an empty string.
std::string outputFolderProblem(const std::string& path);

// A thumbnail failure named by the file it concerns: the source's own
// problem when it has one (a local file only), else the output's when the
// HRESULT is a file system one, else the source with the HRESULT in words.
std::string describeThumbnailFailure(const std::string& source, const std::string& jpeg, HRESULT hr);
