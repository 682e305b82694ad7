// The audio resampler: interleaved PCM (16-bit) or float (32-bit) at any
// rate and channel count into 16-bit PCM at the output type's rate and
// channel count (libswresample; channels mixed down or up by its matrix).
//
// Output times count the samples produced from the first input's time; a
// gap or overlap of more than 40 ms against that count (a discontinuous
// source) re-anchors it at the input's time. The drain gives out what the
// filter still holds.
#pragma once

#include "mfcompat/comptr.h"
#include "mfcompat/mftransform.h"

namespace mfcompat {

// Created through the registry (mft/builtin_transforms.h); the caller sets
// both types, input first.

}  // namespace mfcompat
