// Frame-rate conversion as a transform: uncompressed video in at any
// (variable) rate, the same pictures out at the constant rate of the output
// type's MF_MT_FRAME_RATE, by repeating and dropping whole pictures.
//
// Output picture n is shown at start + n / rate (start: the slot of the
// stream's timeline, counted from time 0, that holds the first input). Which input it carries follows ffmpeg's constant-rate output
// (`-fps_mode cfr -r`), so that a conversion shows at each moment the
// source picture that ffmpeg's own conversion shows: each input takes the
// next slot, unless it lies more than 1.1 slots behind it counting its own
// length (then it is dropped) or reaches more than 1.1 slots beyond it
// (then it fills the slots up to there; a gap of more than 1.1 slots before
// it shows the picture before it). A 60 fps source thus keeps every other
// picture, a 15 fps source shows each twice. At the drain the last picture
// fills as many further slots as the median of the last three gaps before a
// picture did (ffmpeg's end of stream), so a sparse stream keeps its length. Output samples share the
// input's buffers (no pixel is copied); sample time and duration are the
// slot's.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Created through the registry (mft/builtin_transforms.h). The caller sets
// the input's uncompressed type, then the same type with the target
// MF_MT_FRAME_RATE (offered: the input type itself); an output type of
// another subtype or frame size is refused, since pictures pass unchanged.

}  // namespace mfcompat
