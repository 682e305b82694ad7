// What a path names, learnt without reading it: whether it opens at all,
// whether it is a regular file, and which file it is, so that two names of
// one file (links, other spellings) are told apart from two files.
//
// A source may be named by a file: URL; localPathOf gives the path it
// names (anything else is returned as given). The path is opened for its attributes only, which neither reads the file nor
// waits on a FIFO. Symbolic links are followed. Any thread; keeps nothing.
#pragma once

#include <string>

#include "core/platform.h"

struct FileIdentity {
    bool opened = false;   // something exists there and could be opened
    bool regular = false;  // it is a regular file (no folder, FIFO or device)
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
};

std::wstring localPathOf(const wchar_t* pathOrFileUrl);
FileIdentity identifyFile(const wchar_t* path);
// Both opened and the same file.
bool sameFile(const FileIdentity& a, const FileIdentity& b);
