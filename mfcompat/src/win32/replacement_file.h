// A file written beside the one it replaces and put in its place by rename
// only once it is whole, so that a failed or abandoned write leaves the old
// file exactly as it was and nothing new; the transcode's output and the
// imaging stream's files are written this way.
//
// The temporary file is hidden in the target's folder and says what it is
// and whose it is: ".<name>.corvane-<purpose>-<pid>-XXXXXX<extension>" for a
// target "<name><extension>" (temporary_files.h), locked while this object
// has it; creating one removes those that killed writers of the target left.
// A symbolic link is followed to the file it names, which is the one
// replaced (the link stays). Refused before anything is created:
//   the target exists and is a folder, FIFO or device, or is read-only by
//     its mode (whoever the caller is: root too)         E_ACCESSDENIED
//   the target is a mount point (a file bind-mounted
//     there), which no rename replaces                  E_ACCESSDENIED
//   the target is held open for reading, or is being
//     recorded (file_sharing.h)                          HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
//   the target's folder is missing                       HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
// The new file takes the mode of the file it replaces.
//
// Threading: one thread at a time per object. Ownership: the temporary file
// is removed by abandon() and by the destructor unless commit() put it in
// place.
#pragma once

#include <string>

#include "mfcompat/wintypes.h"

namespace mfcompat {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() { abandon(); }

    // The refusals of create() that concern the target alone (not its
    // folder), without creating anything; `target` receives the file a
    // link names.
    static HRESULT checkTarget(const std::string& name, std::string& target);
    // Creates the temporary file for `name`; `descriptor` receives it open
    // for writing, owned by the caller.
    HRESULT create(const std::string& name, const char* purpose, int& descriptor);
    const std::string& temporaryPath() const { return temporary; }
    const std::string& targetPath() const { return target; }
    // Renames the temporary file over the target (refused while a reader
    // holds the target); after a failure the temporary file is still there
    // for abandon().
    HRESULT commit();
    // Removes the temporary file unless it was committed.
    void abandon();
    // Lets go of the temporary's lock, for another writer that puts its own
    // (locked) file at the temporary's name.
    void unlock();

private:
    std::string target;
    std::string temporary;
    int lockFd = -1;  // the temporary's, holding its lock
    bool committed = false;
};

// Something is mounted at `path` (a file bind-mounted over it): a rename
// cannot replace it.
bool isMountPoint(const std::string& path);

// The file a chain of symbolic links ends at (which need not exist: a
// dangling link's file would be created). False for a loop or an unreadable
// link.
bool followLinks(const std::string& name, std::string& target);

}  // namespace mfcompat
