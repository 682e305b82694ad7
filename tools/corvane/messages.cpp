/*
 * Turns failures into sentences and probes the file system to find the path at fault. Two tables
 * hold the wording, one searched by HRESULT, the other by a pipeline operation together with its
 * code; a code without a row gets a general sentence that keeps the number. The path probes return
 * a reason or an empty string, so callers can chain them and stop at the first reason.
 * describeWorkFailure joins both halves after a failure: it probes the input, then the output, and
 * falls back on the caller's wording. Nothing is kept between calls, so an answer holds for the
 * moment of the probe.
 */
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

// A write that meets the end of the disk's room, as Windows words it too.
#ifndef ERROR_HANDLE_DISK_FULL
#define ERROR_HANDLE_DISK_FULL 39L
#endif

// Returns the exit code, so a command can print and leave in one statement. The texts are %s
// arguments, so a percent sign in a file name prints as it is.
int reportFailure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "corvane %s: %s\n", command.c_str(), message.c_str());
    return kExitFailed;
}

int reportUsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "corvane %s: %s\nrun 'corvane %s --help' for its usage\n", command.c_str(),
                 message.c_str(), command.c_str());
    return kExitUsage;
}

namespace {

struct HresultText {
    HRESULT code;
    const char* text;
};

// The results the library and its platform give for a user's files and
// media; anything else is named by its code alone.
const HresultText kHresultTexts[] = {
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no such file"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no such folder"},
    {E_ACCESSDENIED, "permission denied"},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "the disk is full"},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), "the disk is full"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "permission denied"},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "the file is in use (it is the input, or open for reading)"},
    {E_UNEXPECTED, "an unexpected failure of the media platform"},
    {E_ABORT, "the work was stopped"},
    {MF_E_UNSUPPORTED_FORMAT, "the format is not supported"},
    {MF_E_NOT_FOUND, "a needed component was not found"},
    {MF_E_NOT_AVAILABLE, "a needed component is not available"},
    {MF_E_NO_DURATION, "the media has no duration"},
    {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, "not a media file that can be read"},
    {MF_E_TOPO_UNSUPPORTED, "it has no audio or video stream that can be handled"},
    {MF_E_SINK_NO_STREAMS, "there is no stream to write"},
    {MF_E_SINK_NO_SAMPLES_PROCESSED, "nothing could be written"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "a decoder or encoder could not be set up for its streams"},
    {MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_MEDIATYPE_COMBINATION, "its streams cannot be converted"},
    {MF_E_UNSUPPORTED_RATE, "that playback rate is not supported"},
    {MF_E_INVALID_TIMESTAMP, "its time stamps are not valid"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), "the file name is not valid"},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION), "the file name cannot be converted in this locale"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "an argument is not valid"},
    {E_POINTER, "a required argument is missing"},
    {E_NOTIMPL, "not available in this build"},
    {E_FAIL, "the picture could not be scaled or turned (is libkvr.so installed next to libcorvane.so?)"},
    {MF_E_INVALID_FILE_FORMAT, "the file is damaged or not a media file"},
    {MF_E_INVALID_FORMAT, "the file is damaged or not a media file"},
    {MF_E_UNSUPPORTED_SCHEME, "that kind of URL cannot be opened"},
    {MF_E_INVALIDSTREAMNUMBER, "it has no video stream"},
    {MF_E_INVALIDMEDIATYPE, "its video cannot be decoded"},
    {MF_E_TOPO_CODEC_NOT_FOUND, "no decoder for its video"},
    {MF_E_INVALID_STREAM_DATA, "its video data is damaged"},
    {MF_E_END_OF_STREAM, "the video ended before a picture could be decoded"},
    {MF_E_NOT_INITIALIZED, "the reader could not be created"},
    {MF_E_INVALIDREQUEST, "the request is not valid in this state"},
    {MF_E_SHUTDOWN, "the media platform was shut down"},
    {MF_E_PLATFORM_NOT_INITIALIZED, "the media platform could not be started"},
    {RPC_E_CHANGED_MODE, "the thread's apartment has another threading model"},
};

// The cast lets the signed HRESULT go through %X, and the padding keeps eight digits:
// E_OUTOFMEMORY reads 0x8007000E, ten characters that fit the buffer with their terminator.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Takes the errno value as an argument, because a later system call may overwrite errno itself.
// Where the HRESULT table knows the same condition the words agree, so a full disk reads alike
// from either side.
std::string errnoText(int error) {
    switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a folder";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a folder";
    case ENAMETOOLONG: return "the name is too long";
    case ELOOP: return "too many symbolic links";
    case EROFS: return "read-only file system";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ENXIO: return "no such device";
    default: return std::strerror(error);
    }
}

// A bare name such as out.mp4 has an empty parent, which a system call would refuse, so it becomes
// the current folder; /tmp/out.mp4 gives /tmp.
std::string parentFolder(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

// Decides whether the output may be blamed: describeWorkFailure runs outputFileProblem only when
// this holds.
bool isFileSystemResult(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
           hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) || isDiskFull(hr) ||
           hr == HRESULT_FROM_WIN32(ERROR_INVALID_NAME) || hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
}

// Two system errors mean a full disk: ERROR_DISK_FULL (112) becomes 0x80070070 and
// ERROR_HANDLE_DISK_FULL (39) becomes 0x80070027. A test for one alone would miss the other.
bool isDiskFull(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL);
}

// Tries the table first (the first matching row wins), then the code's upper half, then plain
// success or failure. Each way out appends the hex form, so the words can be general without
// losing the exact result.
std::string describeHresult(HRESULT hr) {
    for (const HresultText& entry : kHresultTexts)
        if (entry.code == hr) return std::string(entry.text) + " (" + hex(hr) + ")";
    // The rest by where they come from, so that no code stands alone.
    unsigned code = static_cast<unsigned>(hr);
    // An upper half of 0x8007 wraps a system error in the lower half: 0x80070017 is reported as
    // system error 23 (0x17).
    if ((code >> 16) == 0x8007)
        return "the system refused the operation (system error " + std::to_string(code & 0xFFFF) + ", " + hex(hr) + ")";
    if ((code >> 16) == 0xC00D) return "the media platform failed (" + hex(hr) + ")";
    if (SUCCEEDED(hr)) return "no failure (" + hex(hr) + ")";
    return "an unexpected failure (" + hex(hr) + ")";
}

const char* pipelineCallName(PipelineCall call) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when PipelineCall grows.
    switch (call) {
    case PipelineCall::open: return "open";
    case PipelineCall::setVideoFormat: return "setVideoFormat";
    case PipelineCall::setAudioFormat: return "setAudioFormat";
    case PipelineCall::pushVideoFrame: return "pushVideoFrame";
    case PipelineCall::pushAudioSamples: return "pushAudioSamples";
    case PipelineCall::stop: return "stop";
    case PipelineCall::close: return "close";
    }
    return "?";
}

namespace {

// The operation is part of the key, since a code has its meaning only within its own operation; a
// row for one call must not answer for another.
struct PipelineText {
    PipelineCall call;
    int32_t code;
    const char* text;
};

// The documented conditions of each operation's codes, as a user of the
// pipeline meets them.
const PipelineText kPipelineTexts[] = {
    {PipelineCall::open, CORVANE_PIP_OPEN_E_NO_BACKEND, "the pipeline has no backend"},
    {PipelineCall::open, CORVANE_PIP_OPEN_E_ALREADY_OPEN, "a file is already open"},
    {PipelineCall::open, CORVANE_PIP_OPEN_E_NOT_CREATED, "the MP4 writer could not be created"},
    {PipelineCall::setVideoFormat, CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG, "the box size or the frame rate is not valid"},
    {PipelineCall::setVideoFormat, CORVANE_PIP_VIDEOFORMAT_E_WRITING, "writing has already begun"},
    {PipelineCall::setAudioFormat, CORVANE_PIP_AUDIOFORMAT_E_NO_FILE, "no file is open"},
    {PipelineCall::setAudioFormat, CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG,
     "the sample rate and the channel count must be positive"},
    {PipelineCall::setAudioFormat, CORVANE_PIP_AUDIOFORMAT_E_EXISTS, "the audio stream already exists"},
    {PipelineCall::setAudioFormat, CORVANE_PIP_AUDIOFORMAT_E_WRITING, "writing has already begun"},
    {PipelineCall::setAudioFormat, CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED,
     "the AAC encoder does not take this sample rate and channel count"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_NO_FILE, "no file is open"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT, "the video format was not set"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_INVALIDARG,
     "the picture is smaller than 2x2, or its region or planes do not fit the memory given"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_NO_VPP,
     "the frame needs scaling and the post-processing library (libkvr.so beside libcorvane.so) is not there"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_TWO_PLANE, "two-plane frames cannot be scaled"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_SCALING,
     "scaling the frame failed (its format cannot be scaled, or its aspect differs from the first frame's)"},
    {PipelineCall::pushVideoFrame, CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN,
     "the encoder or the file writer refused the frame"},
    {PipelineCall::pushAudioSamples, CORVANE_PIP_PUSHAUDIO_E_NO_FILE, "no file is open"},
    {PipelineCall::pushAudioSamples, CORVANE_PIP_PUSHAUDIO_E_NO_STREAM, "there is no audio stream"},
    {PipelineCall::pushAudioSamples, CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO, "audio came before the first video frame"},
    {PipelineCall::pushAudioSamples, CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN, "the audio writer refused the block"},
    {PipelineCall::stop, CORVANE_PIP_STOP_E_FAILED, "finishing the file failed"},
    {PipelineCall::close, CORVANE_PIP_CLOSE_E_FAILED, "finishing the file failed"},
};

}  // namespace

std::string describePipelineCode(PipelineCall call, int32_t code) {
    for (const PipelineText& entry : kPipelineTexts)
        if (entry.call == call && entry.code == code) return entry.text;
    return "unexpected result " + std::to_string(code);
}

// Checks existence, kind, permission and content in that order; the first that fails gives the
// answer. An empty result does not promise that a later open succeeds.
std::string inputFileProblem(const std::string& path) {
    if (path == "-") return {};
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOENT stands for a missing file and for a missing folder on the way to it. The parent
        // tells them apart: for shots/a.mp4 without a folder shots the answer is "no such folder".
        if (errno == ENOENT && ::access(parentFolder(path).c_str(), F_OK) != 0) return "no such folder";
        return errnoText(errno);
    }
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (::access(path.c_str(), R_OK) != 0) return errnoText(errno);
    // Regular files only: a FIFO or a character device reports size 0 too, though data may come
    // from it.
    if (S_ISREG(info.st_mode) && info.st_size == 0) return "the file is empty";
    return {};
}

bool folderIsFull(const std::string& path) {
    struct statvfs room {};
    // The folder is probed because the file itself may not exist. A file system that reports no
    // blocks at all, as /proc does, has no room to run out of; it and a failed probe count as not
    // full, so the caller goes on to other reasons.
    if (::statvfs(parentFolder(path).c_str(), &room) != 0 || room.f_blocks == 0) return false;
    // What is left to this user (root has the reserved blocks too), less
    // than an MP4 index or a JPEG's last block needs.
    unsigned long long blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
    // Free blocks are counted in units of f_frsize. With units of 4096 bytes, three blocks are
    // 12288 bytes, below the limit of 16384, and count as full; four are exactly 16384 and do not.
    return blocks * room.f_frsize < 16 * 1024;
}

bool folderHasNoRoomFor(const std::string& path, long long bytes) {
    // A writer that fails a write may give back what it had written (a
    // recording drops its unfinished part), so the space left afterwards
    // says little: ask the file system for the room itself.
    std::string folder = parentFolder(path);
    // O_TMPFILE makes a file without a name, so nothing appears in the folder and the space
    // returns when the descriptor closes. Where such a file cannot be made the question stays
    // open, and the answer is false.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // posix_fallocate returns the error number instead of setting errno. Errors other than the two
    // below, such as EINVAL for a size of 0, say nothing about room and give false.
    int result = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    return result == ENOSPC || result == EDQUOT;
}

// stat follows symbolic links, and hard links share an inode, so a second name is recognised by
// what it leads to. An inode number is unique only within its device, hence both comparisons. A
// path that does not exist gives false.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

namespace {

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// Creating the file is the one sure test of a folder: permission bits say
// nothing of /proc, a read-only mount or a full inode table.
std::string creationProblem(const std::string& path) {
    // O_EXCL makes the open fail if the name has appeared since the caller's stat, so an existing
    // file is neither opened nor unlinked here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The caller has already found the folder to exist, so ENOENT here means one that refuses new
    // entries, not a missing one.
    if (fd < 0) return errno == ENOENT ? "the folder takes no new files" : errnoText(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return {};
}

}  // namespace

// Works in three stages: identity with an input, then an existing file judged without opening it,
// then a new file tried out in its folder. The trial file is thus made only where stat found
// nothing.
std::string outputFileProblem(const std::string& path, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs)
        if (input != "-" && sameFile(path, input)) return "is the input file itself";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a folder";
        if (!S_ISREG(info.st_mode)) return std::string("is not a regular file (") + fileKind(info.st_mode) + ")";
        // Reads the mode's write bits because access lets root through: 0444 & 0222 is 0 and is
        // refused, 0644 & 0222 is 0200 and goes on to access.
        if ((info.st_mode & 0222) == 0) return "is read-only";
        if (::access(path.c_str(), W_OK) != 0) return errnoText(errno);
        return {};
    }
    // Only a missing path goes on to the folder tests; another error, such as a loop of links, is
    // already the answer.
    if (errno != ENOENT) return errnoText(errno);
    std::string folderProblem = outputFolderProblem(parentFolder(path));
    if (!folderProblem.empty()) return folderProblem;
    return creationProblem(path);
}

std::string outputFolderProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? "no such folder" : errnoText(errno);
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    // Adding an entry to a folder takes both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return errnoText(errno);
    return {};
}

// The first explanation found wins, so the order of the probes decides which file is blamed: an
// empty input is named even when hr speaks of a full disk.
std::string describeWorkFailure(const std::string& input, const std::string& output, HRESULT hr,
                                const std::string& why) {
    // A source that is missing, a folder, unreadable or empty explains any
    // failure (the library may report such a file as unreadable media); a
    // URL is no file to look at.
    if (input.find("://") == std::string::npos) {
        std::string problem = inputFileProblem(input);
        if (!problem.empty()) return input + ": " + problem;
    }
    // The library reads media from regular files only (a pipe cannot seek).
    if (struct stat info {}; input.find("://") == std::string::npos && ::stat(input.c_str(), &info) == 0 &&
                             !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return input + ": is not a regular file (" + fileKind(info.st_mode) + ")";
    // Reading never fills a disk.
    if (isDiskFull(hr) || folderIsFull(output)) return "cannot write " + output + ": the disk is full";
    // Other results do not come from a path, and probing the output for them could blame, say, a
    // read-only output for a damaged video.
    if (isFileSystemResult(hr)) {
        std::string problem = outputFileProblem(output, {input});
        if (!problem.empty()) return "cannot create " + output + ": " + problem;
    }
    return input + ": " + why;
}

std::string describeThumbnailFailure(const std::string& source, const std::string& jpeg, HRESULT hr) {
    // The hex code reaches the user only through the last fallback of describeWorkFailure; when a
    // file's own problem is found, that is named instead.
    return describeWorkFailure(source, jpeg, hr, describeHresult(hr));
}
