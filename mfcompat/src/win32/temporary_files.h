// Temporary files written beside the file they are to replace (in the same
// folder, so that the rename stays on one file system), named so that the
// next writer of that file can tell them and whether their writer is gone:
//
//   ".<stem>.corvane-<purpose>-<pid>-XXXXXX<extension>"  for "<stem><extension>"
//
// The name fits the folder's limit on names (a long stem is shortened, at a
// character boundary), XXXXXX makes it unique, and the file is created
// holding the advisory write lock (file_sharing.h), which lasts as long as
// its descriptor (or a duplicate of it) stays open. A temporary whose
// process no longer runs and whose lock nobody holds belongs to a writer
// that was killed: removeAbandonedTemporaries removes it.
//
// Threading: any thread; keeps nothing. Ownership: the caller owns the
// descriptor and the file created.
#pragma once

#include <string>

namespace mfcompat {

// A new, locked temporary for `target` (links already followed), open for
// reading and writing: its descriptor and, in `name`, its path; -1 with
// errno set when it cannot be created.
int createTemporaryFor(const std::string& target, const char* purpose, std::string& name);

// Removes the temporaries of `target` (of any purpose) that killed writers
// left, and theirs in turn (a transcode's temporary has the recording's).
void removeAbandonedTemporaries(const std::string& target);

}  // namespace mfcompat
