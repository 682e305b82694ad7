#include "colour/plane_resizer.h"

#include <algorithm>
#include <cstdlib>

#include <zimg.h>

namespace mfcompat::colour {

namespace {

// zimg's planes, on x86 and AMD64 in its default (32-byte) mode.
constexpr size_t kAlignment = 32;

size_t alignUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

bool aligned(const void* pointer, int stride) {
    return reinterpret_cast<uintptr_t>(pointer) % kAlignment == 0 && stride > 0 && stride % int(kAlignment) == 0;
}

zimg_image_format planesOf(int width, int height) {
    zimg_image_format format;
    zimg_image_format_default(&format, ZIMG_API_VERSION);
    format.width = unsigned(width);
    format.height = unsigned(height);
    format.pixel_type = ZIMG_PIXEL_BYTE;
    format.depth = 8;
    format.subsample_w = 1;
    format.subsample_h = 1;
    format.color_family = ZIMG_COLOR_YUV;
    // The same on both sides: zimg converts nothing but the size.
    format.matrix_coefficients = ZIMG_MATRIX_BT709;
    format.pixel_range = ZIMG_RANGE_LIMITED;
    format.chroma_location = ZIMG_CHROMA_CENTER;
    return format;
}

}  // namespace

void PlaneResizer::GraphFree::operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
void PlaneResizer::BytesFree::operator()(uint8_t* bytes) const { std::free(bytes); }

PlaneResizer::PlaneResizer() = default;
PlaneResizer::~PlaneResizer() = default;

bool PlaneResizer::takes(const AVFrame* picture, int width, int height) {
    if (picture->format != AV_PIX_FMT_YUV420P) return false;
    if ((picture->width | picture->height | width | height) & 1) return false;
    if (picture->width < 2 || picture->height < 2 || width < 2 || height < 2) return false;
    for (int p = 0; p < 3; ++p)
        if (!aligned(picture->data[p], picture->linesize[p])) return false;
    return true;
}

bool PlaneResizer::prepare(const AVFrame* picture, int width, int height) {
    if (graph && sourceWidth == picture->width && sourceHeight == picture->height && targetWidth == width &&
        targetHeight == height)
        return true;
    graph.reset();
    const zimg_image_format in = planesOf(picture->width, picture->height);
    const zimg_image_format out = planesOf(width, height);
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_BICUBIC;
    params.filter_param_a = 0.0;
    params.filter_param_b = 0.6;
    params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
    params.filter_param_a_uv = 0.0;
    params.filter_param_b_uv = 0.6;
    params.cpu_type = ZIMG_CPU_AUTO;
    graph.reset(zimg_filter_graph_build(&in, &out, &params));
    if (!graph) return false;
    size_t scratchBytes = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &scratchBytes) != ZIMG_ERROR_SUCCESS) return false;
    scratch.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, alignUp(std::max<size_t>(scratchBytes, 1)))));
    const size_t lumaStride = alignUp(size_t(width)), chromaStride = alignUp(size_t(width / 2));
    const size_t lumaBytes = lumaStride * size_t(height), chromaBytes = chromaStride * size_t(height / 2);
    output.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, lumaBytes + 2 * chromaBytes)));
    if (!scratch || !output) {
        graph.reset();
        return false;
    }
    planes[0] = output.get();
    planes[1] = planes[0] + lumaBytes;
    planes[2] = planes[1] + chromaBytes;
    strides[0] = ptrdiff_t(lumaStride);
    strides[1] = strides[2] = ptrdiff_t(chromaStride);
    sourceWidth = picture->width;
    sourceHeight = picture->height;
    targetWidth = width;
    targetHeight = height;
    return true;
}

bool PlaneResizer::resize(const AVFrame* picture, int width, int height) {
    if (!takes(picture, width, height) || !prepare(picture, width, height)) return false;
    zimg_image_buffer_const source;
    zimg_image_buffer target;
    source.version = target.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        source.plane[p].data = picture->data[p];
        source.plane[p].stride = picture->linesize[p];
        source.plane[p].mask = ZIMG_BUFFER_MAX;
        target.plane[p].data = planes[p];
        target.plane[p].stride = strides[p];
        target.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    return zimg_filter_graph_process(graph.get(), &source, &target, scratch.get(), nullptr, nullptr, nullptr,
                                     nullptr) == ZIMG_ERROR_SUCCESS;
}

}  // namespace mfcompat::colour
