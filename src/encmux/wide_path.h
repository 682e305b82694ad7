// The pipeline's narrow path as the wide name Media Foundation is given.
//
// On Windows it is read as Windows' own narrow ("A") functions read a path:
// in the ANSI code page, whatever C runtime locale the host has set (the
// library's runtime is not the host's, so its locale is never the host's).
// Elsewhere the C runtime's conversion reads it (mfcompat: the current
// locale, then UTF-8, the encoding of Linux file names).
//
// Bytes that are not text in that encoding make it return false: a guessed
// name would create some other file. Stateless; any thread.
#pragma once

#include <string>

bool widenPath(const char* path, std::wstring& wide);
