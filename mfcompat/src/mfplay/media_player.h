// IMFPMediaPlayer over the playback engine. Operations check the state and
// hand the work to the engine; outcomes are posted as events to the message
// window the player made on its creating thread, so the callback runs
// when that thread dispatches its messages. See mfcompat/mfplay.h.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "mfcompat/comobject.h"
#include "mfcompat/mfplay.h"
#include "mfplay/media_item.h"
#include "mfplay/playback_engine.h"

namespace mfcompat::mfplay {

class MediaPlayer : public ComObject<IMFPMediaPlayer> {
public:
    MediaPlayer(IMFPMediaPlayerCallback* callback, HWND window);

    HRESULT Play() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT FrameStep() override;
    HRESULT SetPosition(REFGUID positionType, const PROPVARIANT* position) override;
    HRESULT GetPosition(REFGUID positionType, PROPVARIANT* position) override;
    HRESULT GetDuration(REFGUID positionType, PROPVARIANT* duration) override;
    HRESULT SetRate(float rate) override;
    HRESULT GetRate(float* rate) override;
    HRESULT GetSupportedRates(BOOL forwardDirection, float* slowestRate, float* fastestRate) override;
    HRESULT GetState(MFP_MEDIAPLAYER_STATE* state) override;
    HRESULT CreateMediaItemFromURL(LPCWSTR url, BOOL sync, DWORD_PTR userData, IMFPMediaItem** mediaItem) override;
    HRESULT SetMediaItem(IMFPMediaItem* mediaItem) override;
    HRESULT ClearMediaItem() override;
    HRESULT GetMediaItem(IMFPMediaItem** mediaItem) override;
    HRESULT GetVolume(float* volume) override;
    HRESULT SetVolume(float volume) override;
    HRESULT GetMute(BOOL* mute) override;
    HRESULT SetMute(BOOL mute) override;
    HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) override;
    HRESULT GetVideoWindow(HWND* window) override;
    HRESULT UpdateVideo() override;
    HRESULT Shutdown() override;

    static constexpr float kSlowestRate = 0.5f;
    static constexpr float kFastestRate = 2.0f;

private:
    ~MediaPlayer() override;

    // Events wait here until the message that announces them is dispatched;
    // engine threads post too.
    struct EventMailbox {
        std::mutex lock;
        std::deque<std::pair<MFP_EVENT_TYPE, HRESULT>> events;
        HWND messageWindow = nullptr;
        void post(MFP_EVENT_TYPE type, HRESULT hr);
    };

    HRESULT needItem() const;
    void post(MFP_EVENT_TYPE type, HRESULT hr = S_OK) { mailbox->post(type, hr); }
    void deliverNextEvent();
    void engineEvent(MFP_EVENT_TYPE type, HRESULT hr);

    ComPtr<IMFPMediaPlayerCallback> callback;
    HWND videoWindow;
    std::shared_ptr<EventMailbox> mailbox;
    std::shared_ptr<IMFPMediaPlayer*> self;
    MFP_MEDIAPLAYER_STATE state = MFP_MEDIAPLAYER_STATE_EMPTY;
    ComPtr<MediaItem> item;
    std::unique_ptr<PlaybackEngine> engine;
    float rate = 1.0f;
    float volume = 1.0f;
    BOOL muted = FALSE;
};

}  // namespace mfcompat::mfplay
