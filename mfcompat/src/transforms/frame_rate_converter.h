// Frame-rate conversion as a transform: uncompressed video in at any
// (variable) rate, the same pictures out at the constant rate of the output
// type's MF_MT_FRAME_RATE, by repeating and dropping whole pictures.
//
// The choice follows the source's own clock. The slots lie on the grid of
// the stream's timeline (slot n at n / rate from time 0, the timeline every
// stream of the file shares), and every picture belongs to the slot nearest
// its time (a picture exactly half-way goes to the later slot). Slot n shows
// the last picture that belongs to it or to an earlier slot: a 60 fps source
// keeps one of each two pictures all the way, a 24 fps source repeats one
// picture in four, and no picture comes on more than half a slot away from
// its own time, so pictures stay with their sound. This is the choice of
// ffmpeg's `fps` filter. The first slot is the first picture's; the last
// picture fills the slots up to the end of its own duration (the stream's
// frame length when the sample states none, else the gap before it), so the
// output lasts as long as the source's pictures. Pictures come in display order: one timed before
// the picture before it is taken to follow that picture.
//
// This departs from ffmpeg's `-r` output option by design: that option lets
// a picture drift up to about 1.1 slots from its time before it drops or
// repeats one, which leaves a 60 fps source's pictures two or three source
// frames behind their sound for the whole stream and adds frames at the end.
//
// Output samples share the input's buffers (no pixel is copied); sample time
// and duration are the slot's.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Created through the registry (mft/builtin_transforms.h). The caller sets
// the input's uncompressed type, then the same type with the target
// MF_MT_FRAME_RATE (offered: the input type itself); an output type of
// another subtype or frame size is refused, since pictures pass unchanged.

}  // namespace mfcompat
