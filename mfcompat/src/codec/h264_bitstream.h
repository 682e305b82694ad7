// Reading H.264 Annex B byte streams (NAL units after 00 00 01 or
// 00 00 00 01 start codes), for the sink writer's decoder configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mfcompat::sink {

struct NalUnit {
    const uint8_t* data;  // the NAL header byte onwards, start code excluded
    size_t size;
    int type() const { return data[0] & 0x1F; }
};

std::vector<NalUnit> splitAnnexB(const uint8_t* data, size_t size);

// The sequence and picture parameter sets of an access unit as an Annex B
// blob (each behind a 4-byte start code, SPS first), or empty when the unit
// lacks either.
std::vector<uint8_t> parameterSetsOf(const uint8_t* data, size_t size);

}  // namespace mfcompat::sink
