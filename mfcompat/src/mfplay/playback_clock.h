// The presentation clock: the media time being heard now. While sound
// plays it follows the audio device — each buffer the device takes says
// which media time it starts with and how long it lasts, and the clock
// moves through it at the playback rate, never past its end (a device that
// starves stops the clock, so the pictures wait for the sound). Without
// sound (none in the item, or its end reached) it runs on the system clock.
//
// Thread-safe: the audio callback, the presenter and the control calls use
// it at the same time.
#pragma once

#include <chrono>
#include <limits>
#include <mutex>

#include "mfcompat/wintypes.h"

namespace mfcompat::mfplay {

class PlaybackClock {
public:
    using Clock = std::chrono::steady_clock;

    // Media time now (100-ns units).
    LONGLONG now() const {
        std::lock_guard guard(lock);
        return at(Clock::now());
    }

    // Jumps to `media` (a seek, a stop, a frame step); the clock then waits
    // for sound of that time when it follows the device.
    void set(LONGLONG media) {
        std::lock_guard guard(lock);
        anchorWall = Clock::now();
        anchorMedia = media;
        validUntil = followsDevice ? anchorWall : far();
    }

    void setRunning(bool on) {
        std::lock_guard guard(lock);
        Clock::time_point t = Clock::now();
        anchorMedia = at(t);
        anchorWall = t;
        running = on;
        validUntil = followsDevice ? t : far();
    }

    void setRate(double value) {
        std::lock_guard guard(lock);
        Clock::time_point t = Clock::now();
        anchorMedia = at(t);
        anchorWall = t;
        rate = value;
        if (!followsDevice) validUntil = far();
    }

    // Sound decides from now on (true), or the system clock (false).
    void followDevice(bool on) {
        std::lock_guard guard(lock);
        Clock::time_point t = Clock::now();
        anchorMedia = at(t);
        anchorWall = t;
        followsDevice = on;
        validUntil = on ? t : far();
    }

    // The device took a buffer starting with media time `media` that lasts
    // `seconds` of device time (0 when it holds no media).
    void deviceTook(LONGLONG media, double seconds) {
        std::lock_guard guard(lock);
        if (!followsDevice) return;
        anchorWall = Clock::now();
        anchorMedia = media;
        validUntil = anchorWall + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    static Clock::time_point far() { return Clock::time_point::max(); }
    LONGLONG at(Clock::time_point t) const {
        if (!running) return anchorMedia;
        Clock::time_point until = t < validUntil ? t : validUntil;
        if (until < anchorWall) return anchorMedia;
        double seconds = std::chrono::duration<double>(until - anchorWall).count();
        return anchorMedia + static_cast<LONGLONG>(seconds * rate * 1e7);
    }

    mutable std::mutex lock;
    Clock::time_point anchorWall = Clock::now();
    Clock::time_point validUntil = far();
    LONGLONG anchorMedia = 0;
    double rate = 1.0;
    bool running = false;
    bool followsDevice = false;
};

}  // namespace mfcompat::mfplay
