// corvane_impl::MFPImpl: the media player behind MFPInterface, a thin layer
// over the platform's MFPlay player (IMFPMediaPlayer).
//
// What it adds: the opened item's duration, kept so that positions reach
// the host as fractions of it (0 the start, 1 the end); auto-play (on by
// default: playback starts as soon as MFPlay reports the item set); a frame
// step after a seek made while stopped, so the new frame is shown; and
// relaying a subset of MFPlay's events to the host's MFPListener
// (onPlayerEvent with the MFPlay event type for play, pause, stop,
// position set, rate set, item set without auto-play, frame step and
// playback ended; onPlayerError with the HRESULT of an error event).
//
// Results: 0, or -1 when the MFPlay call failed (its HRESULT is not passed
// on); init adds -2 (MFPlay would not create a player). Every operation
// that forwards to MFPlay does nothing and answers 0 while there is no
// player (before init, after close); open needs the player and answers -1
// without one. An out value is written only on success.
//
// Threading: no lock. Create, call and end the object on one thread — the
// thread that calls init, whose message queue receives MFPlay's events: the
// listener is called from inside that thread's DispatchMessage, never on
// another thread.
//
// Ownership: the host owns the object and ends it with release() (close,
// then delete) or delete (which closes too). close shuts the MFPlay player
// down: events still queued for it are dropped. The listener is not owned;
// it must outlive the player or be replaced by another init.
#pragma once

#include <atomic>

#include "corvane/corvane.h"
#include "core/platform.h"

namespace corvane_impl {

class MFPImpl final : public MFPInterface {
public:
    // MFPlay's event sink: routes each event to the owner's listener.
    class MediaPlayerCallback : public IMFPMediaPlayerCallback {
    public:
        explicit MediaPlayerCallback(MFPImpl* owner) : refCount(1), owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        void STDMETHODCALLTYPE OnMediaPlayerEvent(MFP_EVENT_HEADER* header) override;
        // The owner is closing: events that still arrive are not routed.
        void detach() { owner = nullptr; }

    private:
        virtual ~MediaPlayerCallback() = default;
        std::atomic<uint32_t> refCount;
        MFPImpl* owner;
    };

    MFPImpl() = default;
    ~MFPImpl() override;
    MFPImpl(const MFPImpl&) = delete;
    MFPImpl& operator=(const MFPImpl&) = delete;

    void release() override;
    int32_t init(HWND videoWindow, MFPListener* listener) override;
    int32_t close() override;
    int32_t open(const wchar_t* url) override;
    int32_t resetDuration() override;
    int32_t play() override;
    int32_t stop() override;
    int32_t pause() override;
    int32_t getState(int32_t* state) override;
    int32_t seek(double fraction) override;
    int32_t getPosition(double* fraction) override;
    int32_t getDuration(int64_t* duration) override;
    int32_t updateVideo() override;
    int32_t frameStep() override;
    int32_t setAutoPlay(bool on) override;
    int32_t getAutoPlay(bool* on) override;
    int32_t setMute(bool on) override;
    int32_t getMute(bool* on) override;
    int32_t setRate(double rate) override;
    int32_t getRate(double* rate) override;
    int32_t setVolume(double volume) override;
    int32_t getVolume(double* volume) override;

private:
    void shutDownPlayer();

    IMFPMediaPlayer* player = nullptr;
    MediaPlayerCallback* callback = nullptr;
    MFPListener* listener = nullptr;
    int64_t duration = 0;
    bool autoPlay = true;
};

}  // namespace corvane_impl
