// Playing sound faster or slower without changing its pitch: waveform
// similarity overlap-add (WSOLA). Output comes in hops of half a window;
// each hop is cut from the input near the place the rate says (within the
// search range), where it best continues the previous hop, and cross-faded
// into it. Every output block carries the media time of its place in the
// input, so the clock that follows the device stays with the pictures.
//
// Used by one thread (the player's audio thread).
#pragma once

#include <vector>

#include "mfplay/pcm_converter.h"

namespace mfcompat::mfplay {

class TempoStretch {
public:
    TempoStretch(int channels, int sampleRate);
    void setRate(double rate) { this->rate = rate; }
    // Forgets the input (after a seek).
    void reset();
    // Takes a block of 16-bit PCM at the device's rate, contiguous with the
    // blocks before it since the last reset, and appends the hops it
    // completes to `out`.
    void push(const PcmBlock& in, std::vector<PcmBlock>& out);

private:
    int bestStart(long nominal) const;
    void dropConsumed();

    int channels;
    int sampleRate;
    int window;  // frames
    int hop;     // frames: half a window
    int search;  // frames either way
    double rate = 1.0;
    std::vector<int16_t> input;  // interleaved frames from the first not dropped
    LONGLONG anchorTime = 0;     // media time of the first frame since the reset
    long long droppedFrames = 0;
    bool anchored = false;
    double nominal = 0;  // where the next hop should start, in input frames
    long continuation = -1;  // where the last hop's input went on
    std::vector<int16_t> tail;  // the last chosen window's second half
};

}  // namespace mfcompat::mfplay
