// The forms an H.264 stream's bytes take between containers and Media
// Foundation: Annex B (NAL units after 00 00 01 or 00 00 00 01 start codes,
// the form of MF_MT_MPEG_SEQUENCE_HEADER and of x264's output) and the
// length-prefixed form of MP4 and Matroska, whose parameter sets travel in
// an avcC record. Pure functions over caller-owned bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mfcompat::h264 {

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

// Whether the bytes open with a start code (Annex B) rather than a NAL
// unit's length.
bool startsWithStartCode(const uint8_t* data, size_t size);

// The parameter sets of an avcC record as start-code separated NAL units;
// empty when the record is damaged.
std::vector<uint8_t> annexBFromAvcC(const uint8_t* data, int size);

// Rewrites 4-byte NAL lengths into start codes in place (the same size),
// when the lengths chain exactly to the end of the packet; other packets
// are left as they are.
void lengthsToStartCodes(uint8_t* data, size_t size);

// True for a picture no other picture refers to: the packet (in either
// form) holds slices of the base picture and every one has nal_ref_idc 0.
bool isNonReferencePicture(const uint8_t* data, size_t size);

}  // namespace mfcompat::h264
