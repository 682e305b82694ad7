/*
 * Turns the host's calls into work for a playback engine and reports the outcomes through the
 * host's callback. A call checks the state, drives the engine, updates the state and usually posts
 * an event; a window message then has the event delivered later, outside that call. Engine threads
 * post into the same mailbox, which is shared so that it can outlive the player. Only the mailbox
 * has a lock, so the calls and the delivery of events must not run at the same time. Item and
 * engine are set and cleared together.
 */
#include "mfplay/media_player.h"

#include "mfcompat/mferror.h"
#include "win32/message_queue.h"

namespace mfcompat::mfplay {

namespace {

// The message that tells the player's window an event is waiting.
constexpr UINT kEventMessage = WM_USER + 0x4D50;

}  // namespace

// May be called from any thread. Each event gets one message, and each message delivers one event.
// Once Shutdown has taken the window away, events are dropped.
void MediaPlayer::EventMailbox::post(MFP_EVENT_TYPE type, HRESULT hr) {
    std::lock_guard guard(lock);
    if (!messageWindow) return;
    events.emplace_back(type, hr);
    PostMessageW(messageWindow, kEventMessage, 0, 0);
}

MediaPlayer::MediaPlayer(IMFPMediaPlayerCallback* sink, HWND window)
    : callback(sink), videoWindow(window), mailbox(std::make_shared<EventMailbox>()),
      self(std::make_shared<IMFPMediaPlayer*>(this)) {
    // The handler holds a bare `this`, so the window must not outlive the player; the destructor
    // sees to that through Shutdown.
    mailbox->messageWindow = win32::createMessageWindow([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kEventMessage) deliverNextEvent();
        return 0;
    });
}

// Covers a host that releases the player without shutting it down; after an earlier Shutdown the
// call returns at once.
MediaPlayer::~MediaPlayer() {
    Shutdown();
    *self = nullptr;
}

void MediaPlayer::deliverNextEvent() {
    std::pair<MFP_EVENT_TYPE, HRESULT> next;
    {
        // The lock is held only to take the event out. The callback may call Play or Pause, which
        // post and take this same lock, so holding it during the callback would deadlock.
        std::lock_guard guard(mailbox->lock);
        if (mailbox->events.empty()) return;
        next = mailbox->events.front();
        mailbox->events.pop_front();
    }
    // The callback may release the player or shut it down from inside.
    ComPtr<IMFPMediaPlayer> keepAlive(this);
    // Shutdown or ClearMediaItem from inside the callback drops the player's own references; these
    // copies keep both objects alive until the callback returns.
    ComPtr<IMFPMediaPlayerCallback> sink = callback;
    ComPtr<MediaItem> current = item;
    // Playback that ends counts as stopped only when its event is delivered. If the host paused or
    // stopped in the meantime, that state stands.
    if (next.first == MFP_EVENT_TYPE_PLAYBACK_ENDED && state == MFP_MEDIAPLAYER_STATE_PLAYING)
        state = MFP_MEDIAPLAYER_STATE_STOPPED;
    if (next.first == MFP_EVENT_TYPE_ERROR && state == MFP_MEDIAPLAYER_STATE_PLAYING)
        state = MFP_MEDIAPLAYER_STATE_STOPPED;
    if (!sink || state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return;
    // Room for every event's own fields after the header.
    union {
        MFP_EVENT_HEADER header;
        MFP_PLAY_EVENT play;
        MFP_RATE_SET_EVENT rateSet;
        MFP_MEDIAITEM_CREATED_EVENT created;
    } event{};
    event.header.eEventType = next.first;
    event.header.hrEvent = next.second;
    event.header.pMediaPlayer = this;
    // This is the state at delivery, not at posting: after Play and then Pause with no message
    // dispatched between them, the PLAY event already reports PAUSED.
    event.header.eState = state;
    // The item is also the one set at delivery, so it is null after ClearMediaItem. Writing it
    // through `play` relies on the item standing at the same place in the other event structures.
    if (next.first != MFP_EVENT_TYPE_ERROR) event.play.pMediaItem = current.get();
    if (next.first == MFP_EVENT_TYPE_RATE_SET) event.rateSet.flRate = rate;
    sink->OnMediaPlayerEvent(&event.header);
}

void MediaPlayer::engineEvent(MFP_EVENT_TYPE type, HRESULT hr) { post(type, hr); }

// Shutdown is checked first because it drops the engine too; otherwise a player that was shut down
// would report a mere missing item.
HRESULT MediaPlayer::needItem() const {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    if (!engine) return MF_E_INVALIDREQUEST;
    return S_OK;
}

HRESULT MediaPlayer::Play() {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    engine->play();
    state = MFP_MEDIAPLAYER_STATE_PLAYING;
    post(MFP_EVENT_TYPE_PLAY);
    return S_OK;
}

HRESULT MediaPlayer::Pause() {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    engine->pause();
    state = MFP_MEDIAPLAYER_STATE_PAUSED;
    post(MFP_EVENT_TYPE_PAUSE);
    return S_OK;
}

HRESULT MediaPlayer::Stop() {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    engine->stop();
    state = MFP_MEDIAPLAYER_STATE_STOPPED;
    post(MFP_EVENT_TYPE_STOP);
    return S_OK;
}

// Leaves the player paused even if it was playing, and posts no event itself, unlike Play, Pause
// and Stop.
HRESULT MediaPlayer::FrameStep() {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    if (!engine->frameStep()) return MF_E_INVALIDREQUEST;  // no picture to step through
    state = MFP_MEDIAPLAYER_STATE_PAUSED;
    return S_OK;
}

HRESULT MediaPlayer::SetPosition(REFGUID positionType, const PROPVARIANT* position) {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    if (!position) return E_POINTER;
    if (positionType != MFP_POSITIONTYPE_100NS) return MF_E_UNSUPPORTED_TIME_FORMAT;
    // Positions in 100-ns units are accepted only as signed 64-bit values: 2.5 seconds is VT_I8
    // with 25000000.
    if (position->vt != VT_I8) return E_INVALIDARG;
    LONGLONG target = position->hVal.QuadPart;
    if (target < 0) return E_INVALIDARG;
    engine->seek(target);
    post(MFP_EVENT_TYPE_POSITION_SET);
    return S_OK;
}

HRESULT MediaPlayer::GetPosition(REFGUID positionType, PROPVARIANT* position) {
    if (!position) return E_POINTER;
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    if (positionType != MFP_POSITIONTYPE_100NS) return MF_E_UNSUPPORTED_TIME_FORMAT;
    return InitPropVariantFromInt64(engine->position(), position);
}

HRESULT MediaPlayer::GetDuration(REFGUID positionType, PROPVARIANT* duration) {
    if (!duration) return E_POINTER;
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    return item->GetDuration(positionType, duration);
}

HRESULT MediaPlayer::SetRate(float value) {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(value >= kSlowestRate && value <= kFastestRate)) return MF_E_UNSUPPORTED_RATE;
    // Kept here even without an engine; SetMediaItem hands it to the next one.
    rate = value;
    if (engine) engine->setRate(value);
    post(MFP_EVENT_TYPE_RATE_SET);
    return S_OK;
}

HRESULT MediaPlayer::GetRate(float* value) {
    if (!value) return E_POINTER;
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    *value = rate;
    return S_OK;
}

HRESULT MediaPlayer::GetSupportedRates(BOOL forwardDirection, float* slowestRate, float* fastestRate) {
    if (!slowestRate || !fastestRate) return E_POINTER;
    if (!forwardDirection) return MF_E_UNSUPPORTED_RATE;
    *slowestRate = kSlowestRate;
    *fastestRate = kFastestRate;
    return S_OK;
}

HRESULT MediaPlayer::GetState(MFP_MEDIAPLAYER_STATE* result) {
    if (!result) return E_POINTER;
    *result = state;
    return S_OK;
}

HRESULT MediaPlayer::CreateMediaItemFromURL(LPCWSTR url, BOOL sync, DWORD_PTR userData, IMFPMediaItem** mediaItem) {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    if (!url) return E_POINTER;
    // Only synchronous creation is offered, so the item is ready when the call returns.
    if (!sync) return E_NOTIMPL;
    if (!mediaItem) return E_POINTER;
    *mediaItem = nullptr;
    MediaFacts facts;
    HRESULT hr = probeMedia(url, facts);
    if (FAILED(hr)) return hr;
    *mediaItem = new MediaItem(url, facts, self, userData);
    return S_OK;
}

HRESULT MediaPlayer::SetMediaItem(IMFPMediaItem* mediaItem) {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    if (!mediaItem) return E_POINTER;
    auto* ours = static_cast<MediaItem*>(mediaItem);
    if (!ours->madeBy(this)) return E_INVALIDARG;  // items belong to the player that made them
    // The old engine goes before the new one is made, so a failure below leaves the player empty,
    // not back on its previous item.
    engine.reset();
    item = nullptr;
    // The engine's callback holds the mailbox and not `this`, so an event raised late cannot touch
    // a destroyed player.
    std::shared_ptr<EventMailbox> events = mailbox;
    std::unique_ptr<PlaybackEngine> made;
    HRESULT hr = PlaybackEngine::create(ours->address().c_str(), videoWindow,
                                        [events](MFP_EVENT_TYPE type, HRESULT result) { events->post(type, result); },
                                        made);
    // The host learns of the failure twice, from the result and from the event.
    if (FAILED(hr)) {
        state = MFP_MEDIAPLAYER_STATE_EMPTY;
        post(MFP_EVENT_TYPE_MEDIAITEM_SET, hr);
        return hr;
    }
    engine = std::move(made);
    item = ComPtr<MediaItem>(ours);
    // A new engine has not seen what the host chose earlier, perhaps before there was an item, so
    // the settings are applied again.
    engine->setRate(rate);
    engine->setVolume(volume);
    engine->setMute(muted != FALSE);
    state = MFP_MEDIAPLAYER_STATE_STOPPED;
    post(MFP_EVENT_TYPE_MEDIAITEM_SET);
    return S_OK;
}

HRESULT MediaPlayer::ClearMediaItem() {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    engine.reset();
    item = nullptr;
    state = MFP_MEDIAPLAYER_STATE_EMPTY;
    post(MFP_EVENT_TYPE_MEDIAITEM_CLEARED);
    return S_OK;
}

HRESULT MediaPlayer::GetMediaItem(IMFPMediaItem** mediaItem) {
    if (!mediaItem) return E_POINTER;
    *mediaItem = nullptr;
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    if (!item) return MF_E_NOT_FOUND;
    *mediaItem = item.get();
    item->AddRef();
    return S_OK;
}

HRESULT MediaPlayer::GetVolume(float* value) {
    if (!value) return E_POINTER;
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    *value = volume;
    return S_OK;
}

HRESULT MediaPlayer::SetVolume(float value) {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    if (!(value >= 0.0f && value <= 1.0f)) return E_INVALIDARG;
    volume = value;
    if (engine) engine->setVolume(value);
    return S_OK;
}

HRESULT MediaPlayer::GetMute(BOOL* value) {
    if (!value) return E_POINTER;
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    *value = muted;
    return S_OK;
}

HRESULT MediaPlayer::SetMute(BOOL value) {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return MF_E_SHUTDOWN;
    // Any nonzero value is stored as TRUE, so GetMute gives back only TRUE or FALSE.
    muted = value ? TRUE : FALSE;
    if (engine) engine->setMute(muted != FALSE);
    return S_OK;
}

HRESULT MediaPlayer::GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    const MediaFacts& facts = item->mediaFacts();
    if (!facts.hasVideo) return MF_E_INVALIDREQUEST;
    if (video) *video = facts.videoSize;
    // The ratio is not reduced: 720x576 with 16:15 pixels gives 11520x8640, which is 4:3.
    if (aspectRatio) {
        *aspectRatio = SIZE{facts.videoSize.cx * facts.pixelAspect.cx, facts.videoSize.cy * facts.pixelAspect.cy};
    }
    return S_OK;
}

HRESULT MediaPlayer::GetVideoWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = videoWindow;
    return S_OK;
}

HRESULT MediaPlayer::UpdateVideo() {
    if (HRESULT hr = needItem(); FAILED(hr)) return hr;
    engine->updateVideo();
    return S_OK;
}

HRESULT MediaPlayer::Shutdown() {
    if (state == MFP_MEDIAPLAYER_STATE_SHUTDOWN) return S_OK;
    // Set before anything is torn down, so a repeated call returns at once and the other
    // operations are refused.
    state = MFP_MEDIAPLAYER_STATE_SHUTDOWN;
    engine.reset();
    item = nullptr;
    HWND window;
    {
        std::lock_guard guard(mailbox->lock);
        // Taken under the lock that `post` holds while it uses the window, so no engine thread can
        // post to it once it is destroyed.
        window = std::exchange(mailbox->messageWindow, nullptr);
        mailbox->events.clear();
    }
    // Messages still queued for the window are dropped from here on.
    if (window) win32::destroyMessageWindow(window);
    callback = nullptr;
    *self = nullptr;
    return S_OK;
}

}  // namespace mfcompat::mfplay

HRESULT MFPCreateMediaPlayer(LPCWSTR url, BOOL startPlayback, MFP_CREATION_OPTIONS creationOptions,
                             IMFPMediaPlayerCallback* callback, HWND window, IMFPMediaPlayer** mediaPlayer) {
    using mfcompat::mfplay::MediaPlayer;
    if (!mediaPlayer) return E_POINTER;
    *mediaPlayer = nullptr;
    // Callbacks on engine threads are not offered.
    if (creationOptions != 0) return E_INVALIDARG;
    mfcompat::ComPtr<MediaPlayer> player = mfcompat::adopt(new MediaPlayer(callback, window));
    if (url) {
        mfcompat::ComPtr<IMFPMediaItem> item;
        HRESULT hr = player->CreateMediaItemFromURL(url, TRUE, 0, item.put());
        // On success the player holds its own reference, so the item survives the local pointer.
        if (SUCCEEDED(hr)) hr = player->SetMediaItem(item.get());
        if (FAILED(hr)) {
            // Also discards the failure event SetMediaItem queued, so the host gets no callback
            // from a player it never received.
            player->Shutdown();
            return hr;
        }
        if (startPlayback) player->Play();
    }
    *mediaPlayer = player.detach();
    return S_OK;
}
