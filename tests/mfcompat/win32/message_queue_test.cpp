// The per-thread message queue: posts from many threads, nothing lost, each
// poster's order kept, GetMessageW waking for them, WM_QUIT last; the
// filters and PM_NOREMOVE of PeekMessageW.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "mfcompat/mfcompat.h"

namespace {

TEST(MessageQueue, PostsFromManyThreadsArriveInTheirOrderAndQuitComesLast) {
    constexpr int kPosters = 6, kEach = 500;
    DWORD me = GetCurrentThreadId();
    MSG msg;
    // As on Windows, a thread has a queue once it has asked for messages.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostThreadMessageW(me, WM_APP + p, i, -i));
        });
    }
    go = true;  // the loop below waits in GetMessageW while they post
    std::thread quitter([&] {
        for (auto& t : posters) t.join();
        PostThreadMessageW(me, WM_USER, 0, 0);  // "all posted": quit after it
    });
    std::map<UINT, int> next;
    int total = 0;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        EXPECT_EQ(DispatchMessageW(&msg), 0);  // no window: nothing to call
        if (msg.message == WM_USER) {
            PostQuitMessage(7);
            continue;
        }
        ASSERT_EQ(msg.hwnd, nullptr);
        EXPECT_EQ(static_cast<int>(msg.wParam), next[msg.message]++) << "poster " << msg.message - WM_APP;
        EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(msg.wParam));
        ++total;
    }
    quitter.join();
    EXPECT_EQ(got, FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(total, kPosters * kEach);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit was taken out";
}

TEST(MessageQueue, PeekFiltersAndLeavesWhatItOnlyLooksAt) {
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "an empty queue answers at once";
    ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 1, 1, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 2, 2, 0));
    PostQuitMessage(0);

    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1u);
    // A range picks the later message first; the earlier one stays.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP + 2, WM_APP + 2, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1u);
    // WM_QUIT only once the posted messages are gone, and only in its range.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 5, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_FALSE(TranslateMessage(&msg));
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x1234), WM_APP, 0, 0)) << "no such window";
}

TEST(MessageQueue, EveryThreadHasItsOwnQueue) {
    ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 0, 0));
    std::thread other([] {
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "saw another thread's message";
    });
    other.join();
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostThreadMessageW(0x7fffffff, WM_APP, 0, 0)) << "no such thread";
}

}  // namespace
