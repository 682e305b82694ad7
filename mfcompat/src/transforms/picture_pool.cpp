/*
 * Replaces FFmpeg's per-decoder picture allocation with plane buffers kept for the whole process.
 * Once usePicturePool has installed the callback, each picture request goes through pooledPicture,
 * which checks the format, computes strides and plane sizes, and takes one buffer per plane from
 * the shared KeptPlanes. Each buffer is wrapped in an AVBufferRef whose free callback hands it
 * back, so a plane returns when its last reference goes, possibly after the decoder has closed.
 * Requests the layout steps decline go to avcodec_default_get_buffer2.
 */
#include "transforms/picture_pool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace mfcompat {

namespace {

// FFmpeg's largest SIMD alignment, and the padding its own pool adds
// behind each plane for readers that overshoot.
constexpr int kStrideAlign = 64;
constexpr size_t kPlanePadding = 16 + kStrideAlign - 1;

class KeptPlanes {
public:
    // Only an exact size match is reused, so a plane is never larger or smaller than the size
    // later passed to give. Returns null when nothing matches and the allocation fails.
    uint8_t* take(size_t bytes) {
        {
            std::lock_guard guard(lock);
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].bytes != bytes) continue;
                uint8_t* data = kept[i].data;
                keptBytes -= bytes;
                // Order does not matter here, so the last entry fills the gap and nothing is
                // shifted.
                kept[i] = kept.back();
                kept.pop_back();
                std::memset(data, 0, bytes);
                return data;
            }
        }
        return static_cast<uint8_t*>(av_mallocz(bytes));
    }
    void give(uint8_t* data, size_t bytes) {
        {
            std::lock_guard guard(lock);
            // A plane that would push the total past the limit is freed; those already kept stay,
            // whatever their size.
            if (keptBytes + bytes <= kPicturePoolBytes) {
                kept.push_back({data, bytes});
                keptBytes += bytes;
                return;
            }
        }
        av_free(data);
    }

private:
    struct Plane {
        uint8_t* data;
        size_t bytes;
    };
    std::mutex lock;
    std::vector<Plane> kept;
    size_t keptBytes = 0;
};

// Never destroyed: frames may be released while the process exits.
KeptPlanes& keptPlanes() {
    static KeptPlanes* planes = new KeptPlanes;
    return *planes;
}

// The plane's size travels in the opaque pointer itself, so no separate record has to be allocated
// or freed.
void givePlaneBack(void* opaque, uint8_t* data) {
    keptPlanes().give(data, reinterpret_cast<size_t>(opaque));
}

AVBufferRef* planeOf(size_t bytes) {
    uint8_t* data = keptPlanes().take(bytes);
    if (!data) return nullptr;
    AVBufferRef* buffer = av_buffer_create(data, bytes, givePlaneBack, reinterpret_cast<void*>(bytes), 0);
    // When av_buffer_create fails it does not call the free callback, so the plane is still owned
    // here.
    if (!buffer) av_free(data);
    return buffer;
}

bool layoutIsPlain(const AVCodecContext* context, const AVFrame* frame) {
    if (context->hw_frames_ctx || !(context->codec->capabilities & AV_CODEC_CAP_DR1)) return false;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!layout || (layout->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return false;
    return frame->width > 0 && frame->height > 0;
}

// The strides of FFmpeg's own video_get_buffer: the coded size aligned as
// the codec asks, widened until every plane's stride meets its alignment.
bool lineSizesFor(AVCodecContext* context, const AVFrame* frame, int lineSizes[4], int* alignedHeight) {
    int width = frame->width, height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (av_image_fill_linesizes(lineSizes, AVPixelFormat(frame->format), width) < 0) return false;
        bool unaligned = false;
        for (int i = 0; i < 4; ++i) unaligned |= lineSizes[i] % std::max(strideAlign[i], 1) != 0;
        if (!unaligned) {
            *alignedHeight = height;
            return true;
        }
        // Adds the lowest set bit, which at least doubles the width's power-of-two alignment each
        // round: 1928 becomes 1936, 1952, 1984, then 2048.
        width += width & ~(width - 1);
    }
    return false;
}

int pooledPicture(AVCodecContext* context, AVFrame* frame, int flags) {
    if (!layoutIsPlain(context, frame)) return avcodec_default_get_buffer2(context, frame, flags);
    int lineSizes[4] = {};
    int height = 0;
    if (!lineSizesFor(context, frame, lineSizes, &height)) return avcodec_default_get_buffer2(context, frame, flags);
    ptrdiff_t strides[4] = {lineSizes[0], lineSizes[1], lineSizes[2], lineSizes[3]};
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, AVPixelFormat(frame->format), height, strides) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    for (int i = 0; i < 4 && planeBytes[i]; ++i) {
        frame->buf[i] = planeOf(planeBytes[i] + kPlanePadding);
        if (!frame->buf[i]) {
            // Dropping these references sends the planes already taken back to the pool through
            // givePlaneBack.
            for (int j = 0; j < i; ++j) av_buffer_unref(&frame->buf[j]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = lineSizes[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace

void usePicturePool(AVCodecContext* context) { context->get_buffer2 = pooledPicture; }

}  // namespace mfcompat
