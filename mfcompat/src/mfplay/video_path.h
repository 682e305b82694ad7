// The video path of a playback engine: its own decoding thread reads the
// pictures of one stream (decoded, or only the packets' times when nothing
// is drawn) into a short queue that the presenter takes from. Pictures keep
// the clock's time, never the other way round: the presenter shows only the
// latest picture due and lets the late ones before it go; a decoder that
// falls behind the clock passes over the pictures no other refers to, and
// one far behind every packet up to the next key frame ahead of it, so
// that playback lasts as long as the stream whatever the decoding costs.
//
// Threads and hand-offs:
// - The decoding thread (started by `start`, joined by the destructor)
//   fills the queue while it has room, and after each picture, at the end
//   and on an error calls `wake` so the presenter looks again; on the
//   first error since the last reposition (`latch`) it also calls `fail`.
//   It calls both without holding the path's lock. Before each picture it
//   reads the clock (which the audio device and the engine move) to see how
//   late it is.
// - The engine repositions the path (a seek, a stop, the end) and the
//   presenter takes pictures, both holding the engine's lock.
// Lock order: the engine's lock, then this path's, then the latch's or the
// clock's. The decoding thread holds only this path's lock (and the
// latch's under it); it reads the clock without it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "mfplay/failure_latch.h"
#include "mfplay/playback_clock.h"
#include "mfplay/stream_reader.h"
#include "mfplay/video_output.h"

namespace mfcompat::mfplay {

class VideoPath {
public:
    using Wake = std::function<void()>;
    using Fail = std::function<void(HRESULT hr)>;

    // `decoded` false: the samples are the packets, undecoded (their times
    // still say when the video ends).
    static HRESULT open(LPCWSTR url, bool decoded, const PlaybackClock& clock, FailureLatch& latch, Wake wake,
                        Fail fail, std::unique_ptr<VideoPath>& path);
    ~VideoPath();
    VideoPath(const VideoPath&) = delete;
    VideoPath& operator=(const VideoPath&) = delete;

    void start();
    // Forgets the queued pictures; the next ones are those shown from `target` on.
    void reposition(LONGLONG target);

    struct Next {
        VideoFrame frame;    // no sample when the queue was empty
        bool ended = false;  // no picture will come until a reposition
    };
    // The picture at the head of the queue.
    Next takeNext();

    struct Due {
        VideoFrame shown;  // the latest picture due (no sample: none)
        // The latest end of the pictures taken, and of those passed over
        // undecoded to catch up with the clock (0: none): in decode order
        // (packets for timing) the last one taken need not be the one that
        // ends last.
        LONGLONG shownUntil = 0;
        bool queued = false;  // pictures remain after it
        LONGLONG nextTime = 0;  // the time of the first of them
        bool ended = false;  // no picture will come until a reposition
    };
    // Every picture whose time has come at `now`; only the latest is shown.
    Due takeDue(LONGLONG now);

private:
    struct Request {
        bool pending = false;
        LONGLONG target = 0;
        uint64_t epoch = 0;
    };

    VideoPath(const PlaybackClock& clock, FailureLatch& latch, Wake wake, Fail fail);
    void readFormat();
    void decodeLoop();

    const PlaybackClock& clock;
    FailureLatch& latch;
    const Wake wake;
    const Fail fail;
    // The decoding thread's own (and `open`'s, before it starts).
    std::unique_ptr<StreamReader> reader;
    VideoFormat format;

    mutable std::mutex lock;
    std::condition_variable changed;  // the decoding thread waits on it
    bool quitting = false;
    Request request;
    uint64_t epoch = 0;
    std::deque<VideoFrame> frames;
    LONGLONG passedUntil = 0;  // the end of the packets passed over since the last reposition
    bool ended = false;

    std::thread thread;
};

}  // namespace mfcompat::mfplay
