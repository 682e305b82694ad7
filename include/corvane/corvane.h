// corvane: media services for host applications.
//
//   CreateSysEncMuxPipInstance  raw I420 frames + 16-bit PCM -> H.264/AAC MP4
//   CreateMFTInstance           a media file -> H.264 High 1280x720 + AAC MP4
//   GetThumbNail, GetThumbNail2 a representative frame -> upright JPEG
//   CreateInstance              a media player drawing into the host's window
//
// This header is the whole contract: what each object is for, how long it
// lives, which threads may call it, what it owns, and every result code of
// every operation with its condition. The mechanisms come first; each
// interface below then lists its operations.
//
// ---- Life cycle and ownership ------------------------------------------------
//
// Each factory returns a new object that the host owns. Objects are not
// reference-counted: the host ends one exactly once, through release()
// (which finishes the object's work first: the pipeline finishes and closes
// its file, the player closes, the transcoder stops and waits for its
// worker) or by delete through the virtual destructor (which abandons the
// work: an unfinished MP4 is left unreadable). The factories never return
// null; an allocation failure propagates as std::bad_alloc, the only
// exception that leaves the library (a failing lock raises std::system_error
// likewise). No other operation throws.
//
// The library keeps no pointer the host passes beyond the call, except the
// listeners, the player's window (used while its player exists) and
// the transcoder's source (it takes a reference of its own): paths, frame
// planes and PCM are read during the call only. Objects the library hands
// out (IMFMediaSource from createMediaSource) carry one reference for the
// host.
//
// ---- Threads and COM apartments ------------------------------------------------
//
// Create and destroy each object on the same thread. The pipeline and the
// transcoder start COM on the creating thread as a single-threaded apartment
// (COINIT_APARTMENTTHREADED) together with Media Foundation, and shut both
// down when destroyed; on a thread already in the multithreaded apartment
// that start fails: the pipeline's open then returns -3 and the
// transcoder's transcode -1. The thumbnail functions start and stop COM and
// Media Foundation around each call on the calling thread; several threads
// may make thumbnails at once. The player starts neither: it lives in the
// apartment of the thread that calls init, delivers its events on that
// thread's message queue, and is called on that thread only.
//
// The host is called back on two threads only: the transcoder's listener on
// the transcoder's worker, the one thread the library itself starts (for an
// asynchronous transcode, and ended with it); the player's listener on
// init's thread, from the host's message pump. Beneath the interfaces the
// platform runs threads of its own, which never call the host: the media
// session runs a transcode on several (on Linux one that controls the run,
// one that reads the source and one for each transform of each stream:
// its decoder, converters and encoder; on Windows Media Foundation's work
// queues), the player plays on threads of the platform's player (on Linux:
// reading and decoding, presenting the pictures, the sound device's
// callback), and the decoders, the H.264 encoder and the scaler use worker
// threads.
//
// ---- Results ------------------------------------------------------------------
//
// The pipeline and the player return 0 for success or a small negative
// code; each operation's codes are listed with it, and one number means one
// condition only within that operation. The transcoder and the thumbnail
// functions return HRESULTs (S_OK is 0, failures are negative), the
// transcoder adding -1 and -2 of its own. Constants such as E_POINTER,
// MF_E_END_OF_STREAM or E_NOTIMPL come from the platform header included
// below (the Windows SDK, or mfcompat on Linux). Every code listed with an
// operation has a name, defined beside its interface (CORVANE_PIP_* for the
// pipeline, CORVANE_MFP_* the player, CORVANE_MFT_* the transcoder,
// CORVANE_THUMB_* the thumbnails); the names are the numbers listed, which
// never change.
//
// ---- Timestamps ---------------------------------------------------------------
//
// The pipeline takes presentation times in milliseconds (int64) and records
// them in 100-ns units. The file starts at zero, whatever the first stamp
// (a clock since boot, since 1970, or below zero), and each stream is in it
// from its first sample: nothing pushed is hidden before the start.
// Picture and sound on one clock keep the relation their stamps give: the
// sound's first stamp is taken to be on the picture's clock when it lies
// no more than 5 s before the first frame's stamp or after the latest
// frame's so far (as a host pushing in real time gives it); sound that
// starts before the picture then starts the file, and the picture follows
// it as far after as its stamps say (when the sound's first block comes
// within the picture's first second; later, it starts with the picture:
// the pictures are not held back longer). A sound stamped farther away is on a
// clock of its own (one since boot against one from zero, clocks seconds
// apart), and each stream starts at zero.
// Video frames are recorded on the slots of a steady clock at the frame
// rate: each frame at the slot nearest its time, so jitter leaves no trace;
// a host that pushes faster than the rate it set has its frames at its own
// measured interval, so that the picture keeps to its stamps and to the
// sound. A frame whose time does not follow the previous one (a repeated
// or earlier stamp) is moved one frame duration after it, and only a host
// whose clock stays more than 100 ms behind its frames (one that repeats
// its stamps all the time) has frames closer together. Every frame is
// kept, and decode times always rise. Audio time follows the samples
// pushed, anchored on the first block: the jitter and drift of a host's
// clock are absorbed, and only where the host's time and the sample count
// part by more than 100 ms, and the next block's stamp follows on from
// that block's, does the audio follow the host again (a gap becomes
// silence, an overlap is trimmed). One stamp far off on one stream (a
// frame more than 1 s from the one before, a block more than 100 ms from
// the sample count, with the next push back on the clock as before) is a
// glitch of that stream: the push is recorded where its stream's steady
// clock puts it. A jump of more than 1 s back or 10 s ahead that the next
// push confirms is a step of the host's clock: the stream goes on where it
// stood, and the other stream, when it makes the same jump, takes the same
// shift, so picture and sound stay together; a confirmed pause of up to
// 10 s stays a gap while the other stream's clock went on to where it
// ends, and is a step of that stream's clock alone (removed) when the
// other's did not. One sample's timing never makes later samples fail.
// Player positions are fractions of the duration; durations are in 100-ns
// units.
//
// ---- Paths --------------------------------------------------------------------
//
// The pipeline's path is a narrow string. On Windows it is read in the ANSI
// code page, as Windows' own narrow functions read paths, whatever C runtime
// locale the host has set; on Linux in the process's locale encoding (a path
// the locale cannot represent is taken as UTF-8). A path with bytes that are
// not text there is refused (open gives -3). The thumbnail, player and
// transcoder paths are wide strings.
//
// ---- Files being written ------------------------------------------------------
//
// A file being recorded is its recording's from open until stop: every
// other writer of the process (the thumbnail functions, a transcode, another
// pipeline, a transcode that began before and finishes while it records) is
// refused it with HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) (the
// pipeline's open with -3), as a file a reader holds open is, and the
// recording does not replace a file that became a source after its open
// (its push fails instead). On Windows the file's sharing mode does this;
// on Linux a registry in the process does it, and across processes an
// advisory lock (flock) on the recording's file, which the library's
// writers in every process test, so that two processes cannot replace each
// other's recording. Advisory locks bind only the programs that test them:
// a program that ignores them (a shell's redirection, cp, another library)
// can still write into the file being recorded, truncate it, or rename
// another file over its name; the recording then goes on into the file it
// has open, which no longer has that name.
//
// Files are written as hidden temporaries beside their target and renamed
// over it: ".NAME.corvane-PURPOSE-PID-XXXXXX.EXT", shortened to fit the
// folder's limit on names. A temporary whose process (PID) no longer runs
// is a killed writer's; the next writer of the same target removes it. A
// target that no rename can replace (a file mounted there, such as a bind
// mount) is refused before anything is written.
#pragma once

// ---- Version --------------------------------------------------------------------
//
// The version of this header and of the library built with it. The major
// number is the soname's (libcorvane.so.0); hosts may test the numbers at
// compile time. The build refuses a header whose numbers differ from the
// project's.
#define CORVANE_VERSION_MAJOR 0
#define CORVANE_VERSION_MINOR 1
#define CORVANE_VERSION_PATCH 0
#define CORVANE_VERSION_STRING "0.1.0"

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

// ---- The encoder-mux pipeline --------------------------------------------------
//
// Records raw video frames and PCM audio into an MP4 file with H.264 (High
// profile) video and AAC-LC audio. One object records one file at a time
// and may record several in turn (open ... stop, close, open ...).
//
// Life cycle, in order:
//   open(path)               create the file
//   setAudioFormat(...)      optional: adds the AAC stream at once; only
//                            while a file is open and before writing begins
//   setVideoFormat(...)      optional: the box frames are fitted into and the
//                            frame rate; any time before writing begins
//   pushVideoFrame(...)      the first accepted frame fixes the encoded size
//                            (fitted into the box, aspect kept, even sides)
//                            and begins writing; later frames of another
//                            size are scaled to it
//   pushAudioSamples(...)    with video configured, only after the first
//                            frame; without video the first block begins
//                            writing
//   stop()                   finishes the file (drains the encoder, writes
//                            the index); pushes are refused from then on
//                            (a stop before writing began changes nothing:
//                            the next push begins writing)
//   close()                  releases the file; open may follow
//   release()                stop and close, then the object is gone
// Where nothing was recorded, no file is left behind once it is closed.
//
// Threading: open, setVideoFormat, setAudioFormat, stop and close are
// serialised by one lock and may come from any thread. Video frames come
// from one thread at a time and audio blocks from one thread at a time; a
// video push and an audio push may run side by side. stop and close may be
// called while pushes run on other threads: such a push either completes
// before the file is finished or is refused after it. release ends the
// object, so no push may start once it is called: stop (or close), join the
// pushing threads, then release.
//
// Frames: pixelFormat 0 is three-plane 4:2:0 (I420: Y, then U and V at half
// width and half height), the only format that is encoded; 1 (two-plane
// NV12) and any other value are refused as listed under pushVideoFrame.
// The region (cropX, cropY, width, height) selects part of the host's
// picture; planeWidths and planeHeights give the bytes per row and rows of
// each plane of the region, planeStrides the bytes from one row of the
// host's picture to the next. The planes and the PCM are read during the
// call and copied (or scaled) into the pipeline's own buffers before the
// push returns: the host may reuse its memory at once.

// The pipeline's result codes by name, per operation (the conditions are
// listed with each operation below).
enum : int32_t {
    CORVANE_PIP_OK = 0,
    // open
    CORVANE_PIP_OPEN_E_NO_BACKEND = -1,
    CORVANE_PIP_OPEN_E_ALREADY_OPEN = -2,
    CORVANE_PIP_OPEN_E_NOT_CREATED = -3,
    // setVideoFormat
    CORVANE_PIP_VIDEOFORMAT_E_INVALIDARG = -1,
    CORVANE_PIP_VIDEOFORMAT_E_WRITING = -2,
    // setAudioFormat
    CORVANE_PIP_AUDIOFORMAT_E_NO_FILE = -1,
    CORVANE_PIP_AUDIOFORMAT_E_INVALIDARG = -2,
    CORVANE_PIP_AUDIOFORMAT_E_EXISTS = -3,
    CORVANE_PIP_AUDIOFORMAT_E_WRITING = -4,
    CORVANE_PIP_AUDIOFORMAT_E_UNSUPPORTED = -5,
    // pushVideoFrame
    CORVANE_PIP_PUSHVIDEO_E_NO_FILE = -1,
    CORVANE_PIP_PUSHVIDEO_E_NO_FORMAT = -2,
    CORVANE_PIP_PUSHVIDEO_E_INVALIDARG = -3,
    CORVANE_PIP_PUSHVIDEO_E_NO_VPP = -4,  // needs scaling, no post-processing library
    CORVANE_PIP_PUSHVIDEO_E_TWO_PLANE = -5,
    CORVANE_PIP_PUSHVIDEO_E_SCALING = -6,
    CORVANE_PIP_PUSHVIDEO_E_NOT_WRITTEN = -7,
    // pushAudioSamples
    CORVANE_PIP_PUSHAUDIO_E_NO_FILE = -1,
    CORVANE_PIP_PUSHAUDIO_E_NO_STREAM = -2,
    CORVANE_PIP_PUSHAUDIO_E_BEFORE_VIDEO = -5,
    CORVANE_PIP_PUSHAUDIO_E_NOT_WRITTEN = -6,
    // stop, close
    CORVANE_PIP_STOP_E_FAILED = -1,
    CORVANE_PIP_CLOSE_E_FAILED = -1,
};

class sys_enc_mux_pip_interface {
public:
    CORVANE_DESTRUCTOR_SLOT(sys_enc_mux_pip_interface)
    // open: creates the MP4 file at `path`.
    //    0  the file is created and open
    //   -1  the pipeline has no backend
    //   -2  a file is already open (close it first)
    //   -3  the file could not be created: a null path, a missing folder, no
    //       permission, a path that cannot be converted, a file that a media
    //       source or source reader of the process holds open, a file being
    //       recorded (by this process or, see "Files being written" above,
    //       another), a file mounted at the path, or COM / Media
    //       Foundation could not start on the creating thread (a thread in
    //       the multithreaded apartment)
    virtual int32_t open(const char* path) = 0;
    // setVideoFormat: the box (each side clamped to 1280 x 720 on its own)
    // and the frame rate in frames per second. Needs no open file.
    //    0  stored
    //   -1  width or height below 1, or a frame rate that is not a finite
    //       number from 0.001 to 1e6 (NaN, infinite, zero, negative,
    //       subnormal); checked before -2
    //   -2  writing has begun
    virtual int32_t setVideoFormat(int32_t width, int32_t height, float frameRate) = 0;
    // setAudioFormat: adds the AAC stream for interleaved 16-bit PCM at
    // `sampleRate` samples per second and `channelCount` channels.
    //    0  the audio stream is added
    //   -1  no file is open
    //   -2  sampleRate or channelCount below 1
    //   -3  the audio stream exists already
    //   -4  writing has begun
    //   -5  the stream could not be set up (AAC carries 8000, 11025, 12000,
    //       16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200 and
    //       96000 Hz, 1 to 8 channels)
    virtual int32_t setAudioFormat(int32_t sampleRate, int32_t channelCount) = 0;
    // pushVideoFrame: one frame at `timestampMs`; `reserved` is not read.
    // A refused frame changes nothing and is not recorded (a refused first
    // frame does not fix the encoded size); the next frame is handled
    // normally.
    //    0  the frame is encoded and written
    //   -1  no file is open (also a push arriving while or after close runs)
    //   -2  setVideoFormat has not succeeded
    //   -3  a null array (planes, planeWidths, planeHeights, planeStrides),
    //       width or height below 1, a region that does not lie inside the
    //       strides and planes (negative cropX or cropY, cropX + width
    //       beyond planeStrides[0], a stride of 0 or below the width, a row
    //       lying more than 2 GiB past its plane's start), or planes that
    //       cannot hold the picture they claim (a null plane, planeWidths or
    //       planeHeights below the region's share of that plane), or a
    //       first frame that, fitted into the box, has a side below 2
    //       pixels (2 x 2000 into 1280 x 720)
    //   -4  the frame needs scaling and the post-processing library
    //       (libkvr.so / kvr.dll beside the library) is not there, or gives
    //       no engine
    //   -5  the frame needs scaling and pixelFormat is 1
    //   -6  scaling failed: a pixelFormat other than 0 and 1, a picture
    //       whose aspect differs from the first scaled one by more than 2%
    //       (whether or not one side is equal), or a region with a side
    //       above 32768 (the scaler's limit)
    //   -7  the frame could not be encoded or written: a pixelFormat other
    //       than 0 at the encoded size, planeWidths or planeHeights above
    //       the encoded size, a timestamp too large for a media time (more
    //       than about 1.44e13 ms, some 450 years, either side of zero), a
    //       push during or after a stop that finished the file, a first
    //       fragment that would replace a file that became a source or
    //       another process's recording since open (the file there is left
    //       as it is and the recording ends), or an encoder failure
    virtual int32_t pushVideoFrame(int32_t cropX, int32_t cropY, int32_t width, int32_t height,
                                   int32_t pixelFormat, const uint8_t* const* planes,
                                   const int32_t* planeWidths, const int32_t* planeHeights,
                                   const int32_t* planeStrides, int64_t reserved,
                                   int64_t timestampMs) = 0;
    // pushAudioSamples: `byteCount` bytes of interleaved 16-bit PCM at
    // `timestampMs`; the reserved values are not read. The blocks are one
    // byte stream, which the host may cut anywhere: a block that ends inside
    // a sample frame (byteCount not a multiple of 2 x channelCount) keeps
    // that partial frame, and the next block's first bytes complete it (a
    // partial frame left at stop is dropped).
    //    0  the samples are written
    //   -1  no file is open (also a push arriving while or after close runs)
    //   -2  no audio stream (setAudioFormat has not succeeded)
    //   -5  video is configured and its first frame has not been accepted
    //   -6  the samples could not be written: null data with a non-zero
    //       byteCount, a timestamp too large for a media time (as for video),
    //       a push during or after a stop that finished the file, a first
    //       fragment refused as for video, or an encoder failure
    virtual int32_t pushAudioSamples(int32_t reserved1, int32_t reserved2, const void* data,
                                     uint32_t byteCount, int64_t timestampMs) = 0;
    // stop: finishes the file once writing has begun.
    //    0  finished, or nothing to finish (no file, or writing had not begun)
    //   -1  finishing the file failed (a second stop returns 0)
    virtual int32_t stop() = 0;
    // close: stop when writing had begun, then releases the file.
    //    0  closed (or nothing was open)
    //   -1  the stop it made failed
    virtual int32_t close() = 0;
    // release: close, then destroys the object (its result is not reported:
    // call stop first to learn it).
    virtual void release() = 0;
    CORVANE_DESTRUCTOR_LAST(sys_enc_mux_pip_interface)
};

namespace corvane_impl {

// ---- The media player ------------------------------------------------------------
//
// Plays one file or URL at a time into the host's window (an HWND; on Linux
// an X11 window id carried in the pointer, null for no video) through the
// platform's MFPlay player.
//
// Life cycle: CreateInstance; init(window, listener) creates the player;
// open(url) sets a media item, and with auto-play on (the default)
// playback starts by itself once the item is set; the controls; close()
// shuts the player down (init may create a new one); release() closes and
// destroys the object. Ending the object through its virtual destructor
// alone while a player exists is outside the contract.
//
// Threading: call the object on one thread, the one that called init. The
// player takes no lock; it posts its events to that thread's message queue,
// so the host pumps messages there (GetMessageW / DispatchMessageW, as on
// Windows) and the listener is called on that thread, from the pump.
//
// Results: every operation that forwards to MFPlay returns 0 when no player
// exists (nothing is done, an out value is left as it was), 0 when the call
// succeeded and -1 when it failed (an out value is written only on
// success). init, open and the operations marked "always 0" say more below.
//
// Window: keep it while the player exists. On Linux a window destroyed
// under the player never ends the host: the listener hears onPlayerError
// with HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), playback stops and
// nothing more is drawn. Playback ends when the last stream has played,
// whatever duration the container claims.
//
// Units: the duration is in 100-ns units; positions are fractions of the
// duration (0 the start, 1 the end; past 1 when the container's duration
// is a guess shorter than its streams); rate and volume are doubles (narrowed
// to float for the player); getState writes the MFP_MEDIAPLAYER_STATE
// (0 empty, 1 stopped, 2 playing, 3 paused, 4 shut down).

// The host's listener, called on init's thread; the player never deletes it
// and keeps it until the next init. onPlayerEvent receives the MFPlay event
// type of play (0), pause (1), stop (2), position set (3), rate set (4),
// media item set (6, only with auto-play off), frame step (7) and playback
// ended (11); onPlayerError the HRESULT of an error event (10).
class MFPListener {
public:
    CORVANE_DESTRUCTOR_SLOT_INLINE(MFPListener)
    virtual void onPlayerEvent(int32_t eventType) = 0;
    virtual void onPlayerError(int32_t hr) = 0;
    CORVANE_DESTRUCTOR_LAST_INLINE(MFPListener)
};
// init: 0 the player exists (a second init creates nothing and only
//   replaces the listener); -1 the event sink could not be allocated; -2 the
//   platform could not create the player (the listener is not stored).
// close, resetDuration, getDuration, setAutoPlay, getAutoPlay: always 0.
// open (needs a player): 0 the item is set and its duration known; -1 the
//   item could not be created (nothing is set: a null or empty url, a file
//   that is missing or holds no media, a url naming a folder, FIFO or
//   device, refused before it is read) or its duration could not be read
//   (the item is set, the duration keeps its old value). A source that
//   states no duration (a live recording, a stream) opens with 0 and a
//   duration of 0: it plays to the end of its streams, the ended event (11)
//   comes then, getPosition leaves its out value as it was and seek goes
//   to the start.
// seek(fraction): asks for fraction x duration; when the player was
//   stopped, one frame step shows the new position. A fraction beyond 1 is
//   the end; a negative one, NaN or an infinity fails with -1 and moves
//   nothing. getPosition: position / duration, written only while the
//   duration is not 0.
// setRate takes 0.5 to 2 and setVolume 0 to 1; any other value (NaN, zero
//   or negative rates included) fails with -1 and changes nothing. Before
//   an item is set, play, pause, stop, seek, frameStep and getPosition fail
//   with -1. The listener may be null: events are then not delivered.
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
}  // namespace corvane_impl

// The player's result codes by name (the conditions are listed above).
enum : int32_t {
    CORVANE_MFP_OK = 0,
    CORVANE_MFP_E_FAILED = -1,  // MFPlay failed the call, or the call was refused
    // init
    CORVANE_MFP_INIT_E_NO_EVENT_SINK = -1,
    CORVANE_MFP_INIT_E_NO_PLAYER = -2,
    // open
    CORVANE_MFP_OPEN_E_FAILED = -1,
};

namespace corvane_impl {

// ---- The transcoder --------------------------------------------------------------
//
// Turns a media source into an MP4 file with H.264 High 1280 x 720 at
// 30000/1001 fps and AAC audio, through the platform's transcode API and a
// media session.
//
// Life cycle: CreateMFTInstance (starts COM, apartment-threaded, and Media
// Foundation on the creating thread); createMediaSource(url, &source);
// transcode(source, outputUrl, listener); after transcode returned (no
// listener) or after onTranscodeFinished (with one), the host releases its
// source and calls release(). One transcode per object. release() and the
// destructor stop a running transcode, shut the session and the source down
// (even though the host may still hold a reference to the source) and wait
// for the worker.
//
// Threading: without a listener, transcode runs the session on the calling
// thread and returns when the file is written; stop() may then come from
// another thread. With a listener, transcode returns at once and one worker
// thread runs the session and calls onTranscodeFinished once, with the
// final result. The listener must outlive the worker. The listener may end
// the object from inside onTranscodeFinished (release, or delete: the one
// object that may end on another thread than its creating one): the worker
// touches nothing of it afterwards and ends by itself, and COM stays started
// on the creating thread, since only that thread can end it. Progress goes
// to standard output as fixed lines:
// "Ready to start.", "Started encoding...", "Finished encoding.",
// "Output file created.", or "Failed. 0x%X error condition triggered this
// event." / "Failed to start the session...".

// The host's listener: onTranscodeFinished is called on the worker thread,
// once per asynchronous transcode, with 0 or the failing HRESULT.
class MFTListener {
public:
    CORVANE_DESTRUCTOR_SLOT_INLINE(MFTListener)
    virtual void onTranscodeFinished(int32_t result) = 0;
    CORVANE_DESTRUCTOR_LAST_INLINE(MFTListener)
};
// transcode:
//    0  with a listener: the session has its topology and the worker runs;
//       without: the file is written, or the transcode was stopped
//   -1  COM or Media Foundation did not start when the object was created
//   -2  source is null
//   MF_E_INVALIDREQUEST  transcode was called before on this object,
//       whatever that call returned: nothing is done (checked after -1
//       and -2)
//   E_INVALIDARG  outputUrl is null
//   E_UNEXPECTED  no AAC output type is available
//   E_ACCESSDENIED  outputUrl exists and is no regular file (a folder,
//       FIFO or device, a file mounted there) or is read-only (by its
//       mode, whoever runs the host; as the thumbnail functions refuse
//       it): left as it is
//   HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)  outputUrl names, by any
//       name (a link, another spelling), a file that a media source or
//       source reader of the process holds open, as Windows' file sharing
//       refuses it: the source that this object's createMediaSource made,
//       another transcoder's source (idle or transcoding), a file being
//       played or read for a thumbnail; or a file being recorded ("Files
//       being written" above; also the result of a transcode that finishes
//       while a recording of its output runs). It is left as it is
//   another failing HRESULT: the failing platform call (creating the
//       presentation descriptor, session, profile or topology, setting the
//       topology) or, without a listener, the code that ended the session
//       (a failing event status, a failed start or close)
// The output never holds a half-made file: the transcode writes a hidden
//   file beside it (".NAME.corvane-transcode-PID-XXXXXX.mp4") and renames it
//   into place once it is a finished MP4. A failure (a full disk, a source
//   cut short), a stop before the first sample or a release before the
//   session has written one leave an existing output exactly as it was and
//   no new file; a stop or release later leaves the shorter complete MP4.
//   The temporary file is removed on every way out. Two transcoders
//   writing one output each write their own file; the one that finishes
//   last is left, whole.
// stop: asks the session to close; the transcode then ends with 0 and
//   "Output file created." is not printed. A stop before transcode makes the
//   later transcode end at its first event with 0.
// createMediaSource: S_OK and a source with one reference for the host;
//   E_INVALIDARG for a null url, E_POINTER for a null out address,
//   MF_E_UNSUPPORTED_BYTESTREAM_TYPE for a url naming a folder, FIFO or
//   device (refused before it is read, so nothing waits on a FIFO), or the
//   failure of resolving the url (a missing file, an unknown format, a path
//   the system cannot take). A source file that shrinks or changes while the
//   session reads it ends the transcode with the failure the reader meets,
//   or with what could be read.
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

// The transcoder's result codes by name: its own two, and the HRESULTs its
// operations return for the conditions listed above (the values of the
// platform's constants named beside them, written out so that no further
// platform header is needed).
enum : int32_t {
    CORVANE_MFT_OK = 0,
    // transcode
    CORVANE_MFT_E_NOT_STARTED = -1,
    CORVANE_MFT_E_NO_SOURCE = -2,
    CORVANE_MFT_E_NO_OUTPUT_URL = static_cast<int32_t>(0x80070057u),      // E_INVALIDARG
    CORVANE_MFT_E_NO_AAC_TYPE = static_cast<int32_t>(0x8000FFFFu),        // E_UNEXPECTED
    CORVANE_MFT_E_OUTPUT_REFUSED = static_cast<int32_t>(0x80070005u),     // E_ACCESSDENIED
    CORVANE_MFT_E_OUTPUT_IN_USE = static_cast<int32_t>(0x80070020u),      // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
    CORVANE_MFT_E_ALREADY_CALLED = static_cast<int32_t>(0xC00D36B2u),     // MF_E_INVALIDREQUEST
    // createMediaSource
    CORVANE_MFT_SOURCE_E_NO_URL = static_cast<int32_t>(0x80070057u),      // E_INVALIDARG
    CORVANE_MFT_SOURCE_E_NO_OUT = static_cast<int32_t>(0x80004003u),      // E_POINTER
    CORVANE_MFT_SOURCE_E_NOT_A_FILE = static_cast<int32_t>(0xC00D36C4u),  // MF_E_UNSUPPORTED_BYTESTREAM_TYPE
};

// ---- The exports -------------------------------------------------------------------
//
// C linkage, C calling convention; on Windows ordinals 1 to 5 in this order.
// CreateInstance and CreateMFTInstance start nothing beyond what is said
// above; CreateSysEncMuxPipInstance, GetThumbNail2 and the player's init
// register the library's log module with the host's logging library once
// per process.
//
// GetThumbNail2(sourcePath, jpegPath, maxWidth, maxHeight) writes a JPEG of
// the most detailed key frame of the video's first three seconds, cropped to
// its visible picture, corrected for pixel aspect and rotation and fitted
// into maxWidth x maxHeight (0: no limit on that side). No side is below
// 2 pixels: where the box or an extreme pixel aspect would leave one
// thinner, that side is 2 pixels and the other keeps the display aspect as
// far as the box allows (a 1:100 pixel aspect into 160 x 90 gives 2 x 90;
// a box side below 2 allows 2). GetThumbNail is GetThumbNail2 with 0 and 0.
// Results:
//    S_OK                the JPEG is written (replacing the file at jpegPath;
//                        on Linux a symbolic link there stays and the file
//                        it points to is replaced)
//    MF_E_END_OF_STREAM  the stream ended before any frame was decoded
//    MF_E_NOT_INITIALIZED no reader existed when the capture began
//    E_POINTER           sourcePath or jpegPath is null
//    another failing HRESULT: the step that failed, e.g. opening a missing
//        or unreadable source, a source without a video stream, decoding,
//        shaping the frame, writing the JPEG, or a jpegPath that names the
//        source itself (however named: another spelling, a hard or symbolic
//        link) or a file a media source or source reader of the process
//        holds open or a file being recorded
//        (HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), or exists and is
//        not a regular file (a folder, a FIFO, a file mounted there) or is
//        read-only (E_ACCESSDENIED)
//
// GetThumbNail's and GetThumbNail2's result codes by name, as for the
// transcoder's.
enum : int32_t {
    CORVANE_THUMB_OK = 0,
    CORVANE_THUMB_E_NO_FRAME = static_cast<int32_t>(0xC00D3E84u),      // MF_E_END_OF_STREAM
    CORVANE_THUMB_E_NO_READER = static_cast<int32_t>(0xC00D36B6u),     // MF_E_NOT_INITIALIZED
    CORVANE_THUMB_E_NO_PATH = static_cast<int32_t>(0x80004003u),       // E_POINTER
    CORVANE_THUMB_E_JPEG_IN_USE = static_cast<int32_t>(0x80070020u),   // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)
    CORVANE_THUMB_E_JPEG_REFUSED = static_cast<int32_t>(0x80070005u),  // E_ACCESSDENIED
};
extern "C" {
corvane_impl::MFPInterface* CreateInstance();
corvane_impl::MFTInterface* CreateMFTInstance();
sys_enc_mux_pip_interface* CreateSysEncMuxPipInstance();
HRESULT GetThumbNail(const wchar_t* sourcePath, const wchar_t* jpegPath);
HRESULT GetThumbNail2(const wchar_t* sourcePath, const wchar_t* jpegPath,
                      int32_t maxWidth, int32_t maxHeight);
}
