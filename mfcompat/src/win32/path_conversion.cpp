/*
 * Turns wide strings into the bytes the C library takes, and errno values into HRESULTs.
 * pathFromUrl narrows the whole text first, then decides between plain path, foreign scheme and
 * file URL, and only the file URL goes on to percentDecode. A plain path therefore keeps a literal
 * "%20" in its name. The functions hold no state of their own, but the conversion follows the
 * process's current locale.
 */
#include "win32/path_conversion.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cwchar>

#include "mfcompat/mferror.h"
#include "win32/utf8.h"

namespace mfcompat {

namespace {

// The bytes of `wide` in the current locale; false when the locale cannot
// represent one of its characters.
bool narrowThroughLocale(LPCWSTR wide, std::string& narrow) {
    narrow.clear();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t* p = wide; *p; ++p) {
        size_t n = std::wcrtomb(bytes, *p, &state);
        // The characters before the bad one stay in `narrow`, so after false its content is only a
        // fragment.
        if (n == static_cast<size_t>(-1)) return false;
        narrow.append(bytes, n);
    }
    // Return a stateful encoding to its initial shift state.
    size_t n = std::wcrtomb(bytes, L'\0', &state);
    if (n == static_cast<size_t>(-1)) return false;
    // The count includes the terminating NUL, which is left out. In an encoding without shift
    // states n is 1 and nothing is added.
    if (n > 1) narrow.append(bytes, n - 1);
    return true;
}

}  // namespace

HRESULT narrowFromWide(LPCWSTR wide, std::string& narrow) {
    if (!wide) return E_POINTER;
    // The locale goes first and UTF-8 is the fallback; encodeUtf8 clears the fragment a failed
    // first try left behind.
    if (narrowThroughLocale(wide, narrow) || encodeUtf8(wide, narrow)) return S_OK;
    return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static HRESULT percentDecode(const std::string& text, std::string& decoded) {
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives -1 and is refused. "%41"
        // gives high 4 and low 1, so 4 * 16 + 1 = 65, "A".
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) return MF_E_INVALIDNAME;
        decoded += static_cast<char>(high * 16 + low);
        // Steps over the two digits, and the loop over the "%". Output is not scanned again, so
        // "%2541" becomes "%41" and not "A".
        i += 2;
    }
    // A NUL byte would silently shorten the path.
    return decoded.find('\0') == std::string::npos ? S_OK : MF_E_INVALIDNAME;
}

// Only `text` is folded, so `prefix` has to be given in lower case.
static bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// "scheme:" with a scheme of two letters or more (one letter would be a
// drive, which this platform has not).
static bool hasScheme(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A slash before the colon ends up here too, so "dir/a:b" counts as a path.
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

HRESULT pathFromUrl(LPCWSTR url, std::string& path) {
    std::string narrow;
    HRESULT hr = narrowFromWide(url, narrow);
    if (FAILED(hr)) return hr;
    if (narrow.empty()) return E_INVALIDARG;
    if (!startsWithNoCase(narrow, "file:")) {
        if (hasScheme(narrow)) return MF_E_UNSUPPORTED_SCHEME;
        // Copied without decoding, since a percent sign is an ordinary character in a file name.
        path = narrow;
        return S_OK;
    }
    std::string rest = narrow.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        size_t slash = rest.find('/');
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return MF_E_UNSUPPORTED_SCHEME;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (rest.empty()) return E_INVALIDARG;
    return percentDecode(rest, path);
}

HRESULT hresultFromErrno(int error) {
    switch (error) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

}  // namespace mfcompat
