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
};

namespace mfcompat {

class FrameBuffer : public ComObject<IMFMediaBuffer, IFrameBuffer> {
public:
    // Takes a new reference to `source`'s data; null when that fails.
    static ComPtr<IMFMediaBuffer> wrap(const AVFrame* source);

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* currentLength) override;
    HRESULT SetCurrentLength(DWORD) override { return E_NOTIMPL; }
    HRESULT GetMaxLength(DWORD* maxLength) override { return GetCurrentLength(maxLength); }
    const AVFrame* frame() override { return picture; }

private:
    FrameBuffer() = default;
    ~FrameBuffer() override { av_frame_free(&picture); }
    AVFrame* picture = nullptr;
    std::mutex lock;
    std::vector<BYTE> packed;
};

// The picture behind a sample's first buffer when it is a FrameBuffer.
const AVFrame* frameOf(IMFSample* sample, ComPtr<IFrameBuffer>& holder);

}  // namespace mfcompat
