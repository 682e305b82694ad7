// Where the sink writer writes: the narrow file name of a wide path, the
// muxer a path and the creation attributes call for, and the result code
// of a file that could not be created.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "mfcompat/mfobjects.h"

namespace mfcompat::sink {

// Converts as narrowFromWide does: the current locale, else UTF-8. A
// character no encoding holds fails with
// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION): a lossy name would
// create some other file.
HRESULT narrowPath(LPCWSTR wide, std::string& narrow);

// MF_TRANSCODE_CONTAINERTYPE = MFTranscodeContainerType_MPEG4 selects "mp4"
// whatever the extension; another container type is
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE. Without the attribute the extension
// decides, ignoring case: .mp4, .m4v, .m4a -> "mp4", .mov -> "mov"; any
// other is MF_E_UNSUPPORTED_BYTESTREAM_TYPE.
HRESULT chooseMuxer(IMFAttributes* attributes, const std::string& path, const AVOutputFormat** muxer);

// The HRESULT for a failed open (an AVERROR from avio_open):
//   ENOENT, ENOTDIR          HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
//   EACCES, EPERM, EROFS,
//   EISDIR, ETXTBSY          E_ACCESSDENIED
//   ENAMETOOLONG             HRESULT_FROM_WIN32(ERROR_INVALID_NAME)
//   ENOSPC, EDQUOT           HRESULT_FROM_WIN32(ERROR_DISK_FULL)
//   ENOMEM                   E_OUTOFMEMORY
//   anything else            E_FAIL
HRESULT openFailure(int averror);

}  // namespace mfcompat::sink
