// SDL2 is one library per process, not made for several users on several
// threads. Players share it through this: its audio subsystem is started on
// first use and stopped after the last user, its video subsystem started on
// first use and kept, and every video call is made under one process-wide
// lock.
//
// Window events (expose, resize) arrive on SDL's single queue; whichever
// player pumps hands each to the window it belongs to.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace mfcompat::mfplay {

// Held around every SDL video call.
std::mutex& sdlVideoLock();

// Starts SDL's video subsystem (call under sdlVideoLock). False when there
// is no display to draw on.
bool acquireSdlVideo();
void releaseSdlVideo();

// Starts SDL's audio subsystem; a machine without a working driver gets
// SDL's "dummy" driver, so sound keeps time without a device. False when
// not even that works.
bool acquireSdlAudio();
void releaseSdlAudio();
std::mutex& sdlAudioLock();

// A window whose expose and resize events set `redraw`.
void watchWindow(uint32_t windowId, std::atomic<bool>* redraw);
void unwatchWindow(uint32_t windowId);
// Reads the display's events (call under sdlVideoLock).
void pumpWindowEvents();

}  // namespace mfcompat::mfplay
