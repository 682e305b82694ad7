// The H.264 encoder settings both the pipeline and the transcoder give every
// encoder they drive through ICodecAPI: two B-pictures, a 450-picture GOP and
// CABAC. Results of SetValue are not looked at: an encoder that does not take
// a setting encodes with its own.
#pragma once

#include "core/platform.h"

void applyH264EncoderSettings(ICodecAPI* codec);
