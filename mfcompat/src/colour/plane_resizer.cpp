/*
 * Resizes a planar 4:2:0 picture through two cached zimg graphs, one for the luma grid and one
 * that both chroma planes share. Each request passes takes(), then prepare(), which rebuilds the
 * graphs, their scratch memory and the output block only when a size has changed, and then run(),
 * which writes either to the resizer's own planes or to the caller's. The graphs treat a plane as
 * a lone grey image, so no step mixes planes.
 */
#include "colour/plane_resizer.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <zimg.h>

namespace mfcompat::colour {

namespace {

// zimg's planes, on x86 and AMD64 in its default (32-byte) mode.
constexpr size_t kAlignment = 32;

// Rounds up to a whole number of 32-byte blocks: 1270 becomes 1280, while 1280 stays as it is.
size_t alignUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// The sign test matters by itself: a bottom-up picture's negative stride can be a multiple of 32
// too, and is refused here.
bool aligned(const void* pointer, int stride) {
    return reinterpret_cast<uintptr_t>(pointer) % kAlignment == 0 && stride > 0 && stride % int(kAlignment) == 0;
}

// One 8-bit plane on its own grid: resizing it alone is what a 4:2:0
// resize with centred chroma does to each plane.
zimg_image_format planeOf(int width, int height) {
    zimg_image_format format;
    zimg_image_format_default(&format, ZIMG_API_VERSION);
    format.width = unsigned(width);
    format.height = unsigned(height);
    format.pixel_type = ZIMG_PIXEL_BYTE;
    format.depth = 8;
    format.color_family = ZIMG_COLOR_GREY;
    format.pixel_range = ZIMG_RANGE_LIMITED;
    return format;
}

zimg_image_buffer_const sourceOf(const uint8_t* plane, int stride) {
    zimg_image_buffer_const buffer;
    buffer.version = ZIMG_API_VERSION;
    buffer.plane[0].data = plane;
    buffer.plane[0].stride = stride;
    buffer.plane[0].mask = ZIMG_BUFFER_MAX;
    return buffer;
}

// ZIMG_BUFFER_MAX tells zimg that the whole plane is in memory, not a ring of a few rows that it
// would have to wrap around.
zimg_image_buffer targetOf(uint8_t* plane, ptrdiff_t stride) {
    zimg_image_buffer buffer;
    buffer.version = ZIMG_API_VERSION;
    buffer.plane[0].data = plane;
    buffer.plane[0].stride = stride;
    buffer.plane[0].mask = ZIMG_BUFFER_MAX;
    return buffer;
}

}  // namespace

void PlaneResizer::GraphFree::operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
void PlaneResizer::BytesFree::operator()(uint8_t* bytes) const { std::free(bytes); }

PlaneResizer::PlaneResizer() = default;
PlaneResizer::~PlaneResizer() = default;

bool PlaneResizer::takes(const AVFrame* picture, int width, int height) {
    if (picture->format != AV_PIX_FMT_YUV420P) return false;
    // The OR has its lowest bit set as soon as one of the four sizes is odd.
    if ((picture->width | picture->height | width | height) & 1) return false;
    // Zero and negative even numbers pass the parity test, so they are stopped here; from 2 up,
    // each halved chroma side is at least 1.
    if (picture->width < 2 || picture->height < 2 || width < 2 || height < 2) return false;
    for (int p = 0; p < 3; ++p)
        if (!aligned(picture->data[p], picture->linesize[p])) return false;
    return true;
}

bool PlaneResizer::PlaneGraph::build(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    const zimg_image_format in = planeOf(fromWidth, fromHeight);
    const zimg_image_format out = planeOf(toWidth, toHeight);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_BICUBIC;
    params.filter_param_a = 0.0;
    params.filter_param_b = 0.6;
    params.cpu_type = ZIMG_CPU_AUTO;
    graph.reset(zimg_filter_graph_build(&in, &out, &params));
    if (!graph) return false;
    size_t scratchBytes = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &scratchBytes) != ZIMG_ERROR_SUCCESS) return false;
    // aligned_alloc wants a size that is a multiple of the alignment, and may answer null for zero
    // bytes, which would read as a failure; hence at least one byte, rounded up to 32.
    scratch.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, alignUp(std::max<size_t>(scratchBytes, 1)))));
    return scratch != nullptr;
}

bool PlaneResizer::PlaneGraph::run(const uint8_t* from, int fromStride, uint8_t* to, ptrdiff_t toStride) const {
    const zimg_image_buffer_const source = sourceOf(from, fromStride);
    const zimg_image_buffer target = targetOf(to, toStride);
    return zimg_filter_graph_process(graph.get(), &source, &target, scratch.get(), nullptr, nullptr, nullptr,
                                     nullptr) == ZIMG_ERROR_SUCCESS;
}

bool PlaneResizer::prepare(const AVFrame* picture, int width, int height) {
    if (prepared && sourceWidth == picture->width && sourceHeight == picture->height && targetWidth == width &&
        targetHeight == height)
        return true;
    // Cleared before anything is rebuilt, so that a failure halfway makes the next call start
    // again instead of matching the old sizes against half-replaced graphs.
    prepared = false;
    if (!luma.build(picture->width, picture->height, width, height) ||
        !chroma.build(picture->width / 2, picture->height / 2, width / 2, height / 2))
        return false;
    // Width 854 gives a luma stride of 864 and, from 427, a chroma stride of 448. As each plane's
    // byte count is then a multiple of 32, all three planes can lie end to end in one block and
    // still start aligned.
    const size_t lumaStride = alignUp(size_t(width)), chromaStride = alignUp(size_t(width / 2));
    const size_t lumaBytes = lumaStride * size_t(height), chromaBytes = chromaStride * size_t(height / 2);
    output.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, lumaBytes + 2 * chromaBytes)));
    if (!output) return false;
    planes[0] = output.get();
    planes[1] = planes[0] + lumaBytes;
    planes[2] = planes[1] + chromaBytes;
    strides[0] = ptrdiff_t(lumaStride);
    strides[1] = strides[2] = ptrdiff_t(chromaStride);
    sourceWidth = picture->width;
    sourceHeight = picture->height;
    targetWidth = width;
    targetHeight = height;
    prepared = true;
    return true;
}

bool PlaneResizer::resize(const AVFrame* picture, int width, int height) {
    if (!takes(picture, width, height) || !prepare(picture, width, height)) return false;
    return run(picture, planes, strides);
}

bool PlaneResizer::writesInto(uint8_t* const targets[3], const int targetStrides[3], int width) {
    // The chroma rows are half as wide and must also be whole 32-byte blocks, so the width has to
    // be a multiple of 64: 1280 passes, 1270 does not.
    if (width % int(2 * kAlignment)) return false;
    for (int p = 0; p < 3; ++p)
        if (!aligned(targets[p], targetStrides[p])) return false;
    return true;
}

bool PlaneResizer::resizeInto(const AVFrame* picture, int width, int height, uint8_t* const targets[3],
                              const ptrdiff_t targetStrides[3]) {
    if (!takes(picture, width, height) || !prepare(picture, width, height)) return false;
    return run(picture, targets, targetStrides);
}

bool PlaneResizer::run(const AVFrame* picture, uint8_t* const targets[3], const ptrdiff_t targetStrides[3]) {
    bool lumaDone = false;
    auto resizeLuma = [&] { lumaDone = luma.run(picture->data[0], picture->linesize[0], targets[0], targetStrides[0]); };
    std::thread helper;
    try {
        helper = std::thread(resizeLuma);
    } catch (const std::system_error&) {
        resizeLuma();  // no thread to be had: this one does the plane
    }
    // The chroma planes go one after the other because they share one graph and its scratch
    // memory; luma has its own, so it can run at the same time.
    const bool chromaDone = chroma.run(picture->data[1], picture->linesize[1], targets[1], targetStrides[1]) &&
                            chroma.run(picture->data[2], picture->linesize[2], targets[2], targetStrides[2]);
    // The helper writes lumaDone and uses this call's locals by reference, so it must end before
    // the flag is read or the function returns.
    if (helper.joinable()) helper.join();
    return lumaDone && chromaDone;
}

}  // namespace mfcompat::colour
