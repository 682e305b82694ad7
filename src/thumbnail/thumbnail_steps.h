// The steps of making a thumbnail, in the order GetThumbNail2 runs them.
//
//   configureThumbnailReader  first video stream, decoded to RGB32
//   pickThumbnailTime         the largest key frame of the first three seconds
//   captureThumbnailFrame     seek there and decode one frame
//   processThumbnailFrame     aperture, pixel aspect, rotation and box give the
//                             picture, packed to 24-bit BGR
//   writeJpegThumbnail        the JPEG file
//
// Everything runs on the caller's thread inside the COM apartment and Media
// Foundation start-up that makeThumbnail holds for the call.
#pragma once

#include <cstdint>

#include "core/platform.h"

HRESULT configureThumbnailReader(IMFSourceReader* reader);
// Reads the reader's first video stream as stored (before it has a decoder).
int64_t pickThumbnailTime(IMFSourceReader* reader);
HRESULT captureThumbnailFrame(IMFSourceReader** reader, int64_t moment, const wchar_t* jpegPath, int32_t maxWidth,
                              int32_t maxHeight);
// `type` is the reader's current type for the sample (the reader may be
// gone by then: its decoder's pictures need not outlive the one kept).
HRESULT processThumbnailFrame(IMFMediaType* type, IMFSample* sample, const wchar_t* jpegPath, int32_t maxWidth,
                              int32_t maxHeight);
// Writes width x height 24-bit BGR pixels (rows packed) as a JPEG file. On
// failure the first failing result is returned and no file is left behind
// (an existing file is replaced only by a complete JPEG).
HRESULT writeJpegThumbnail(const wchar_t* jpegPath, int32_t width, int32_t height, const uint8_t* pixels);

UINT32 readUInt32OrZero(IMFAttributes* attributes, REFGUID key);
HRESULT readPackedPair(IMFAttributes* attributes, REFGUID key, UINT32* first, UINT32* second);
