// Wide path and URL handling shared by the source reader, the sink writer
// and the imaging streams: Windows hands wide strings, the C library wants
// bytes.
#pragma once

#include <string>

#include "mfcompat/wintypes.h"

namespace mfcompat {

// Converts a wide string to a multibyte string in the current locale (the
// process's LC_CTYPE); a string the locale cannot express (anything beyond
// ASCII in the "C" locale) is written as UTF-8, the encoding of Linux file
// names, so a host that never set its locale still reaches its files. Only
// what no encoding holds (a lone surrogate, a value above U+10FFFF) fails,
// with HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION).
HRESULT narrowFromWide(LPCWSTR wide, std::string& narrow);

// A file path from a plain path or a file:// URL ("file:///dir/a%20b.mp4",
// "file://localhost/dir/x.mp4"); escapes are decoded after the conversion to
// bytes, so "%C3%A9" gives the UTF-8 bytes of "é" whatever the locale. Other
// schemes (http:, rtsp:) fail with MF_E_UNSUPPORTED_SCHEME.
HRESULT pathFromUrl(LPCWSTR url, std::string& path);

// The HRESULT for an errno value of a failed file operation.
HRESULT hresultFromErrno(int error);

}  // namespace mfcompat
