// Frame-rate conversion as a transform: uncompressed video in at any
// (variable) rate, the same pictures out at the constant rate of the output
// type's MF_MT_FRAME_RATE, by repeating and dropping whole pictures.
//
// The choice follows the source's own clock. The slots lie on the grid of
// the stream's timeline (slot n at n / rate from time 0, the timeline every
// stream of the file shares), and each slot shows the picture nearest its
// time: a 60 fps source shows pictures 0, 2, 4, ..., each at its own time,
// a 24 fps source repeats one picture in four, and no picture is shown
// more than half a source frame from its own time, so pictures stay with
// their sound. A slot exactly half-way between two pictures shows the later
// one. A slot is decided once a picture later than its time has come (or at
// the end), so the output runs one picture behind the input. The first slot
// is the one nearest the first picture, and shows it even when it lies
// before it; the last picture fills the slots up to the one nearest the end
// of its own duration (the stream's frame length when the sample states
// none, else the gap before it), so the output lasts as long as the
// source's pictures and has as many frames as ffmpeg's `fps` filter makes.
// Pictures come in display order: one timed before the picture before it is
// taken to follow that picture.
//
// This departs from ffmpeg by design, where ffmpeg's pictures leave their
// time: its `-r` output option lets a picture drift up to about 1.1 slots
// before it drops or repeats one (a 60 fps source's pictures then run two or
// three source frames behind their sound and frames are added at the end),
// and its `fps` filter shows the last picture that lies nearest a slot,
// which for a 60 fps source is the picture after the slot's time (1, 3, 5,
// ...), 17 ms late on every frame.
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
