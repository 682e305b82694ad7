// Access to the post-processing library kvr, loaded once per process from
// the directory of the corvane library itself. Without it (or without one
// of its entry points) no engine can be had and callers fail as documented;
// the load is not retried.
#pragma once

#include <kvr/kvr.h>

#include "core/shared_handle.h"

// Loads kvr and looks up its entry points; true when both were found. Called
// once per process through createVppEngine.
bool loadVppLibrary();

// A new, initialised engine owned by the handle (destroyed with
// DestroyVppInterface when the last copy goes); empty when none can be had.
// `threads`: the engine's worker threads for one call (0: kvr decides).
SharedHandle<kvrIVpp> createVppEngine(int32_t threads = 0);
