/*
 * Turns a decoded picture into a media buffer with its own reference to the frame data, and finds
 * that picture again from a sample. A reader that asks for IFrameBuffer gets the planes as they
 * are; Lock instead fills a packed copy when there is none yet and hands out a pointer into it.
 * The pointers frameOf and colourSourceOf return are borrowed: the caller's holder keeps the
 * buffer, and so the picture, alive.
 */
#include "transforms/frame_buffer.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace mfcompat {

ComPtr<IMFMediaBuffer> FrameBuffer::wrap(const AVFrame* source, const AVFrame* deeper) {
    auto* buffer = new (std::nothrow) FrameBuffer();
    if (!buffer) return nullptr;
    // Owned before the frames are referenced, so an early return destroys the half-built buffer
    // and its destructor frees whichever frames it has.
    ComPtr<IMFMediaBuffer> owner = adopt<IMFMediaBuffer>(buffer);
    buffer->picture = av_frame_alloc();
    if (!buffer->picture || av_frame_ref(buffer->picture, source) < 0) return nullptr;
    if (deeper) {
        buffer->deeper = av_frame_alloc();
        if (!buffer->deeper || av_frame_ref(buffer->deeper, deeper) < 0) return nullptr;
    }
    return owner;
}

HRESULT FrameBuffer::GetCurrentLength(DWORD* currentLength) {
    if (!currentLength) return E_POINTER;
    // Alignment 1 leaves rows unpadded: a 1920x1080 I420 picture takes 3110400 bytes whatever its
    // linesize.
    int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width,
                                        picture->height, 1);
    *currentLength = size > 0 ? static_cast<DWORD>(size) : 0;
    return S_OK;
}

HRESULT FrameBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) {
    if (!buffer) return E_POINTER;
    std::lock_guard guard(lock);
    if (packed.empty()) {
        DWORD size = 0;
        GetCurrentLength(&size);
        if (size == 0) return MF_E_INVALIDMEDIATYPE;
        packed.resize(size);
        if (av_image_copy_to_buffer(packed.data(), static_cast<int>(size), picture->data, picture->linesize,
                                    static_cast<AVPixelFormat>(picture->format), picture->width, picture->height,
                                    1) < 0)
            return E_FAIL;
    }
    *buffer = packed.data();
    if (maxLength) *maxLength = static_cast<DWORD>(packed.size());
    if (currentLength) *currentLength = static_cast<DWORD>(packed.size());
    return S_OK;
}

const AVFrame* frameOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, buffer.put()))) return nullptr;
    if (FAILED(buffer.as(holder))) return nullptr;
    return holder->frame();
}

const AVFrame* colourSourceOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder) {
    if (!frameOf(sample, holder)) return nullptr;
    return holder->colourSource();
}

}  // namespace mfcompat
