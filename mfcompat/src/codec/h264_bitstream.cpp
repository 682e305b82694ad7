#include "codec/h264_bitstream.h"

namespace mfcompat::h264 {

namespace {

constexpr int kSps = 7;
constexpr int kPps = 8;

// The offset just past the next start code at or after `from`, or `size`.
size_t nextPayload(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    return size;
}

size_t lengthAt(const uint8_t* at) {
    return (size_t(at[0]) << 24) | (size_t(at[1]) << 16) | (size_t(at[2]) << 8) | at[3];
}

// The chain, not the first bytes, tells the two forms apart: a NAL of 256
// to 511 bytes has a length field (00 00 01 xx) that reads as a start code.
// A 4-byte start code reads as a length of 1, shorter than any NAL unit
// with a payload.
bool chainsAsLengths(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 4 <= size) {
        size_t length = lengthAt(data + at);
        if (length < 2 || length > size - at - 4) return false;
        at += 4 + length;
    }
    return at == size && size > 0;
}

std::vector<NalUnit> unitsOf(const uint8_t* data, size_t size) {
    if (!chainsAsLengths(data, size)) return splitAnnexB(data, size);
    std::vector<NalUnit> units;
    for (size_t at = 0; at < size; at += 4 + lengthAt(data + at)) units.push_back({data + at + 4, lengthAt(data + at)});
    return units;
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

bool startsWithStartCode(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1));
}

std::vector<uint8_t> annexBFromAvcC(const uint8_t* data, int size) {
    std::vector<uint8_t> out;
    if (size < 7 || data[0] != 1) return out;
    static constexpr uint8_t startCode[] = {0, 0, 0, 1};
    int at = 5;
    for (int group = 0; group < 2 && at < size; ++group) {
        int count = group == 0 ? (data[at] & 0x1F) : data[at];
        ++at;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            int length = (data[at] << 8) | data[at + 1];
            at += 2;
            if (at + length > size) return {};
            out.insert(out.end(), startCode, startCode + 4);
            out.insert(out.end(), data + at, data + at + length);
            at += length;
        }
    }
    return out;
}

void lengthsToStartCodes(uint8_t* data, size_t size) {
    if (!chainsAsLengths(data, size)) return;
    for (size_t at = 0; at < size;) {
        size_t length = lengthAt(data + at);
        data[at] = data[at + 1] = data[at + 2] = 0;
        data[at + 3] = 1;
        at += 4 + length;
    }
}

bool isNonReferencePicture(const uint8_t* data, size_t size) {
    bool slices = false;
    for (const NalUnit& unit : unitsOf(data, size)) {
        if (unit.type() < 1 || unit.type() > 5) continue;  // not a slice of the base picture
        if (unit.data[0] & 0x60) return false;
        slices = true;
    }
    return slices;
}

}  // namespace mfcompat::h264
