/*
 * Turns both paths into file identities and judges source kind, JPEG kind, then sameness; a JPEG
 * path that does not open ends the checks with success.
 */
#include "thumbnail/thumbnail_paths.h"

#include "core/file_identity.h"
#include "corvane/corvane.h"

HRESULT checkThumbnailPaths(const wchar_t* sourcePath, const wchar_t* jpegPath) {
    FileIdentity source = identifyFile(localPathOf(sourcePath).c_str());
    if (source.opened && !source.regular) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    FileIdentity jpeg = identifyFile(jpegPath);
    if (!jpeg.opened) return S_OK;
    if (!jpeg.regular) return CORVANE_THUMB_E_JPEG_REFUSED;
    if (sameFile(source, jpeg)) return CORVANE_THUMB_E_JPEG_IN_USE;
    return S_OK;
}
