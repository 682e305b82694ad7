/*
 * Checks when shared ownership ends: copies of a handle share one release callback, which must run
 * once, after the last copy is gone. The callbacks count calls or unlock a real media buffer, and
 * the reference counts returned by Release show what is still owned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/safe_release.h"
#include "core/shared_handle.h"
#include "core/platform.h"

TEST(SharedHandle, ReleaseRunsOnceWhenTheLastCopyGoesAcrossThreads) {
    int resource = 0;
    std::atomic<int> releases{0};
    {
        // The callback holds a reference to the counter, so the counter is declared outside this
        // block and outlives the handle.
        SharedHandle<int> handle(&resource, [&](int*) { ++releases; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([handle] {
                // Each pass adds a reference and hands it on by move, so the count must be back
                // where it was when both locals go.
                for (int i = 0; i < 10000; ++i) {
                    SharedHandle<int> copy = handle;
                    SharedHandle<int> moved = std::move(copy);
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(releases.load(), 0);
        // The copies captured by the threads are gone after the joins, which leaves this one.
        EXPECT_EQ(handle.useCount(), 1);
    }
    EXPECT_EQ(releases.load(), 1);
}

TEST(SharedHandle, EmptyHandleAndNullResourceCallNothingHarmful) {
    SharedHandle<int> empty;
    EXPECT_TRUE(empty.empty());
    empty.reset();
    int calls = 0;
    {
        // A handle given a null pointer and a callback does not count as empty, so the callback
        // checks its argument itself.
        SharedHandle<int> nullEngine(nullptr, [&](int* p) {
            if (p) ++calls;
        });
        EXPECT_FALSE(nullEngine.empty());
    }
    EXPECT_EQ(calls, 0);
}

TEST(SharedHandle, LockedBufferHandleUnlocksWithoutReleasing) {
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(64, &buffer), S_OK);
    BYTE* memory = nullptr;
    ASSERT_EQ(buffer->Lock(&memory, nullptr, nullptr), S_OK);
    {
        // The handle owns only the lock here; the reference from creation stays with the test and
        // is released last.
        SharedHandle<IMFMediaBuffer> locked(buffer, [](IMFMediaBuffer* b) { b->Unlock(); });
    }
    // Unlocked once already: a second unlock is refused, and the buffer is still alive.
    EXPECT_TRUE(FAILED(buffer->Unlock()));
    EXPECT_EQ(buffer->Release(), 0u);
}

TEST(SafeRelease, GivesUpTheReferenceAndEmptiesTheSlot) {
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    // The second reference keeps the object alive after safeRelease, so the final Release
    // returning 0 shows that exactly one was given up.
    type->AddRef();
    IMFMediaType* slot = type;
    safeRelease(&slot);
    EXPECT_EQ(slot, nullptr);
    safeRelease(&slot);  // already empty: nothing happens
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(type->Release(), 0u);
}
