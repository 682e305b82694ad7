// mfcompat: MFPlay, the simple playback API — a player for one media item
// at a time that draws into a window and plays the sound.
//
// Creation: MFPCreateMediaPlayer(url or null, start now?, options, callback,
// window, &player). `window` is an X11 window id carried in the HWND (null:
// sound only). The player draws into it through SDL2, fitted with its
// display aspect (pixel aspect and rotation applied) and black bars; the
// host keeps owning the window, keeps it until the player is shut down,
// and must not select button presses on it (X11 gives those to one client
// only; SDL takes them). A window id that names no window plays sound
// only.
//
// Events: every operation that changes the playback answers at once and
// reports its outcome as an event (MFP_EVENT_TYPE_*). The events are posted
// to the message queue of the thread that created the player and reach the
// callback's OnMediaPlayerEvent when that thread pumps its messages
// (GetMessageW/DispatchMessageW); nothing calls the host on another thread.
// After Shutdown no event reaches the callback, including ones already
// queued. Options other than 0 are refused (E_INVALIDARG).
//
// Engine: sound through SDL2's audio device (SDL_AUDIODRIVER picks the
// driver; "dummy" and "disk" serve machines without sound), which is the
// clock the pictures follow; demuxing and decoding on threads of the
// player. SetPosition lands on the requested time: the frame shown is the
// one displayed at that time. Rates from 0.5 to 2.0 (GetSupportedRates);
// the sound is stretched in time at its own pitch and keeps in step.
// FrameStep shows the next frame and leaves the player paused.
//
// Threading: call a player from the thread that created it. Ownership
// follows COM; the player holds a reference to its callback until Shutdown.
#pragma once

#include "mfcompat/propvariant.h"
#include "mfcompat/mfobjects.h"

struct IMFPMediaPlayer;
struct IMFPMediaItem;
struct IPropertyStore;

using MFP_CREATION_OPTIONS = UINT32;
enum _MFP_CREATION_OPTIONS : UINT32 {
    MFP_OPTION_NONE = 0,
    MFP_OPTION_FREE_THREADED_CALLBACK = 0x1,
    MFP_OPTION_NO_MMCSS = 0x2,
    MFP_OPTION_NO_REMOTE_DESKTOP_OPTIMIZATION = 0x4,
};

enum MFP_MEDIAPLAYER_STATE {
    MFP_MEDIAPLAYER_STATE_EMPTY = 0,
    MFP_MEDIAPLAYER_STATE_STOPPED = 1,
    MFP_MEDIAPLAYER_STATE_PLAYING = 2,
    MFP_MEDIAPLAYER_STATE_PAUSED = 3,
    MFP_MEDIAPLAYER_STATE_SHUTDOWN = 4,
};

enum MFP_EVENT_TYPE {
    MFP_EVENT_TYPE_PLAY = 0,
    MFP_EVENT_TYPE_PAUSE = 1,
    MFP_EVENT_TYPE_STOP = 2,
    MFP_EVENT_TYPE_POSITION_SET = 3,
    MFP_EVENT_TYPE_RATE_SET = 4,
    MFP_EVENT_TYPE_MEDIAITEM_CREATED = 5,
    MFP_EVENT_TYPE_MEDIAITEM_SET = 6,
    MFP_EVENT_TYPE_FRAME_STEP = 7,
    MFP_EVENT_TYPE_MEDIAITEM_CLEARED = 8,
    MFP_EVENT_TYPE_MF = 9,
    MFP_EVENT_TYPE_ERROR = 10,
    MFP_EVENT_TYPE_PLAYBACK_ENDED = 11,
    MFP_EVENT_TYPE_ACQUIRE_USER_CREDENTIAL = 12,
};

// What every event starts with; the event types below add their item.
struct MFP_EVENT_HEADER {
    MFP_EVENT_TYPE eEventType;
    HRESULT hrEvent;
    IMFPMediaPlayer* pMediaPlayer;
    MFP_MEDIAPLAYER_STATE eState;
    IPropertyStore* pPropertyStore;
};

struct MFP_PLAY_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_PAUSE_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_STOP_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_POSITION_SET_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_RATE_SET_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; float flRate; };
struct MFP_MEDIAITEM_CREATED_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; DWORD_PTR dwUserData; };
struct MFP_MEDIAITEM_SET_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_FRAME_STEP_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_MEDIAITEM_CLEARED_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };
struct MFP_ERROR_EVENT { MFP_EVENT_HEADER header; };
struct MFP_PLAYBACK_ENDED_EVENT { MFP_EVENT_HEADER header; IMFPMediaItem* pMediaItem; };

// The event's own structure behind a header of that type.
#define MFP_GET_PLAY_EVENT(h) reinterpret_cast<MFP_PLAY_EVENT*>(h)
#define MFP_GET_RATE_SET_EVENT(h) reinterpret_cast<MFP_RATE_SET_EVENT*>(h)
#define MFP_GET_MEDIAITEM_SET_EVENT(h) reinterpret_cast<MFP_MEDIAITEM_SET_EVENT*>(h)
#define MFP_GET_PLAYBACK_ENDED_EVENT(h) reinterpret_cast<MFP_PLAYBACK_ENDED_EVENT*>(h)

// Positions are exchanged in 100-ns units (VT_I8).
#define MFP_POSITIONTYPE_100NS GUID_NULL

MFCOMPAT_INTERFACE(IMFPMediaPlayerCallback, IUnknown)
struct IMFPMediaPlayerCallback : IUnknown {
    virtual void OnMediaPlayerEvent(MFP_EVENT_HEADER* eventHeader) = 0;
};

// One opened media file. GetDuration and the stream questions answer from
// what was read when the item was created.
MFCOMPAT_INTERFACE(IMFPMediaItem, IUnknown)
struct IMFPMediaItem : IUnknown {
    virtual HRESULT GetMediaPlayer(IMFPMediaPlayer** mediaPlayer) = 0;
    virtual HRESULT GetURL(LPWSTR* url) = 0;  // CoTaskMemFree the string
    virtual HRESULT GetUserData(DWORD_PTR* userData) = 0;
    virtual HRESULT SetUserData(DWORD_PTR userData) = 0;
    virtual HRESULT HasVideo(BOOL* hasVideo, BOOL* selected) = 0;
    virtual HRESULT HasAudio(BOOL* hasAudio, BOOL* selected) = 0;
    virtual HRESULT GetDuration(REFGUID positionType, PROPVARIANT* duration) = 0;
    virtual HRESULT GetNumberOfStreams(DWORD* streamCount) = 0;
};

MFCOMPAT_INTERFACE(IMFPMediaPlayer, IUnknown)
struct IMFPMediaPlayer : IUnknown {
    virtual HRESULT Play() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT FrameStep() = 0;
    virtual HRESULT SetPosition(REFGUID positionType, const PROPVARIANT* position) = 0;
    virtual HRESULT GetPosition(REFGUID positionType, PROPVARIANT* position) = 0;
    virtual HRESULT GetDuration(REFGUID positionType, PROPVARIANT* duration) = 0;
    virtual HRESULT SetRate(float rate) = 0;
    virtual HRESULT GetRate(float* rate) = 0;
    virtual HRESULT GetSupportedRates(BOOL forwardDirection, float* slowestRate, float* fastestRate) = 0;
    virtual HRESULT GetState(MFP_MEDIAPLAYER_STATE* state) = 0;
    // Only synchronous creation (sync TRUE) is offered.
    virtual HRESULT CreateMediaItemFromURL(LPCWSTR url, BOOL sync, DWORD_PTR userData,
                                           IMFPMediaItem** mediaItem) = 0;
    virtual HRESULT SetMediaItem(IMFPMediaItem* mediaItem) = 0;
    virtual HRESULT ClearMediaItem() = 0;
    virtual HRESULT GetMediaItem(IMFPMediaItem** mediaItem) = 0;
    virtual HRESULT GetVolume(float* volume) = 0;
    virtual HRESULT SetVolume(float volume) = 0;
    virtual HRESULT GetMute(BOOL* mute) = 0;
    virtual HRESULT SetMute(BOOL mute) = 0;
    virtual HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) = 0;
    virtual HRESULT GetVideoWindow(HWND* window) = 0;
    virtual HRESULT UpdateVideo() = 0;
    virtual HRESULT Shutdown() = 0;
};

MFCOMPAT_API HRESULT MFPCreateMediaPlayer(LPCWSTR url, BOOL startPlayback, MFP_CREATION_OPTIONS creationOptions,
                                          IMFPMediaPlayerCallback* callback, HWND window,
                                          IMFPMediaPlayer** mediaPlayer);
