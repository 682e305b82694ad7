#include "transforms/deinterlacer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace mfcompat {

namespace {

// Motion (the largest sample difference to the previous picture) up to
// kStill keeps the woven line; from kStill + kSpan on, the line is rebuilt;
// in between the two are mixed.
constexpr int kStill = 4;
constexpr int kSpan = 16;

// 8-bit planar YUV (with or without alpha): each plane deinterlaces alone.
bool planarEightBit(int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return false;
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].depth != 8 || desc->comp[c].step != 1) return false;
    return true;
}

struct PlaneView {
    const uint8_t* data;
    int stride;
};

// One rebuilt line from the kept lines above and below it, along the edge
// direction (-2..2 samples of slant) whose three-sample windows agree best.
void interpolateLine(const uint8_t* above, const uint8_t* below, int width, uint8_t* out) {
    auto at = [width](const uint8_t* line, int x) { return int(line[std::clamp(x, 0, width - 1)]); };
    auto score = [&](int x, int slant) {
        int sum = 0;
        for (int k = -1; k <= 1; ++k) sum += std::abs(at(above, x + k + slant) - at(below, x + k - slant));
        return sum;
    };
    for (int x = 0; x < width; ++x) {
        int best = 0, bestScore = score(x, 0);
        // Steeper slants only when the gentler one in that direction helped,
        // so that noise does not pull the line apart.
        for (int direction : {-1, 1}) {
            for (int slant = direction; std::abs(slant) <= 2; slant += direction) {
                int s = score(x, slant);
                if (s >= bestScore) break;
                bestScore = s;
                best = slant;
            }
        }
        out[x] = static_cast<uint8_t>((at(above, x + best) + at(below, x - best) + 1) / 2);
    }
}

// The lines around line y of a plane: the kept lines above and below it (at
// the picture's edges, the one kept line beside it) and the line itself.
struct Lines {
    const uint8_t* above;
    const uint8_t* woven;
    const uint8_t* below;
};
Lines linesAround(PlaneView plane, int y, int height) {
    auto line = [&](int row) { return plane.data + ptrdiff_t(row) * plane.stride; };
    return {line(y > 0 ? y - 1 : y + 1), line(y), line(y + 1 < height ? y + 1 : y - 1)};
}

// The second field's line y of one plane: woven where still, rebuilt where
// it moves. `before` is the same plane of the previous picture, or null.
void repairLine(PlaneView plane, const PlaneView* before, int width, int height, int y, uint8_t* out,
                uint8_t* rebuilt) {
    const Lines now = linesAround(plane, y, height);
    interpolateLine(now.above, now.below, width, rebuilt);
    if (!before) {
        std::memcpy(out, rebuilt, size_t(width));
        return;
    }
    const Lines then = linesAround(*before, y, height);
    for (int x = 0; x < width; ++x) {
        int still = std::abs(int(now.woven[x]) - int(then.woven[x]));
        int edges = (std::abs(int(now.above[x]) - int(then.above[x])) + std::abs(int(now.below[x]) - int(then.below[x]))) / 2;
        int motion = std::clamp(std::max(still, edges) - kStill, 0, kSpan);
        out[x] = static_cast<uint8_t>((now.woven[x] * (kSpan - motion) + rebuilt[x] * motion + kSpan / 2) / kSpan);
    }
}

}  // namespace

bool Deinterlacer::isInterlaced(const AVFrame* picture) { return picture->interlaced_frame != 0; }

bool Deinterlacer::matchesPrevious(const AVFrame* picture) const {
    return previous->buf[0] && previous->format == picture->format && previous->width == picture->width &&
           previous->height == picture->height;
}

void Deinterlacer::reset() {
    av_frame_unref(previous.get());
    av_frame_unref(output.get());
}

const AVFrame* Deinterlacer::apply(const AVFrame* picture) {
    if (!isInterlaced(picture) || !planarEightBit(picture->format) || picture->height < 2) return picture;
    // A picture given again (a frame-rate converter repeats pictures) is the
    // picture made last time; measured against itself it would look still.
    if (previous->buf[0] && previous->data[0] == picture->data[0] && output->buf[0]) return output.get();

    if (output->format != picture->format || output->width != picture->width || output->height != picture->height) {
        av_frame_unref(output.get());
        output->format = picture->format;
        output->width = picture->width;
        output->height = picture->height;
        if (av_frame_get_buffer(output.get(), 0) < 0) return nullptr;
    } else if (av_frame_make_writable(output.get()) < 0) {
        return nullptr;
    }
    av_frame_copy_props(output.get(), picture);
    output->interlaced_frame = 0;

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    const bool hasPrevious = matchesPrevious(picture);
    // The first field in time is kept: the top one unless the bottom leads.
    const int keptParity = picture->top_field_first ? 0 : 1;
    std::vector<uint8_t> rebuilt;
    for (int p = 0; p < 4 && picture->data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int width = chroma ? AV_CEIL_RSHIFT(picture->width, desc->log2_chroma_w) : picture->width;
        const int height = chroma ? AV_CEIL_RSHIFT(picture->height, desc->log2_chroma_h) : picture->height;
        const PlaneView plane{picture->data[p], picture->linesize[p]};
        const PlaneView before{hasPrevious ? previous->data[p] : nullptr, hasPrevious ? previous->linesize[p] : 0};
        rebuilt.resize(size_t(width));
        for (int y = 0; y < height; ++y) {
            uint8_t* out = output->data[p] + ptrdiff_t(y) * output->linesize[p];
            if ((y & 1) == keptParity || height < 2)
                std::memcpy(out, plane.data + ptrdiff_t(y) * plane.stride, size_t(width));
            else
                repairLine(plane, hasPrevious ? &before : nullptr, width, height, y, out, rebuilt.data());
        }
    }
    av_frame_unref(previous.get());
    if (picture->buf[0] && av_frame_ref(previous.get(), picture) < 0) av_frame_unref(previous.get());
    return output.get();
}

}  // namespace mfcompat
