// Which files a thumbnail may read and write, decided before either is
// opened for its content.
//
//   the source exists and is not a regular file    MF_E_UNSUPPORTED_BYTESTREAM_TYPE
//     (a FIFO or a device: the thumbnail reads its source twice, once to
//     choose the moment and once to decode, and a FIFO's second open would
//     wait forever for a writer)
//   the JPEG path exists and is not a regular file  E_ACCESSDENIED
//     (a folder, a FIFO, a device: never replaced by a file)
//   the JPEG path names the source file, by any     HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
//     name (a link, another spelling)
//   otherwise                                       S_OK
//
// A source may be a path or a file: URL, which names its file the same way;
// one that does not open as a file (missing, another scheme) is left to the
// source reader, which reports it. Symbolic links are followed: a link to
// a regular file is that file. Runs on the caller's thread; keeps nothing.
#pragma once

#include "core/platform.h"

HRESULT checkThumbnailPaths(const wchar_t* sourcePath, const wchar_t* jpegPath);
