/*
 * Names, creates and cleans up the temporaries that stand beside a target file. Creation and
 * cleanup build the same prefix from the target's folder and stem, so a later writer finds what
 * earlier ones left by listing the folder. The pid in each name is the first test of whether its
 * writer is gone, and the file's lock is the second.
 */
#include "win32/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "win32/file_sharing.h"

namespace mfcompat {

namespace {

constexpr char kMark[] = ".corvane-";
// What the decoration takes besides the stem and the extension: the dot,
// the mark, the longest purpose, a pid (up to 10 digits), two dashes and
// six letters.
constexpr size_t kDecoration = 1 + sizeof kMark - 1 + 12 + 10 + 2 + 6;
constexpr size_t kLongestExtension = 16;

struct NameParts {
    std::string folder;  // with its slash, or empty
    std::string stem, extension;
};

NameParts split(const std::string& target) {
    NameParts parts;
    const size_t slash = target.find_last_of('/');
    parts.folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A leading dot starts no extension, so ".profile" is all stem. An ending longer than 16
    // characters, dot included, also stays in the stem, which can be shortened.
    const bool hasExtension = dot != std::string::npos && dot != 0 && name.size() - dot <= kLongestExtension;
    parts.extension = hasExtension ? name.substr(dot) : "";
    parts.stem = name.substr(0, name.size() - parts.extension.size());
    return parts;
}

size_t longestName(const std::string& folder) {
    // pathconf gives -1 both for no limit and for an error; 255 is used for either.
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// The part of every temporary's name of `target` before its purpose, the
// same for every writer of it.
std::string prefixOf(const NameParts& parts) {
    const size_t limit = longestName(parts.folder);
    // The decoration takes 40 bytes, so with a limit of 255 and ".mp4" the stem may have 211. The
    // comparison comes first because the unsigned subtraction would wrap.
    const size_t room = limit > kDecoration + parts.extension.size() ? limit - kDecoration - parts.extension.size() : 1;
    std::string stem = parts.stem;
    if (stem.size() > room) {
        // Steps back while the first byte dropped is a UTF-8 continuation byte, so that no
        // character is split.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return "." + stem + kMark;
}

std::string randomLetters() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // The array holds 62 characters and a terminating null; the bounds are inclusive, so the last
    // index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (int i = 0; i < 6; ++i) text += letters[pick(generator)];
    return text;
}

// The pid in "<purpose>-<pid>-XXXXXX<extension>", or 0.
pid_t ownerOf(const std::string& rest, const std::string& extension) {
    // The minimum of 9 keeps the index arithmetic below from wrapping. The extension must match
    // because "a.mp4" and "a.mkv" share the prefix ".a.corvane-".
    if (rest.size() < extension.size() + 9 || rest.compare(rest.size() - extension.size(), std::string::npos, extension))
        return 0;
    const std::string body = rest.substr(0, rest.size() - extension.size());  // purpose-pid-XXXXXX
    const size_t last = body.size() - 7;
    if (body[last] != '-') return 0;
    // Searching backwards from the last dash lets the purpose contain dashes itself.
    const size_t dash = body.rfind('-', last - 1);
    if (dash == std::string::npos || dash == 0 || dash + 1 >= last) return 0;
    pid_t pid = 0;
    for (size_t i = dash + 1; i < last; ++i) {
        // Checked before multiplying: at most 100000000 * 10 + 9 results, which fits a 32-bit
        // pid_t.
        if (body[i] < '0' || body[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (body[i] - '0');
    }
    return pid;
}

// Signal 0 only probes. EPERM means the process exists but belongs to someone else, so it counts
// as running.
bool processRuns(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Removed only while holding its lock: a writer that still has it open (in
// another pid namespace, say) keeps it.
bool removeIfUnlocked(const std::string& path) {
    // O_NONBLOCK keeps a FIFO of that name from stalling the open, and O_NOFOLLOW refuses a
    // symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Names are collected first and removed after the listing is closed, so the folder isn't changed
// while it is being read. Each removed file is then treated as a target in its own right, until
// depth reaches 0.
void removeAbandoned(const std::string& target, int depth) {
    const NameParts parts = split(target);
    const std::string prefix = prefixOf(parts);
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(parts.folder.empty() ? "." : parts.folder.c_str()),
                                                ::closedir);
    if (!folder) return;
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const pid_t owner = ownerOf(name.substr(prefix.size()), parts.extension);
        // An owner of 0 marks a name that doesn't parse, which is left alone.
        if (owner > 0 && !processRuns(owner)) abandoned.push_back(parts.folder + name);
    }
    folder.reset();
    for (const std::string& path : abandoned)
        if (removeIfUnlocked(path) && depth > 0) removeAbandoned(path, depth - 1);
}

}  // namespace

int createTemporaryFor(const std::string& target, const char* purpose, std::string& name) {
    const NameParts parts = split(target);
    const std::string start = parts.folder + prefixOf(parts) + purpose + "-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = start + randomLetters() + parts.extension;
        // O_EXCL makes an existing name fail instead of being reused; only that failure draws new
        // letters, any other is returned with its errno.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) lockForWriting(fd);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Depth 1 covers the target's temporaries and the temporaries of those.
void removeAbandonedTemporaries(const std::string& target) { removeAbandoned(target, 1); }

}  // namespace mfcompat
