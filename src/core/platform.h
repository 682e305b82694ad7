// The one place that chooses the platform headers: the Windows SDK on
// Windows, mfcompat (the same names over FFmpeg, x264, libjpeg-turbo and
// SDL2) elsewhere. Everything in src/ includes this instead of either.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mfreadwrite.h>
#include <mftransform.h>
#include <mfplay.h>
#include <codecapi.h>
#include <propvarutil.h>
#include <wincodec.h>
#include <shlwapi.h>
#else
#include <mfcompat/mfcompat.h>
#endif

// A display matrix can mirror the picture as well as turn it. mfcompat's
// media types say so in an attribute of their own; Windows' types carry
// only the turn, so there a mirrored picture is shown turned alone.
#if defined(_WIN32)
#define CORVANE_HAS_VIDEO_MIRROR 0
#else
#define CORVANE_HAS_VIDEO_MIRROR 1
#endif

// mfcompat's sink writer writes a recording in fragments while it runs, so
// a recording that ends without stop keeps what reached the file; Windows'
// sink writer writes the index at the end only.
#if defined(_WIN32)
#define CORVANE_RECORDS_IN_FRAGMENTS 0
#else
#define CORVANE_RECORDS_IN_FRAGMENTS 1
#endif
