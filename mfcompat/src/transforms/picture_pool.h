// Picture buffers for decoders that make one picture and are closed again
// (a thumbnail's): FFmpeg's own pool lives and dies with its decoder, so
// each call would map fresh pages for every plane and fault them in one by
// one, which at 2160p costs more than the decode. These buffers outlive
// the decoder: a released plane is kept for the next decoder that asks for
// the same size, zeroed again (as FFmpeg's pool hands them out), up to
// kPicturePoolBytes in all (one 2160p picture); beyond that planes are
// freed as usual. Measured in one process calling GetThumbNail2 again and
// again (median of calls 3-12): 2160p 154 -> 97 ms at full size and 154 ->
// 100 ms into a 320 box, 720p 24 -> 15 ms; the process's peak grows by
// what is kept (2160p into a box: 124 -> 150 MiB over 12 calls).
//
// Threading: any thread (decoders call get_buffer2 from their own
// threads); one lock guards the kept buffers.
// Ownership: a plane is owned by the AVBufferRef of the frame that holds
// it and comes back to the pool when its last reference goes.
#pragma once

#include <cstddef>

struct AVCodecContext;

namespace mfcompat {

inline constexpr size_t kPicturePoolBytes = size_t(16) << 20;

// Makes the context's video pictures come from the pool; pictures it cannot
// lay out (hardware frames, palettes, codecs that allocate their own) come
// from FFmpeg's default allocator.
void usePicturePool(AVCodecContext* context);

}  // namespace mfcompat
