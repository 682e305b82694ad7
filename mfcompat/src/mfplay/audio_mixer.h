// The process's one sound output: every playing audio path's sound, summed
// into one SDL2 audio device.
//
// SDL's dummy and disk drivers (what a machine without a sound device gets)
// open one output device at a time, so a device per player made every
// other player wait, silent and with its clock standing, until the first
// one's sound ended. Mixed here, any number of players sound at once on
// every driver.
//
// The format is learnt once, from the first path's wish, and kept while
// SDL's audio is started; later paths convert into it. The device is open
// while at least one path is attached.
//
// Threads: attach and detach may come from any thread (each path's decoding
// thread); SDL's audio thread calls each attached path's `play` with the
// mixer's list lock held, so once detach returns the path is not called
// again. Lock order: sdlAudioLock (which every call but the callback
// takes), then the list lock, then a path's own; the callback takes the list
// lock, then the path's own.
#pragma once

#include <cstdint>

namespace mfcompat::mfplay {

struct MixerFormat {
    int rate = 0;
    int channels = 0;
    int samples = 0;  // frames in one device buffer
};

// A sound that the mixer pulls: `play` writes `frames` frames of the
// mixer's format into `out`, which holds silence beforehand.
class MixerInput {
public:
    virtual void play(int16_t* out, int frames) = 0;

protected:
    ~MixerInput() = default;
};

// The format every input is converted into (learnt from the wanted one when
// no path learnt it yet); false when no device opens.
bool mixerFormat(const MixerFormat& wanted, MixerFormat& format);
// Starts pulling `input` (opening the device for the first); false when the
// device does not open.
bool attachToMixer(MixerInput* input);
void detachFromMixer(MixerInput* input);
// SDL's audio stopped: the next path learns the format again. Call under
// sdlAudioLock.
void forgetMixerFormat();

}  // namespace mfcompat::mfplay
