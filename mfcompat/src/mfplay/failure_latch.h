// The first read error since the last reposition: the video and the audio
// path both raise it from their decoding threads, and only the first of
// them tells the host; the presenter asks whether playback failed (then it
// neither reports an end nor plays on once both streams have stopped).
//
// Thread-safe, and a leaf: it takes no other lock, so the paths raise it
// under their own lock and the engine clears it under its own.
#pragma once

#include <mutex>

namespace mfcompat::mfplay {

class FailureLatch {
public:
    // True for the caller that raised it first.
    bool raise() {
        std::lock_guard guard(lock);
        if (failed) return false;
        failed = true;
        return true;
    }
    void clear() {
        std::lock_guard guard(lock);
        failed = false;
    }
    bool raised() const {
        std::lock_guard guard(lock);
        return failed;
    }

private:
    mutable std::mutex lock;
    bool failed = false;
};

}  // namespace mfcompat::mfplay
