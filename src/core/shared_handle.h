// SharedHandle: shared ownership of one raw resource whose release action
// (Release, Unlock, DestroyVppInterface, _aligned_free, ...) is fixed when
// the handle is made.
//
// Copies share one count block; the owner count is atomic, so copies may be
// made and dropped on different threads (the resource itself is not
// guarded). The release action runs exactly once, when the last owner goes.
// Making a handle allocates the count block; if that fails, the release
// action runs on the resource at once and std::bad_alloc propagates, so a
// resource handed to a handle is never leaked. An empty handle holds
// nothing and dropping it does nothing.
#pragma once

#include <atomic>
#include <new>
#include <utility>

template <typename T>
class SharedHandle {
public:
    SharedHandle() = default;

    template <typename ReleaseAction>
    SharedHandle(T* resource, ReleaseAction release) : resource(resource) {
        try {
            block = new CountBlockWith<ReleaseAction>(std::move(release));
        } catch (...) {
            release(resource);
            throw;
        }
    }

    SharedHandle(const SharedHandle& other) : resource(other.resource), block(other.block) {
        if (block) block->owners.fetch_add(1, std::memory_order_relaxed);
    }
    SharedHandle(SharedHandle&& other) noexcept
        : resource(std::exchange(other.resource, nullptr)), block(std::exchange(other.block, nullptr)) {}
    SharedHandle& operator=(SharedHandle other) noexcept {
        std::swap(resource, other.resource);
        std::swap(block, other.block);
        return *this;
    }
    ~SharedHandle() { reset(); }

    void reset() {
        CountBlock* old = std::exchange(block, nullptr);
        T* oldResource = std::exchange(resource, nullptr);
        if (!old) return;
        if (old->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            old->destroy(oldResource);
            if (old->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
        }
    }

    T* get() const { return resource; }
    T* operator->() const { return resource; }
    // True when the handle owns something (a count block exists).
    bool empty() const { return block == nullptr; }
    long useCount() const { return block ? block->owners.load() : 0; }

private:
    struct CountBlock {
        std::atomic<long> owners{1};
        std::atomic<long> weak{1};  // held jointly by all owners
        virtual void destroy(T* resource) = 0;
        virtual ~CountBlock() = default;
    };
    template <typename ReleaseAction>
    struct CountBlockWith final : CountBlock {
        explicit CountBlockWith(ReleaseAction release) : release(std::move(release)) {}
        void destroy(T* resource) override { release(resource); }
        ReleaseAction release;
    };

    T* resource = nullptr;
    CountBlock* block = nullptr;
};
