// corvane: media services for host applications.
//
//   CreateSysEncMuxPipInstance  raw I420 frames + 16-bit PCM -> H.264/AAC MP4
//   CreateMFTInstance           a media file -> H.264 High 1280x720 + AAC MP4
//   GetThumbNail, GetThumbNail2 a representative frame -> upright JPEG
//   CreateInstance              a media player drawing into the host's window
//
// Ownership: each factory returns a new object that the host owns and ends
// through its interface (release(), which finishes the object's work first,
// or delete through the virtual destructor, which abandons it). Objects are
// not reference-counted. The factories never return null: an allocation
// failure propagates as std::bad_alloc.
//
// Threading: create and destroy an object on the same thread. The pipeline
// serialises its control operations; video pushes come from one thread and
// audio pushes from one thread (they may run side by side). The player
// posts its events to the message queue of the thread that called init().
// The transcoder's listener is called on the transcoder's worker thread.
//
// Results: the pipeline and the player return 0 or small negative codes;
// the transcoder and the thumbnail functions return HRESULTs.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#include <mfidl.h>
#else
#include <mfcompat/mfcompat.h>
#endif

// The Windows DLL's hosts are MSVC-compiled: there a virtual destructor is
// ONE slot (the scalar deleting destructor, __thiscall, bit 0 of its
// unsigned argument frees), where GCC has two that shift every later slot.
// A GCC build for Windows therefore puts that slot in the destructor's place
// and its own virtual destructor last, past every slot an MSVC host sees
// (members are __thiscall already: mingw-w64's GCC default on i686). MSVC
// hosts and Linux see a plain virtual destructor. _INLINE: the listeners'.
#if defined(_WIN32) && !defined(_MSC_VER)
#define CORVANE_DESTRUCTOR_SLOT(Class)                                              \
    virtual void* __thiscall corvane_scalar_deleting_destructor(unsigned flags) { \
        if (flags & 1u)                                                             \
            delete this;                                                            \
        else                                                                        \
            this->~Class();                                                         \
        return this;                                                                \
    }
#define CORVANE_DESTRUCTOR_SLOT_INLINE(Class) CORVANE_DESTRUCTOR_SLOT(Class)
#define CORVANE_DESTRUCTOR_LAST(Class) virtual ~Class();
#define CORVANE_DESTRUCTOR_LAST_INLINE(Class) virtual ~Class() = default;
#else
#define CORVANE_DESTRUCTOR_SLOT(Class) virtual ~Class();
#define CORVANE_DESTRUCTOR_SLOT_INLINE(Class) virtual ~Class() = default;
#define CORVANE_DESTRUCTOR_LAST(Class)
#define CORVANE_DESTRUCTOR_LAST_INLINE(Class)
#endif

class sys_enc_mux_pip_interface {
public:
    CORVANE_DESTRUCTOR_SLOT(sys_enc_mux_pip_interface)
    virtual int32_t open(const char* path) = 0;
    virtual int32_t setVideoFormat(int32_t width, int32_t height, float frameRate) = 0;
    virtual int32_t setAudioFormat(int32_t sampleRate, int32_t channelCount) = 0;
    virtual int32_t pushVideoFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height,
                                   int32_t pixelFormat, const uint8_t* const* planes,
                                   const int32_t* planeWidths, const int32_t* planeHeights,
                                   const int32_t* planeStrides, int64_t reserved,
                                   int64_t timestampMs) = 0;
    virtual int32_t pushAudioSamples(int32_t reserved1, int32_t reserved2, const void* data,
                                     uint32_t byteCount, int64_t timestampMs) = 0;
    virtual int32_t stop() = 0;
    virtual int32_t close() = 0;
    virtual void release() = 0;
    CORVANE_DESTRUCTOR_LAST(sys_enc_mux_pip_interface)
};

namespace corvane_impl {
class MFPListener {
public:
    CORVANE_DESTRUCTOR_SLOT_INLINE(MFPListener)
    virtual void onPlayerEvent(int32_t eventType) = 0;
    virtual void onPlayerError(int32_t hr) = 0;
    CORVANE_DESTRUCTOR_LAST_INLINE(MFPListener)
};
class MFPInterface {
public:
    CORVANE_DESTRUCTOR_SLOT(MFPInterface)
    virtual void release() = 0;
    virtual int32_t init(HWND videoWindow, MFPListener* listener) = 0;
    virtual int32_t close() = 0;
    virtual int32_t open(const wchar_t* url) = 0;
    virtual int32_t resetDuration() = 0;
    virtual int32_t play() = 0;
    virtual int32_t stop() = 0;
    virtual int32_t pause() = 0;
    virtual int32_t getState(int32_t* state) = 0;
    virtual int32_t seek(double fraction) = 0;
    virtual int32_t getPosition(double* fraction) = 0;
    virtual int32_t getDuration(int64_t* duration) = 0;
    virtual int32_t updateVideo() = 0;
    virtual int32_t frameStep() = 0;
    virtual int32_t setAutoPlay(bool on) = 0;
    virtual int32_t getAutoPlay(bool* on) = 0;
    virtual int32_t setMute(bool on) = 0;
    virtual int32_t getMute(bool* on) = 0;
    virtual int32_t setRate(double rate) = 0;
    virtual int32_t getRate(double* rate) = 0;
    virtual int32_t setVolume(double volume) = 0;
    virtual int32_t getVolume(double* volume) = 0;
    CORVANE_DESTRUCTOR_LAST(MFPInterface)
};
class MFTListener {
public:
    CORVANE_DESTRUCTOR_SLOT_INLINE(MFTListener)
    virtual void onTranscodeFinished(int32_t result) = 0;
    CORVANE_DESTRUCTOR_LAST_INLINE(MFTListener)
};
class MFTInterface {
public:
    CORVANE_DESTRUCTOR_SLOT(MFTInterface)
    virtual void release() = 0;
    virtual int32_t transcode(IMFMediaSource* source, const wchar_t* outputUrl,
                              MFTListener* listener) = 0;
    virtual void stop() = 0;
    virtual HRESULT createMediaSource(const wchar_t* url, IMFMediaSource** source) = 0;
    CORVANE_DESTRUCTOR_LAST(MFTInterface)
};
}  // namespace corvane_impl

extern "C" {
corvane_impl::MFPInterface* CreateInstance();
corvane_impl::MFTInterface* CreateMFTInstance();
sys_enc_mux_pip_interface* CreateSysEncMuxPipInstance();
HRESULT GetThumbNail(const wchar_t* sourcePath, const wchar_t* jpegPath);
HRESULT GetThumbNail2(const wchar_t* sourcePath, const wchar_t* jpegPath,
                      int32_t maxWidth, int32_t maxHeight);
}
