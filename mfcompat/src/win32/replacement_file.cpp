/*
 * Writes a new version of a file under a temporary name and swaps it in at the end. The order is
 * create(), writing through the descriptor it hands out, then commit() or abandon(). Links are
 * resolved before the temporary is named, so it lies in the folder of the real file and not in
 * that of the link. `temporary` and `committed` together tell abandon() whether there is still
 * something to delete.
 */
#include "win32/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "win32/path_conversion.h"
#include "win32/file_sharing.h"

namespace mfcompat {

namespace {

std::string randomLetters() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // The array holds 62 characters and a NUL, so its size of 63 less 2 gives 61, the last usable
    // index.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (int i = 0; i < 6; ++i) text += letters[pick(generator)];
    return text;
}

// Room for the decoration within a file name's 255 bytes: a long name is
// shortened in the temporary's name, at a character boundary.
std::string shortened(std::string stem) {
    constexpr size_t kLongest = 180;
    if (stem.size() <= kLongest) return stem;
    // If a two-byte character occupies bytes 179 and 180, byte 180 is a continuation byte; the cut
    // moves back to 179 and drops the character whole.
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem;
}

std::string temporaryNameFor(const std::string& target, const char* purpose) {
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: ".profile" is all stem, while
    // "clip.mp4" splits into "clip" and ".mp4".
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    std::string stem = name.substr(0, name.size() - extension.size());
    return folder + "." + shortened(stem) + ".corvane-" + purpose + "-" + randomLetters() + extension;
}

}  // namespace

bool followLinks(const std::string& name, std::string& target) {
    target = name;
    // The limit on hops is what ends a loop of links.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // One byte more than the reported length, so a completely filled buffer shows that the
        // link was cut off. A reported size of 0 gets room for 255 bytes instead.
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) return false;
        link.resize(static_cast<size_t>(length));
        size_t slash = target.find_last_of('/');
        // A relative link counts from the folder that holds it: "/a/b" pointing to "c" gives
        // "/a/c".
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    return false;
}

HRESULT ReplacementFile::checkTarget(const std::string& name, std::string& target) {
    if (name.empty()) return E_INVALIDARG;
    if (!followLinks(name, target)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    struct stat existing {};
    // What the rename would do to a folder, a FIFO, a device or a read-only
    // file, Windows refuses when the file is opened. Read-only is the mode's
    // own bits, not what the kernel grants: root may write anything.
    if (::stat(target.c_str(), &existing) == 0 &&
        (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        return E_ACCESSDENIED;
    return checkWriteSharing(target);
}

HRESULT ReplacementFile::create(const std::string& name, const char* purpose, int& descriptor) {
    descriptor = -1;
    // Has to run before the flag is reset: after a commit, abandon() would otherwise unlink a name
    // that has already been renamed away.
    abandon();
    committed = false;
    if (HRESULT hr = checkTarget(name, target); FAILED(hr)) return hr;
    struct stat existing {};
    bool replaces = ::stat(target.c_str(), &existing) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryNameFor(target, purpose);
        // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file;
        // the loop then draws new letters.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Set explicitly because the umask has already trimmed the mode given to open().
            if (replaces) ::fchmod(fd, existing.st_mode & 07777);
            // Recorded only after the open succeeded, so abandon() can delete no file that this
            // object did not create.
            temporary = candidate;
            descriptor = fd;
            return S_OK;
        }
        if (errno == EEXIST) continue;
        // The temporary file is new: a missing entry is a missing folder.
        if (errno == ENOENT || errno == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        return hresultFromErrno(errno);
    }
    return E_FAIL;
}

HRESULT ReplacementFile::commit() {
    if (committed) return S_OK;
    if (temporary.empty()) return E_UNEXPECTED;
    // A failure leaves `temporary` and `committed` unchanged, so commit() can be tried again.
    HRESULT hr = replaceSharedFile(temporary, target);
    if (SUCCEEDED(hr)) committed = true;
    return hr;
}

void ReplacementFile::abandon() {
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
    temporary.clear();
}

}  // namespace mfcompat
