#include "thumbnail/thumbnail_paths.h"

#include "core/file_identity.h"

HRESULT checkThumbnailPaths(const wchar_t* sourcePath, const wchar_t* jpegPath) {
    FileIdentity source = identifyFile(localPathOf(sourcePath).c_str());
    if (source.opened && !source.regular) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    FileIdentity jpeg = identifyFile(jpegPath);
    if (!jpeg.opened) return S_OK;
    if (!jpeg.regular) return E_ACCESSDENIED;
    if (sameFile(source, jpeg)) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    return S_OK;
}
