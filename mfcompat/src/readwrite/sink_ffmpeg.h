// The FFmpeg handles and time conversions the sink writer uses, under the
// names its files know them by (they are the platform's one set).
#pragma once

#include "codec/ffmpeg_handles.h"

namespace mfcompat::sink {

using ff::PacketPtr;

using ff::fromHns;
using ff::kHns;
using ff::newPacket;

}  // namespace mfcompat::sink
