#include "codec/h264_bitstream.h"

namespace mfcompat::sink {

namespace {

constexpr int kSps = 7;
constexpr int kPps = 8;

// The offset just past the next start code at or after `from`, or `size`.
size_t nextPayload(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    return size;
}

}  // namespace

std::vector<NalUnit> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<NalUnit> units;
    size_t start = nextPayload(data, size, 0);
    while (start < size) {
        size_t next = nextPayload(data, size, start);
        size_t end = next == size ? size : next - 3;
        // Zero bytes before a start code belong to it (a 4-byte start code,
        // or trailing zeros), not to the unit.
        while (end > start && data[end - 1] == 0) --end;
        if (end > start) units.push_back({data + start, end - start});
        start = next;
    }
    return units;
}

std::vector<uint8_t> parameterSetsOf(const uint8_t* data, size_t size) {
    const NalUnit* sps = nullptr;
    const NalUnit* pps = nullptr;
    std::vector<NalUnit> units = splitAnnexB(data, size);
    for (const NalUnit& unit : units) {
        if (unit.type() == kSps && !sps) sps = &unit;
        if (unit.type() == kPps && !pps) pps = &unit;
    }
    if (!sps || !pps) return {};
    std::vector<uint8_t> blob;
    for (const NalUnit* unit : {sps, pps}) {
        blob.insert(blob.end(), {0, 0, 0, 1});
        blob.insert(blob.end(), unit->data, unit->data + unit->size);
    }
    return blob;
}

}  // namespace mfcompat::sink
