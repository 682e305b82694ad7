// The thumbnail maker behind GetThumbNail2: decodes a representative frame
// of a video file, shapes it upright into the box and writes it as JPEG.
// Runs wholly on the calling thread; starts and shuts down COM and Media
// Foundation around the call. Paths are checked first (thumbnail_paths.h):
// a source that is not a regular file, and a JPEG path that is not one or
// that names the source, are refused before anything is read or written.
#pragma once

#include <cstdint>

#include "core/platform.h"

HRESULT makeThumbnail(const wchar_t* sourcePath, const wchar_t* jpegPath, int32_t maxWidth, int32_t maxHeight);
