/*
 * Converts the output path, picks the container muxer and maps a failed open to a result code. The
 * functions share no state, and chooseMuxer works on a path that is already narrow.
 */
#include "readwrite/sink_path.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <strings.h>

#include "mfcompat/mfreadwrite.h"
#include "win32/path_conversion.h"

namespace mfcompat::sink {

HRESULT narrowPath(LPCWSTR wide, std::string& narrow) {
    HRESULT hr = narrowFromWide(wide, narrow);
    // An empty result counts as a bad argument, so success means at least one character.
    if (SUCCEEDED(hr) && narrow.empty()) return E_INVALIDARG;
    return hr;
}

namespace {

const char* muxerForExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.mp4/take" has no extension and gets
    // nullptr.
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
    // av_guess_format returns null when libavformat has no muxer of that name.
    return *muxer ? S_OK : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

HRESULT openFailure(int averror) {
    int error = -averror;
    // Creating a file: a missing entry on the way is a missing folder.
    if (error == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Decided before hresultFromErrno, which maps the errors not named here.
    if (error == ETXTBSY) return E_ACCESSDENIED;
    return hresultFromErrno(error);
}

}  // namespace mfcompat::sink
