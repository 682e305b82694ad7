// mfcompat: a small owning pointer for COM interfaces, for mfcompat's own
// code and its tests (the library itself keeps raw slots and safeRelease).
//
// A ComPtr holds null or exactly one reference. Copying adds a reference,
// moving transfers it, destruction gives it up. Not thread-safe itself; the
// object it points to decides its own threading.
#pragma once

#include <utility>

#include "mfcompat/unknwn.h"

namespace mfcompat {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference to `p` (use attach() to adopt one).
    explicit ComPtr(T* p) : ptr(p) {
        if (ptr) ptr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.ptr) {}
    ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        swap(copy);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr moved(std::move(other));
        swap(moved);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    // Releases what is held and returns the slot for an out parameter.
    T** put() {
        reset();
        return &ptr;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // Adopts a reference the caller already owns.
    void attach(T* p) {
        reset();
        ptr = p;
    }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(ptr, nullptr); }
    // Copies a new reference into an out parameter.
    void copyTo(T** out) const {
        *out = ptr;
        if (ptr) ptr->AddRef();
    }
    void reset() {
        if (T* old = std::exchange(ptr, nullptr)) old->Release();
    }
    void swap(ComPtr& other) noexcept { std::swap(ptr, other.ptr); }

    template <typename U>
    HRESULT as(ComPtr<U>& out) const {
        if (!ptr) return E_POINTER;
        return ptr->QueryInterface(detail::InterfaceInfo<U>::iid(), out.putVoid());
    }

private:
    T* ptr = nullptr;
};

// Adopts the reference of a freshly created object (reference count 1).
template <typename T>
ComPtr<T> adopt(T* p) {
    ComPtr<T> c;
    c.attach(p);
    return c;
}

}  // namespace mfcompat
