// Xlib ends the process on an error nobody handles (its default handler
// exits on a BadWindow or BadDrawable), and a host may destroy its window
// while a player still draws into it. A player must never end its host, so
// the first player window installs, once per process, an error handler that
// takes the errors about the players' windows, marks that window lost and
// swallows the error; every other error goes to the handler that was
// installed before.
//
// Thread-safe: the handler runs on whichever thread Xlib reads the error
// on; windows are added and removed under one lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace mfcompat::mfplay {

// Errors about `window` set `lost`. False when the X library is not loaded
// in the process (SDL is not on X).
bool guardWindow(uintptr_t window, std::atomic<bool>* lost);
// Takes the errors still on their way on `display` (an Xlib Display*, may
// be null) first, then forgets the window. Call it where the display may be
// used (under the SDL video lock).
void unguardWindow(void* display, uintptr_t window);

}  // namespace mfcompat::mfplay
