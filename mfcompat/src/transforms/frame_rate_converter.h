// Frame-rate conversion as a transform: uncompressed video in at any
// (variable) rate, the same pictures out at the constant rate of the output
// type's MF_MT_FRAME_RATE, by repeating and dropping whole pictures.
//
// Output picture n is shown at start + n / rate (start: the first input's
// time) and carries the last input picture whose time rounds to slot n or
// before, so a 60 fps source keeps every other picture and a 15 fps source
// shows each twice. The drain fills the slots up to the end of the last
// input picture (its time plus duration). Output samples share the input's
// buffers (no pixel is copied); sample time and duration are the slot's.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Created through the registry (mft/builtin_transforms.h). The caller sets
// the input's uncompressed type, then the same type with the target
// MF_MT_FRAME_RATE (offered: the input type itself); an output type of
// another subtype or frame size is refused, since pictures pass unchanged.

}  // namespace mfcompat
