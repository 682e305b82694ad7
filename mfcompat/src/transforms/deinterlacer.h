// Deinterlacing for the video processor: a decoded picture whose two fields
// were taken at different moments becomes one progressive picture at the
// moment of its first field, before it is scaled (a scaler that takes the
// fields' lines for one picture blurs and combs every moving edge).
//
// The first field's lines are kept. Each line of the second field is kept
// where the picture stands still (the same line of the previous picture
// holds the same samples) and rebuilt where it moves, from the first
// field's lines above and below it along the direction of the local edge
// (edge-directed line interpolation); in between the two are mixed by how
// much it moves. The first picture, having no previous one, is rebuilt
// wholly from its first field.
//
// Pictures flagged progressive, and layouts other than 8-bit planar YUV,
// pass unchanged.
//
// Threading: one object serves one stream on one thread at a time (the
// video processor's); it keeps a reference to the previous picture.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "codec/ffmpeg_handles.h"

namespace mfcompat {

class Deinterlacer {
public:
    // Whether `picture` is interlaced, by its own flag (the video processor
    // sets it on packed samples from the stream's interlace mode).
    static bool isInterlaced(const AVFrame* picture);

    // The progressive picture for `picture`: `picture` itself when it needs
    // no work, else a picture this object owns until the next call. Null
    // only when memory runs out.
    const AVFrame* apply(const AVFrame* picture);
    // Forgets the previous picture (after a seek or a flush).
    void reset();

private:
    bool matchesPrevious(const AVFrame* picture) const;

    ff::FramePtr previous = ff::newFrame();
    ff::FramePtr output = ff::newFrame();
};

}  // namespace mfcompat
