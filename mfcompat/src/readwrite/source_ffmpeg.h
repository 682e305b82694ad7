// The FFmpeg handles and time conversions the source reader uses, under the
// names its files know them by (they are the platform's one set).
#pragma once

#include "codec/ffmpeg_handles.h"

namespace mfcompat::source {

using FormatPtr = ff::InputFormatPtr;
using ff::CodecPtr;
using ff::FramePtr;
using ff::PacketPtr;
using ff::ScalerPtr;

using ff::fromHns;
using ff::kHns;
using ff::newFrame;
using ff::newPacket;
using ff::toHns;

}  // namespace mfcompat::source
