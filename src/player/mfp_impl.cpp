#include "player/mfp_impl.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/file_identity.h"
#include "core/log_module.h"
#include "core/safe_release.h"

namespace corvane_impl {

namespace {

// Success codes other than S_OK, such as S_FALSE, count as OK too.
int32_t resultOf(HRESULT hr) { return SUCCEEDED(hr) ? CORVANE_MFP_OK : CORVANE_MFP_E_FAILED; }

// duration x fraction, truncated toward zero; a product beyond the 64-bit
// range (or not a number) is held at the range's ends instead of being
// undefined.
int64_t positionAt(int64_t duration, double fraction) {
    // A 60 s item is 600000000 units long; at fraction 0.25 this gives 150000000, which is 15 s.
    double product = static_cast<double>(duration) * fraction;
    // Tested first: NaN fails both comparisons below and would reach the cast.
    if (std::isnan(product)) return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
    // rather than >.
    if (product >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (product <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(product);
}

// Rate and volume travel as float: a double beyond float's range becomes an
// infinity (which MFPlay refuses) rather than an undefined conversion.
float narrowed(double value) {
    // NaN fails both comparisons and is passed on as a float NaN.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

// ---- event sink -----------------------------------------------------------------

HRESULT MFPImpl::MediaPlayerCallback::QueryInterface(REFIID riid, void** object) {
    // QISearch walks this table, answers IUnknown with the first entry and adds a reference for
    // the caller on success.
    static const QITAB table[] = {
        QITABENT(MediaPlayerCallback, IMFPMediaPlayerCallback),
        {nullptr, 0},
    };
    return QISearch(this, table, riid, object);
}

ULONG MFPImpl::MediaPlayerCallback::AddRef() { return ++refCount; }

ULONG MFPImpl::MediaPlayerCallback::Release() {
    // The count is kept in a local because the object may be gone by the return. It starts at 1
    // for the owner's own reference, so the sink lives until both the owner and MFPlay have let
    // go.
    uint32_t left = --refCount;
    if (left == 0) delete this;
    return left;
}

// After detach the owner is null and a late event ends here. The listener is read anew for each
// event, so one replaced by a second init gets no further events.
void MFPImpl::MediaPlayerCallback::OnMediaPlayerEvent(MFP_EVENT_HEADER* header) {
    if (!header || !owner) return;
    MFPListener* host = owner->listener;
    // Read as the 32-bit number it is: MFPlay may send types this build
    // has no name for, which the enumeration cannot hold.
    int32_t type = 0;
    std::memcpy(&type, &header->eEventType, sizeof type);
    switch (type) {
    case MFP_EVENT_TYPE_PLAY:
    case MFP_EVENT_TYPE_PAUSE:
    case MFP_EVENT_TYPE_STOP:
    case MFP_EVENT_TYPE_POSITION_SET:
    case MFP_EVENT_TYPE_RATE_SET:
    case MFP_EVENT_TYPE_FRAME_STEP:
    case MFP_EVENT_TYPE_PLAYBACK_ENDED:
        if (host) host->onPlayerEvent(type);
        break;
    case MFP_EVENT_TYPE_MEDIAITEM_SET:
        // With auto-play on, this event is used up here and the host is not told of it; it hears
        // of the start through the PLAY event.
        if (owner->autoPlay) {
            if (owner->player) owner->player->Play();
        } else if (host) {
            host->onPlayerEvent(type);
        }
        break;
    case MFP_EVENT_TYPE_ERROR:
        if (host) host->onPlayerError(header->hrEvent);
        break;
    // Types not listed, such as MFP_EVENT_TYPE_MEDIAITEM_CREATED, are dropped.
    default: break;
    }
}

// ---- life cycle -----------------------------------------------------------------

MFPImpl::~MFPImpl() { shutDownPlayer(); }

void MFPImpl::release() {
    close();
    delete this;
}

// While a player exists, another init only swaps the listener; the window passed then is not used.
// The listener is stored last, so a failed init leaves the former one in place.
int32_t MFPImpl::init(HWND videoWindow, MFPListener* newListener) {
    registerLogModule();
    if (!player) {
        // A sink left by an init whose player could not be made.
        if (callback) {
            callback->detach();
            safeRelease(&callback);
        }
        callback = new (std::nothrow) MediaPlayerCallback(this);
        if (!callback) return CORVANE_MFP_INIT_E_NO_EVENT_SINK;
        // No URL and no automatic start: open supplies the item, and the sink decides whether to
        // play. On failure the sink stays behind for the next init or shutDownPlayer to drop.
        if (FAILED(MFPCreateMediaPlayer(nullptr, FALSE, 0, callback, videoWindow, &player))) {
            player = nullptr;
            return CORVANE_MFP_INIT_E_NO_PLAYER;
        }
    }
    listener = newListener;
    return CORVANE_MFP_OK;
}

// May run twice, as when release closes and the destructor follows; this relies on safeRelease
// leaving the pointers null.
void MFPImpl::shutDownPlayer() {
    if (player) {
        player->Shutdown();
        safeRelease(&player);
    }
    if (callback) {
        // MFPlay may still hold a reference to the sink, so releasing ours need not destroy it;
        // its way back to this object has to be cut first.
        callback->detach();
        safeRelease(&callback);
    }
}

int32_t MFPImpl::close() {
    resetDuration();
    shutDownPlayer();
    return CORVANE_MFP_OK;
}

int32_t MFPImpl::resetDuration() {
    duration = 0;
    return CORVANE_MFP_OK;
}

// ---- media ----------------------------------------------------------------------

int32_t MFPImpl::open(const wchar_t* url) {
    if (!player) return CORVANE_MFP_OPEN_E_FAILED;
    if (!url) return CORVANE_MFP_OPEN_E_FAILED;
    // A FIFO or a device would be read until a writer came or forever, on
    // the host's thread; a folder holds no media.
    FileIdentity file = identifyFile(localPathOf(url).c_str());
    if (file.opened && !file.regular) return CORVANE_MFP_OPEN_E_FAILED;
    IMFPMediaItem* item = nullptr;
    if (FAILED(player->CreateMediaItemFromURL(url, TRUE, 0, &item)) || !item) return CORVANE_MFP_OPEN_E_FAILED;
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT durationResult = item->GetDuration(MFP_POSITIONTYPE_100NS, &value);
    if (SUCCEEDED(durationResult)) {
        duration = value.hVal.QuadPart;
    } else if (durationResult == MF_E_NO_DURATION) {
        // A live recording or a stream states no length: it plays to the
        // end of its streams, and a duration of 0 says it is unknown.
        duration = 0;
        durationResult = S_OK;
    }
    PropVariantClear(&value);
    // Set asynchronously: MFPlay answers with MFP_EVENT_TYPE_MEDIAITEM_SET.
    player->SetMediaItem(item);
    safeRelease(&item);
    return SUCCEEDED(durationResult) ? CORVANE_MFP_OK : CORVANE_MFP_OPEN_E_FAILED;
}

int32_t MFPImpl::play() { return player ? resultOf(player->Play()) : CORVANE_MFP_OK; }
int32_t MFPImpl::stop() { return player ? resultOf(player->Stop()) : CORVANE_MFP_OK; }
int32_t MFPImpl::pause() { return player ? resultOf(player->Pause()) : CORVANE_MFP_OK; }
int32_t MFPImpl::updateVideo() { return player ? resultOf(player->UpdateVideo()) : CORVANE_MFP_OK; }
int32_t MFPImpl::frameStep() { return player ? resultOf(player->FrameStep()) : CORVANE_MFP_OK; }

int32_t MFPImpl::getState(int32_t* state) {
    if (!player) return CORVANE_MFP_OK;
    MFP_MEDIAPLAYER_STATE value = MFP_MEDIAPLAYER_STATE_EMPTY;
    HRESULT hr = player->GetState(&value);
    if (SUCCEEDED(hr)) *state = static_cast<int32_t>(value);
    return resultOf(hr);
}

int32_t MFPImpl::seek(double fraction) {
    if (!player) return CORVANE_MFP_OK;
    // NaN or an infinity names no position; a finite fraction beyond 1 is
    // the end.
    if (!std::isfinite(fraction)) return CORVANE_MFP_E_FAILED;
    // Starts at zero, which is not STOPPED, so a failed GetState leads to no frame step. The state
    // is read before the seek and describes the player as the host left it.
    MFP_MEDIAPLAYER_STATE state = static_cast<MFP_MEDIAPLAYER_STATE>(0);
    player->GetState(&state);
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = positionAt(duration, fraction);
    HRESULT hr = player->SetPosition(MFP_POSITIONTYPE_100NS, &position);
    PropVariantClear(&position);
    // A stopped player shows nothing by itself: step onto the new frame.
    if (SUCCEEDED(hr) && state == MFP_MEDIAPLAYER_STATE_STOPPED) player->FrameStep();
    return resultOf(hr);
}

int32_t MFPImpl::getPosition(double* fraction) {
    if (!player) return CORVANE_MFP_OK;
    PROPVARIANT position;
    PropVariantInit(&position);
    HRESULT hr = player->GetPosition(MFP_POSITIONTYPE_100NS, &position);
    // With a duration of 0 there is nothing to divide by: the answer is still the call's result,
    // but *fraction keeps the caller's value.
    if (SUCCEEDED(hr) && duration != 0)
        *fraction = static_cast<double>(position.hVal.QuadPart) / static_cast<double>(duration);
    PropVariantClear(&position);
    return resultOf(hr);
}

// Answered from the stored value in 100 ns units, so it needs no player; it is 0 after close or
// resetDuration.
int32_t MFPImpl::getDuration(int64_t* out) {
    *out = duration;
    return CORVANE_MFP_OK;
}

// ---- settings -------------------------------------------------------------------

int32_t MFPImpl::setAutoPlay(bool on) {
    // Looked at only when the item-set event arrives, so a change made between open and that event
    // still counts.
    autoPlay = on;
    return CORVANE_MFP_OK;
}

int32_t MFPImpl::getAutoPlay(bool* on) {
    *on = autoPlay;
    return CORVANE_MFP_OK;
}

int32_t MFPImpl::setMute(bool on) { return player ? resultOf(player->SetMute(on ? TRUE : FALSE)) : CORVANE_MFP_OK; }

int32_t MFPImpl::getMute(bool* on) {
    if (!player) return CORVANE_MFP_OK;
    BOOL value = FALSE;
    HRESULT hr = player->GetMute(&value);
    if (SUCCEEDED(hr)) *on = value != FALSE;
    return resultOf(hr);
}

// The range is checked on the host's double: narrowed to a float first,
// 0.4999999999 and 2.0000000001 would become 0.5 and 2 and pass.
int32_t MFPImpl::setRate(double rate) {
    if (!(rate >= 0.5 && rate <= 2.0)) return CORVANE_MFP_E_FAILED;
    return player ? resultOf(player->SetRate(narrowed(rate))) : CORVANE_MFP_OK;
}

int32_t MFPImpl::getRate(double* rate) {
    if (!player) return CORVANE_MFP_OK;
    float value = 0;
    HRESULT hr = player->GetRate(&value);
    if (SUCCEEDED(hr)) *rate = static_cast<double>(value);
    return resultOf(hr);
}

int32_t MFPImpl::setVolume(double volume) {
    if (!(volume >= 0.0 && volume <= 1.0)) return CORVANE_MFP_E_FAILED;
    return player ? resultOf(player->SetVolume(narrowed(volume))) : CORVANE_MFP_OK;
}

int32_t MFPImpl::getVolume(double* volume) {
    if (!player) return CORVANE_MFP_OK;
    float value = 0;
    HRESULT hr = player->GetVolume(&value);
    if (SUCCEEDED(hr)) *volume = static_cast<double>(value);
    return resultOf(hr);
}

}  // namespace corvane_impl
