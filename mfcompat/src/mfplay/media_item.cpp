/*
 * Answers questions about one opened media file from the facts gathered when it was opened,
 * without reading the file again. The player that made the item is reached through a slot shared
 * with it, which the player empties when it shuts down.
 */
#include "mfplay/media_item.h"

#include "mfcompat/objbase.h"

namespace mfcompat::mfplay {

HRESULT MediaItem::GetMediaPlayer(IMFPMediaPlayer** mediaPlayer) {
    if (!mediaPlayer) return E_POINTER;
    *mediaPlayer = *owner;
    // An item may outlive its player's shutdown; the emptied slot then gives this error.
    if (!*mediaPlayer) return MF_E_SHUTDOWN;
    (*mediaPlayer)->AddRef();
    return S_OK;
}

HRESULT MediaItem::GetURL(LPWSTR* result) {
    if (!result) return E_POINTER;
    // The terminating null is counted: 5 characters take 6 * sizeof(wchar_t) bytes. The caller
    // frees the copy with CoTaskMemFree.
    size_t bytes = (url.size() + 1) * sizeof(wchar_t);
    *result = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*result) return E_OUTOFMEMORY;
    std::memcpy(*result, url.c_str(), bytes);
    return S_OK;
}

HRESULT MediaItem::GetUserData(DWORD_PTR* result) {
    if (!result) return E_POINTER;
    *result = userData;
    return S_OK;
}

HRESULT MediaItem::SetUserData(DWORD_PTR value) {
    userData = value;
    return S_OK;
}

// Either pointer may be null. A stream that exists counts as selected.
HRESULT MediaItem::HasVideo(BOOL* hasVideo, BOOL* selected) {
    if (hasVideo) *hasVideo = facts.hasVideo;
    if (selected) *selected = facts.hasVideo;
    return S_OK;
}

HRESULT MediaItem::HasAudio(BOOL* hasAudio, BOOL* selected) {
    if (hasAudio) *hasAudio = facts.hasAudio;
    if (selected) *selected = facts.hasAudio;
    return S_OK;
}

HRESULT MediaItem::GetDuration(REFGUID positionType, PROPVARIANT* duration) {
    if (!duration) return E_POINTER;
    if (positionType != MFP_POSITIONTYPE_100NS) return MF_E_UNSUPPORTED_TIME_FORMAT;
    // Zero or less means the length is unknown.
    if (facts.duration <= 0) return MF_E_NO_DURATION;
    return InitPropVariantFromInt64(facts.duration, duration);
}

HRESULT MediaItem::GetNumberOfStreams(DWORD* streamCount) {
    if (!streamCount) return E_POINTER;
    *streamCount = facts.streamCount;
    return S_OK;
}

}  // namespace mfcompat::mfplay
