// A media buffer around a decoded libavcodec picture, so that decoded frames
// travel between the platform's own transforms without a copy: a transform
// that knows IFrameBuffer reads the planes directly; anyone else gets the
// picture packed (planes one after the other, rows unpadded) by Lock.
//
// Threading: the picture is read-only; Lock packs it once under a lock.
#pragma once

#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "mfcompat/comobject.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

MFCOMPAT_INTERFACE(IFrameBuffer, IUnknown)
struct IFrameBuffer : IUnknown {
    virtual const AVFrame* frame() = 0;
    // The decoder's own picture where frame() is an 8-bit I420 form of it
    // that lost what the colour path needs (more bits for an HDR or
    // wide-gamut picture); frame() itself otherwise.
    virtual const AVFrame* colourSource() = 0;
};

namespace mfcompat {

class FrameBuffer : public ComObject<IMFMediaBuffer, IFrameBuffer> {
public:
    // Takes a new reference to `source`'s data (and to `deeper`'s, the
    // picture `source` was made from, when given); null when that fails.
    static ComPtr<IMFMediaBuffer> wrap(const AVFrame* source, const AVFrame* deeper = nullptr);

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* currentLength) override;
    HRESULT SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    HRESULT GetMaxLength(DWORD* maxLength) override { return GetCurrentLength(maxLength); }
    const AVFrame* frame() override { return picture; }
    const AVFrame* colourSource() override { return deeper ? deeper : picture; }

private:
    FrameBuffer() = default;
    ~FrameBuffer() override {
        av_frame_free(&picture);
        av_frame_free(&deeper);
    }
    AVFrame* picture = nullptr;
    AVFrame* deeper = nullptr;
    std::mutex lock;
    std::vector<BYTE> packed;
};

// The picture behind a sample's first buffer when it is a FrameBuffer.
const AVFrame* frameOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder);
// The same buffer's picture for colour conversion (IFrameBuffer::colourSource).
const AVFrame* colourSourceOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder);

}  // namespace mfcompat
