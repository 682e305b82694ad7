/*
 * Implements the in-memory objects that media data travels in: types, buffers, samples,
 * collections and events, with the MFCreate functions that hand them out. A sample holds an
 * ordered list of buffers, and its joining and copying methods lock each buffer in turn and move
 * only the bytes its current length covers. Samples and collections guard their state with a
 * mutex. Creation goes through non-throwing new, so that a failed allocation ends as E_OUTOFMEMORY
 * in the MFCreate functions.
 */
#include "mf/media_objects.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace mfcompat {

// ---- media type -------------------------------------------------------------

HRESULT MediaType::GetMajorType(GUID* majorType) { return GetGUID(MF_MT_MAJOR_TYPE, majorType); }

// A type counts as compressed unless it says that all its samples are independent; a missing
// attribute therefore answers TRUE, as a zero does.
HRESULT MediaType::IsCompressedFormat(BOOL* compressed) {
    if (!compressed) return E_POINTER;
    UINT32 independent = 0;
    *compressed = !(SUCCEEDED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) && independent);
    return S_OK;
}

// Sets one bit for each aspect that matches, and a GUID missing on either side leaves its bit
// clear. Two types with equal major type and subtype but different frame sizes give 0x3 and
// S_FALSE; S_OK needs all four bits, 0xF.
HRESULT MediaType::IsEqual(IMFMediaType* other, DWORD* flags) {
    if (!other || !flags) return E_POINTER;
    *flags = 0;
    GUID mine{}, theirs{};
    if (SUCCEEDED(GetGUID(MF_MT_MAJOR_TYPE, &mine)) && SUCCEEDED(other->GetGUID(MF_MT_MAJOR_TYPE, &theirs)) &&
        mine == theirs)
        *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (SUCCEEDED(GetGUID(MF_MT_SUBTYPE, &mine)) && SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &theirs)) &&
        mine == theirs)
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    // Starts as FALSE so that a Compare that fails without writing its answer counts as a
    // difference.
    BOOL same = FALSE;
    Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same);
    if (same) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return *flags == 0xF ? S_OK : S_FALSE;
}

// ---- memory buffer ----------------------------------------------------------

MemoryBuffer::MemoryBuffer(DWORD maxLength, size_t alignment) : capacity(maxLength) {
    // 16-byte aligned at least, as Windows' memory buffers are, so that SIMD
    // readers of planes (the encoder, the scaler) get aligned rows.
    alignment = std::max<size_t>(alignment, 16);
    // Rounds up to whole blocks, as aligned_alloc wants, then adds one block: 100 bytes at
    // alignment 16 become 112 + 16 = 128. The extra block also gives a zero-length buffer real
    // memory. Callers still see only maxLength as the capacity.
    const size_t bytes = (static_cast<size_t>(maxLength) + alignment - 1) / alignment * alignment + alignment;
    memory = static_cast<BYTE*>(std::aligned_alloc(alignment, bytes));
}

MemoryBuffer::~MemoryBuffer() { std::free(memory); }

// Locking counts, it does not exclude: each caller gets the same pointer, so those who share a
// buffer must order their own reads and writes.
HRESULT MemoryBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) {
    if (!buffer) return E_POINTER;
    ++lockCount;
    *buffer = memory;
    if (maxLength) *maxLength = capacity;
    if (currentLength) *currentLength = length;
    return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
    // An Unlock with no Lock outstanding is refused and leaves the count alone.
    if (lockCount.load() <= 0) return MF_E_INVALIDREQUEST;
    --lockCount;
    return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* currentLength) {
    if (!currentLength) return E_POINTER;
    *currentLength = length;
    return S_OK;
}

// Writing through the pointer from Lock does not move the length; whoever fills the buffer must
// set it here, or readers will go by the old one.
HRESULT MemoryBuffer::SetCurrentLength(DWORD currentLength) {
    if (currentLength > capacity) return E_INVALIDARG;
    length = currentLength;
    return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* maxLength) {
    if (!maxLength) return E_POINTER;
    *maxLength = capacity;
    return S_OK;
}

// ---- sample -----------------------------------------------------------------

HRESULT Sample::GetSampleFlags(DWORD* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard guard(lock);
    *flags = sampleFlags;
    return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD flags) {
    std::lock_guard guard(lock);
    sampleFlags = flags;
    return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* value) {
    if (!value) return E_POINTER;
    std::lock_guard guard(lock);
    // Zero is a valid timestamp, so a flag of its own, not the value, tells whether a time was
    // ever set. Durations work the same way.
    if (!hasTime) return MF_E_NO_SAMPLE_TIMESTAMP;
    *value = time;
    return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG value) {
    std::lock_guard guard(lock);
    time = value;
    hasTime = true;
    return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* value) {
    if (!value) return E_POINTER;
    std::lock_guard guard(lock);
    if (!hasDuration) return MF_E_NO_SAMPLE_DURATION;
    *value = duration;
    return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG value) {
    std::lock_guard guard(lock);
    duration = value;
    hasDuration = true;
    return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard guard(lock);
    *count = static_cast<DWORD>(buffers.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    std::lock_guard guard(lock);
    // A bad index returns without touching the caller's pointer.
    if (index >= buffers.size()) return E_INVALIDARG;
    buffers[index].copyTo(buffer);
    return S_OK;
}

// Joins the buffers and keeps the result in place of the pieces: 100 and 50 bytes become one
// buffer of 150, GetBufferCount then answers 1, and a later call takes the short way out below.
HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    std::lock_guard guard(lock);
    if (buffers.empty()) return E_UNEXPECTED;
    if (buffers.size() == 1) {
        // The sample's own buffer is handed out, not a copy, so what the caller writes into it
        // changes the sample.
        buffers[0].copyTo(buffer);
        return S_OK;
    }
    DWORD total = 0;
    for (auto& b : buffers) {
        DWORD n = 0;
        b->GetCurrentLength(&n);
        total += n;
    }
    ComPtr<IMFMediaBuffer> joined = newMemoryBuffer(total);
    if (!joined) return E_OUTOFMEMORY;
    BYTE* out = nullptr;
    joined->Lock(&out, nullptr, nullptr);
    for (auto& b : buffers) {
        BYTE* in = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(b->Lock(&in, nullptr, &n))) {
            std::memcpy(out, in, n);
            out += n;
            b->Unlock();
        }
    }
    joined->Unlock();
    joined->SetCurrentLength(total);
    // The pieces are dropped only once the joined buffer is filled; when its allocation fails, the
    // sample keeps its buffers as they were.
    buffers.clear();
    buffers.push_back(joined);
    joined.copyTo(buffer);
    return S_OK;
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* buffer) {
    if (!buffer) return E_POINTER;
    std::lock_guard guard(lock);
    buffers.emplace_back(buffer);
    return S_OK;
}

HRESULT Sample::RemoveBufferByIndex(DWORD index) {
    std::lock_guard guard(lock);
    if (index >= buffers.size()) return E_INVALIDARG;
    buffers.erase(buffers.begin() + index);
    return S_OK;
}

HRESULT Sample::RemoveAllBuffers() {
    std::lock_guard guard(lock);
    buffers.clear();
    return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* totalLength) {
    if (!totalLength) return E_POINTER;
    std::lock_guard guard(lock);
    DWORD total = 0;
    // Adds up current lengths, not capacities, so room that is allocated but unused does not
    // count.
    for (auto& b : buffers) {
        DWORD n = 0;
        b->GetCurrentLength(&n);
        total += n;
    }
    *totalLength = total;
    return S_OK;
}

HRESULT Sample::CopyToBuffer(IMFMediaBuffer* buffer) {
    if (!buffer) return E_POINTER;
    DWORD total = 0;
    GetTotalLength(&total);
    BYTE* out = nullptr;
    DWORD capacity = 0;
    HRESULT hr = buffer->Lock(&out, &capacity, nullptr);
    if (FAILED(hr)) return hr;
    // Measured against the target's capacity, since its current length says nothing about the room
    // it has. The early return unlocks first, to keep the target's lock count balanced.
    if (capacity < total) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    std::lock_guard guard(lock);
    for (auto& b : buffers) {
        BYTE* in = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(b->Lock(&in, nullptr, &n))) {
            std::memcpy(out, in, n);
            out += n;
            b->Unlock();
        }
    }
    buffer->Unlock();
    // Replaces whatever length the target had, so the copy overwrites from the start and never
    // appends; a failure to set it becomes this call's result.
    return buffer->SetCurrentLength(total);
}

// ---- helpers ----------------------------------------------------------------

ComPtr<IMFMediaType> newMediaType() {
    return adopt<IMFMediaType>(new (std::nothrow) MediaType());
}

ComPtr<IMFMediaBuffer> newMemoryBuffer(DWORD maxLength, size_t alignment) {
    auto* buffer = new (std::nothrow) MemoryBuffer(maxLength, alignment);
    // The object can exist without being usable, so an invalid buffer is released here and callers
    // have only an empty pointer to test for.
    if (buffer && !buffer->valid()) {
        buffer->Release();
        return {};
    }
    return adopt<IMFMediaBuffer>(buffer);
}

ComPtr<IMFSample> newSample() { return adopt<IMFSample>(new (std::nothrow) Sample()); }

ComPtr<IMFSample> newSampleWithBytes(const void* bytes, DWORD size) {
    ComPtr<IMFMediaBuffer> buffer = newMemoryBuffer(size);
    ComPtr<IMFSample> sample = newSample();
    if (!buffer || !sample) return {};
    BYTE* memory = nullptr;
    buffer->Lock(&memory, nullptr, nullptr);
    // With size 0 nothing is read, so bytes may then be null; the sample still gets one empty
    // buffer.
    if (size) std::memcpy(memory, bytes, size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    sample->AddBuffer(buffer.get());
    return sample;
}

}  // namespace mfcompat

// ---- the platform's create functions -----------------------------------------

using namespace mfcompat;

namespace {
class Attributes : public AttributesImpl<ComObject<IMFAttributes>> {};

class Collection : public ComObject<IMFCollection> {
public:
    HRESULT GetElementCount(DWORD* count) override {
        if (!count) return E_POINTER;
        std::lock_guard guard(lock);
        *count = static_cast<DWORD>(elements.size());
        return S_OK;
    }
    HRESULT GetElement(DWORD index, IUnknown** element) override {
        if (!element) return E_POINTER;
        std::lock_guard guard(lock);
        if (index >= elements.size()) return E_INVALIDARG;
        elements[index].copyTo(element);
        return S_OK;
    }
    HRESULT AddElement(IUnknown* element) override {
        std::lock_guard guard(lock);
        elements.emplace_back(element);
        return S_OK;
    }
    HRESULT RemoveElement(DWORD index, IUnknown** element) override {
        std::lock_guard guard(lock);
        if (index >= elements.size()) return E_INVALIDARG;
        // Detaching passes the collection's own reference to the caller, and the erase below then
        // drops an empty entry. When the caller passes no pointer, the erase lets go of the
        // element itself.
        if (element) *element = elements[index].detach();
        elements.erase(elements.begin() + index);
        return S_OK;
    }
    HRESULT InsertElementAt(DWORD index, IUnknown* element) override {
        std::lock_guard guard(lock);
        // An index equal to the count is allowed and appends: with three elements, 3 is accepted
        // and 4 refused.
        if (index > elements.size()) return E_INVALIDARG;
        elements.insert(elements.begin() + index, ComPtr<IUnknown>(element));
        return S_OK;
    }
    HRESULT RemoveAllElements() override {
        std::lock_guard guard(lock);
        elements.clear();
        return S_OK;
    }

private:
    std::mutex lock;
    std::vector<ComPtr<IUnknown>> elements;
};

class MediaEvent : public AttributesImpl<ComObject<IMFMediaEvent>> {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value)
        : type(type), extendedType(extendedType), status(status) {
        // Initialized even when no value is given, since GetValue and the destructor read it
        // regardless; without a value it stays VT_EMPTY.
        PropVariantInit(&this->value);
        if (value) PropVariantCopy(&this->value, value);
    }
    HRESULT GetType(MediaEventType* out) override {
        if (!out) return E_POINTER;
        *out = type;
        return S_OK;
    }
    HRESULT GetExtendedType(GUID* out) override {
        if (!out) return E_POINTER;
        *out = extendedType;
        return S_OK;
    }
    HRESULT GetStatus(HRESULT* out) override {
        if (!out) return E_POINTER;
        *out = status;
        return S_OK;
    }
    HRESULT GetValue(PROPVARIANT* out) override {
        if (!out) return E_POINTER;
        // The caller gets a copy of its own and must clear it with PropVariantClear; the event's
        // value stays until the event is destroyed.
        return PropVariantCopy(out, &value);
    }

private:
    // Private, so outside code can neither delete an event directly nor put one on the stack.
    ~MediaEvent() override { PropVariantClear(&value); }
    MediaEventType type;
    GUID extendedType;
    HRESULT status;
    PROPVARIANT value;
};

// Passes a new object and its one reference to the caller. With nowhere to put it, the object is
// released, not leaked; a null object means the allocation failed, and the caller's pointer is set
// to null along with E_OUTOFMEMORY.
template <typename T, typename I>
HRESULT hand(T* object, I** out) {
    if (!out) {
        if (object) object->Release();
        return E_POINTER;
    }
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

// The unnamed second argument is ignored.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
    return hand(new (std::nothrow) Attributes(), attributes);
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType) { return hand(newMediaType().detach(), mediaType); }

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    return hand(newMemoryBuffer(maxLength).detach(), buffer);
}

HRESULT MFCreateSample(IMFSample** sample) { return hand(newSample().detach(), sample); }

HRESULT MFCreateCollection(IMFCollection** collection) { return hand(new (std::nothrow) Collection(), collection); }

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event) {
    return hand(new (std::nothrow) MediaEvent(type, extendedType, status, value), event);
}

HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source, LONG sourceStride,
                    DWORD widthInBytes, DWORD lines) {
    // Null pointers are an error only when there is something to copy; zero lines or zero width
    // succeed without them.
    if ((!destination || !source) && lines && widthInBytes) return E_POINTER;
    // Strides may be negative, for bottom-up images. The row is made signed and pointer-sized
    // before multiplying: row 2 at stride -1920 gives -3840, where DWORD arithmetic would wrap to
    // 4294963456.
    for (DWORD row = 0; row < lines; ++row)
        std::memcpy(destination + static_cast<ptrdiff_t>(row) * destinationStride,
                    source + static_cast<ptrdiff_t>(row) * sourceStride, widthInBytes);
    return S_OK;
}

namespace {
std::atomic<int> startupCount{0};
}

// A version mismatch is refused before the count moves, so a failed start needs no MFShutdown.
HRESULT MFStartup(ULONG version, DWORD) {
    if (version != MF_VERSION) return E_INVALIDARG;
    ++startupCount;
    return S_OK;
}

HRESULT MFShutdown() {
    int current = startupCount.load();
    // Lowers the count by one but never below zero, even when threads race: a failed exchange
    // reloads current, and the test for zero runs again. A surplus MFShutdown changes nothing and
    // still answers S_OK.
    while (current > 0 && !startupCount.compare_exchange_weak(current, current - 1)) {}
    return S_OK;
}
