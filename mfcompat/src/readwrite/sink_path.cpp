#include "readwrite/sink_path.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <strings.h>

#include "mfcompat/mfreadwrite.h"

namespace mfcompat::sink {

HRESULT narrowPath(LPCWSTR wide, std::string& narrow) {
    if (!wide) return E_POINTER;
    narrow.clear();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t* p = wide; *p; ++p) {
        size_t n = std::wcrtomb(bytes, *p, &state);
        if (n == static_cast<size_t>(-1)) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        narrow.append(bytes, n);
    }
    // Return a stateful encoding to its initial shift state.
    size_t n = std::wcrtomb(bytes, L'\0', &state);
    if (n == static_cast<size_t>(-1)) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    if (n > 1) narrow.append(bytes, n - 1);
    return narrow.empty() ? E_INVALIDARG : S_OK;
}

namespace {

const char* muxerForExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    const char* extension = path.c_str() + dot;
    for (const char* mp4 : {".mp4", ".m4v", ".m4a"})
        if (strcasecmp(extension, mp4) == 0) return "mp4";
    if (strcasecmp(extension, ".mov") == 0) return "mov";
    return nullptr;
}

}  // namespace

HRESULT chooseMuxer(IMFAttributes* attributes, const std::string& path, const AVOutputFormat** muxer) {
    *muxer = nullptr;
    GUID container{};
    const char* name = nullptr;
    if (attributes && SUCCEEDED(attributes->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &container))) {
        if (container != MFTranscodeContainerType_MPEG4) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        name = "mp4";
    } else {
        name = muxerForExtension(path);
        if (!name) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    *muxer = av_guess_format(name, nullptr, nullptr);
    return *muxer ? S_OK : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

HRESULT openFailure(int averror) {
    switch (-averror) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return E_ACCESSDENIED;
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

}  // namespace mfcompat::sink
