// IMFPMediaItem: one opened media file and what was learnt about it when
// it was opened. Made by MediaPlayer::CreateMediaItemFromURL.
#pragma once

#include <memory>
#include <string>

#include "mfcompat/comobject.h"
#include "mfcompat/mfplay.h"
#include "mfplay/playback_engine.h"

namespace mfcompat::mfplay {

class MediaItem : public ComObject<IMFPMediaItem> {
public:
    // `owner` names the player that made the item; the player clears it
    // when it shuts down, so the item never hands out a dead player.
    MediaItem(std::wstring url, const MediaFacts& facts, std::shared_ptr<IMFPMediaPlayer*> owner, DWORD_PTR userData)
        : url(std::move(url)), facts(facts), owner(std::move(owner)), userData(userData) {}

    const std::wstring& address() const { return url; }
    const MediaFacts& mediaFacts() const { return facts; }
    bool madeBy(IMFPMediaPlayer* player) const { return *owner == player; }

    HRESULT GetMediaPlayer(IMFPMediaPlayer** mediaPlayer) override;
    HRESULT GetURL(LPWSTR* result) override;
    HRESULT GetUserData(DWORD_PTR* result) override;
    HRESULT SetUserData(DWORD_PTR value) override;
    HRESULT HasVideo(BOOL* hasVideo, BOOL* selected) override;
    HRESULT HasAudio(BOOL* hasAudio, BOOL* selected) override;
    HRESULT GetDuration(REFGUID positionType, PROPVARIANT* duration) override;
    HRESULT GetNumberOfStreams(DWORD* streamCount) override;

private:
    std::wstring url;
    MediaFacts facts;
    std::shared_ptr<IMFPMediaPlayer*> owner;
    DWORD_PTR userData;
};

}  // namespace mfcompat::mfplay
