// The frame rates the pipeline records: those whose frame duration,
// frame-rate attribute (rate x 1000 over 1000) and bitrate are all defined.
// NaN, infinities, zero, negatives, subnormals and rates below 1/1000 or
// above a million frames per second are not.
#pragma once

inline bool isUsableFrameRate(float frameRate) { return frameRate >= 0.001f && frameRate <= 1000000.0f; }
