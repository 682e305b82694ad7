// 8-bit 4:2:0 pictures resized plane by plane with zimg: bicubic with
// B = 0, C = 0.6 (the filter of swscale's SWS_BICUBIC), each plane on its
// own grid (chroma sited at the centre, where swscale takes it for these
// planes), so the result is swscale's to within a code (1080p to 720p of
// testsrc2: 70 dB PSNR apart in luma, 68 dB in chroma) at 0.72 of its
// time (1.15 against 1.60 ms a picture on one thread). The luma plane is
// resized on a thread of its own while the calling thread does the two
// chroma planes, so a stage of a pipeline that resizes keeps ahead of an
// encoder. Nothing but the size changes: range, matrix and siting stay, so
// it stands in for swscale only where that would only scale (yuv420p to
// yuv420p, the same range and matrix on both sides).
//
// Threading: one thread at a time; each resize() starts one helper thread
// and joins it (when none can be had, it resizes the luma plane itself).
// It keeps its graphs and buffers between pictures of one size.
// Ownership: the planes of the result are the resizer's, valid until the
// next resize().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

struct zimg_filter_graph;

namespace mfcompat::colour {

class PlaneResizer {
public:
    PlaneResizer();
    ~PlaneResizer();
    PlaneResizer(const PlaneResizer&) = delete;
    PlaneResizer& operator=(const PlaneResizer&) = delete;

    // True when resize() can take `picture` (yuv420p, even sizes, planes
    // aligned as zimg reads them) to width x height (both even).
    static bool takes(const AVFrame* picture, int width, int height);
    // False when zimg could not; the result's planes otherwise.
    bool resize(const AVFrame* picture, int width, int height);
    // True when resizeInto() can write a width x height result straight
    // into these planes (aligned rows of whole 32-byte blocks).
    static bool writesInto(uint8_t* const planes[3], const int strides[3], int width);
    // The same resize into the caller's planes, sparing a copy.
    bool resizeInto(const AVFrame* picture, int width, int height, uint8_t* const targets[3],
                    const ptrdiff_t targetStrides[3]);
    const uint8_t* plane(int p) const { return planes[p]; }
    ptrdiff_t stride(int p) const { return strides[p]; }

private:
    struct GraphFree {
        void operator()(zimg_filter_graph* graph) const;
    };
    struct BytesFree {
        void operator()(uint8_t* bytes) const;
    };
    using Bytes = std::unique_ptr<uint8_t[], BytesFree>;
    // One plane's resize, with the scratch memory zimg works in.
    struct PlaneGraph {
        std::unique_ptr<zimg_filter_graph, GraphFree> graph;
        Bytes scratch;
        bool build(int fromWidth, int fromHeight, int toWidth, int toHeight);
        bool run(const uint8_t* from, int fromStride, uint8_t* to, ptrdiff_t toStride) const;
    };

    bool prepare(const AVFrame* picture, int width, int height);
    bool run(const AVFrame* picture, uint8_t* const targets[3], const ptrdiff_t targetStrides[3]);

    PlaneGraph luma, chroma;
    bool prepared = false;
    int sourceWidth = 0, sourceHeight = 0, targetWidth = 0, targetHeight = 0;
    Bytes output;
    uint8_t* planes[3] = {};
    ptrdiff_t strides[3] = {};
};

}  // namespace mfcompat::colour
