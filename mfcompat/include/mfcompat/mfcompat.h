// mfcompat: corvane's Linux platform layer — the Win32, COM, Media
// Foundation and imaging subset the library calls, with the same names and
// signatures as on Windows, implemented over FFmpeg's libraries, x264,
// libjpeg-turbo and SDL2. Include this one header.
#pragma once

#include "mfcompat/wintypes.h"
#include "mfcompat/unknwn.h"
#include "mfcompat/propvariant.h"
#include "mfcompat/objbase.h"
#include "mfcompat/kernel.h"
#include "mfcompat/mferror.h"
#include "mfcompat/mfobjects.h"
#include "mfcompat/mftransform.h"
#include "mfcompat/mfreadwrite.h"
#include "mfcompat/winuser.h"
#include "mfcompat/mfplay.h"
#include "mfcompat/mfidl.h"
#include "mfcompat/wincodec.h"
