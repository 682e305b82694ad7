// The concrete media objects of this platform, for mfcompat's own
// subsystems: media types, memory buffers, samples and events.
#pragma once

#include <vector>

#include "mf/attribute_store.h"
#include "mf/media_type_helpers.h"
#include "mfcompat/comobject.h"

namespace mfcompat {

class MediaType : public AttributesImpl<ComObject<IMFMediaType>> {
public:
    HRESULT GetMajorType(GUID* majorType) override;
    HRESULT IsCompressedFormat(BOOL* compressed) override;
    HRESULT IsEqual(IMFMediaType* other, DWORD* flags) override;
    HRESULT GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
    HRESULT FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

// A plain block of memory; Lock hands out its start, aligned to 16 bytes
// or to `alignment` where that is more (a power of two).
class MemoryBuffer : public ComObject<IMFMediaBuffer> {
public:
    explicit MemoryBuffer(DWORD maxLength, size_t alignment = 16);
    bool valid() const { return memory != nullptr; }
    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* currentLength) override;
    HRESULT SetCurrentLength(DWORD currentLength) override;
    HRESULT GetMaxLength(DWORD* maxLength) override;
    BYTE* data() { return memory; }

protected:
    ~MemoryBuffer() override;

private:
    BYTE* memory = nullptr;
    DWORD capacity = 0;
    std::atomic<DWORD> length{0};
    std::atomic<int> lockCount{0};
};

class Sample : public AttributesImpl<ComObject<IMFSample>> {
public:
    HRESULT GetSampleFlags(DWORD* flags) override;
    HRESULT SetSampleFlags(DWORD flags) override;
    HRESULT GetSampleTime(LONGLONG* time) override;
    HRESULT SetSampleTime(LONGLONG time) override;
    HRESULT GetSampleDuration(LONGLONG* duration) override;
    HRESULT SetSampleDuration(LONGLONG duration) override;
    HRESULT GetBufferCount(DWORD* count) override;
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override;
    HRESULT RemoveBufferByIndex(DWORD index) override;
    HRESULT RemoveAllBuffers() override;
    HRESULT GetTotalLength(DWORD* totalLength) override;
    HRESULT CopyToBuffer(IMFMediaBuffer* buffer) override;

private:
    std::mutex lock;
    std::vector<ComPtr<IMFMediaBuffer>> buffers;
    DWORD sampleFlags = 0;
    bool hasTime = false;
    bool hasDuration = false;
    LONGLONG time = 0;
    LONGLONG duration = 0;
};

// The bytes of a sample as one locked block, unlocked when this goes.
class LockedSampleBytes {
public:
    LockedSampleBytes() = default;
    LockedSampleBytes(const LockedSampleBytes&) = delete;
    LockedSampleBytes& operator=(const LockedSampleBytes&) = delete;
    ~LockedSampleBytes() {
        if (data) buffer->Unlock();
    }
    HRESULT lock(IMFSample* sample) {
        HRESULT hr = sample->ConvertToContiguousBuffer(buffer.put());
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) data = nullptr;
        return hr;
    }
    BYTE* data = nullptr;
    DWORD length = 0;

private:
    ComPtr<IMFMediaBuffer> buffer;
};

// Convenience for the platform's own code.
ComPtr<IMFMediaType> newMediaType();
ComPtr<IMFMediaBuffer> newMemoryBuffer(DWORD maxLength, size_t alignment = 16);
ComPtr<IMFSample> newSample();
// A sample holding one memory buffer with a copy of `bytes`.
ComPtr<IMFSample> newSampleWithBytes(const void* bytes, DWORD size);

// A compressed sample that decoders decode but whose picture or sound is
// not presented: an edit list keeps it outside the presentation, as a
// reference for the pictures inside. UINT32, TRUE when set. The platform's
// sources set it and its decoders honour it.
MFCOMPAT_NAMED_GUID(MFCompatSampleExtension_ReferenceOnly);

// A compressed sample whose container gave a decode time only (AVI, some
// elementary streams): its sample time is that decode time, which is no
// presentation time once pictures are reordered. UINT32, TRUE when set.
// The platform's sources set it; its decoders then time pictures as
// libavcodec orders them (by the decode times), as FFmpeg's own tools do.
MFCOMPAT_NAMED_GUID(MFCompatSampleExtension_DecodeTimeOnly);

// A compressed sample from which on the stream's setup bytes are new (a
// second sample description of an MP4, an FLV sequence header mid-stream),
// in the container's form (an avcC or hvcC record, an AudioSpecificConfig).
// Blob. The platform's sources set it and its decoders take the new
// parameter sets from it before the sample's own data.
MFCOMPAT_NAMED_GUID(MFCompatSampleExtension_NewSetup);

// On a native video type: MF_MT_PIXEL_ASPECT_RATIO is the container's own
// statement, which outranks what the bitstream signals (an MP4 'pasp' box
// of 1:1 over an H.263 picture header's 12:11), as FFmpeg ranks them.
// Without it the ratio is a default and the decoded pictures tell. UINT32.
MFCOMPAT_NAMED_GUID(MFCompat_MT_ContainerPixelAspect);

}  // namespace mfcompat
