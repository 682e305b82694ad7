// The thumbnail maker behind GetThumbNail2: decodes a representative frame
// of a video file, shapes it upright into the box and writes it as JPEG.
// Runs wholly on the calling thread; starts and shuts down COM and Media
// Foundation around the call.
#pragma once

#include <cstdint>

#include "frame/platform.h"

HRESULT makeThumbnail(const wchar_t* sourcePath, const wchar_t* jpegPath, int32_t maxWidth, int32_t maxHeight);
