// One message queue per thread, and the registry of message windows that
// DispatchMessageW delivers to.
#include "win32/message_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

namespace mfcompat::win32 {

namespace {

// The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days; compare times by
// unsigned difference.
DWORD millisecondsSinceBoot() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Any thread may post, but only the owning thread takes, since take is reached through
// currentQueue alone. That is why waking one waiter is enough.
class MessageQueue {
public:
    void post(const MSG& msg) {
        {
            std::lock_guard guard(lock);
            messages.push_back(msg);
        }
        arrived.notify_one();
    }

    void postQuit(int exitCode) {
        {
            std::lock_guard guard(lock);
            // Quit is a flag and not a queued message: two calls before it is taken yield a single
            // WM_QUIT with the later code.
            quitPending = true;
            quitCode = exitCode;
        }
        arrived.notify_one();
    }

    // Takes (or copies) the first message matching the filter; WM_QUIT comes
    // only when no posted message matches.
    bool take(MSG& out, HWND window, UINT low, UINT high, bool remove, bool wait) {
        std::unique_lock guard(lock);
        // Each wake-up scans again from the front, because the new message may not match the
        // filter and a condition variable can wake without cause. Messages passed over keep their
        // place and order.
        for (;;) {
            for (auto it = messages.begin(); it != messages.end(); ++it) {
                if (!matches(*it, window, low, high)) continue;
                out = *it;
                if (remove) messages.erase(it);
                return true;
            }
            if (quitPending && matchesRange(WM_QUIT, low, high)) {
                out = MSG{};
                out.message = WM_QUIT;
                out.wParam = static_cast<WPARAM>(quitCode);
                out.time = millisecondsSinceBoot();
                // A peek without removal leaves the quit pending for the next call.
                if (remove) quitPending = false;
                return true;
            }
            if (!wait) return false;
            arrived.wait(guard);
        }
    }

private:
    static bool matchesRange(UINT message, UINT low, UINT high) {
        // Both ends are inclusive, and 0 with 0 means no filter.
        return (low == 0 && high == 0) || (message >= low && message <= high);
    }
    static bool matches(const MSG& msg, HWND window, UINT low, UINT high) {
        // The handle -1 selects only messages posted without a window; null selects those of every
        // window and those without one.
        if (window == reinterpret_cast<HWND>(-1)) {
            if (msg.hwnd) return false;
        } else if (window && msg.hwnd != window) {
            return false;
        }
        return matchesRange(msg.message, low, high);
    }

    std::mutex lock;
    std::condition_variable arrived;
    std::deque<MSG> messages;
    bool quitPending = false;
    int quitCode = 0;
};

// Queues by thread, for PostThreadMessageW.
class ThreadQueues {
public:
    void add(pid_t thread, const std::shared_ptr<MessageQueue>& queue) {
        std::lock_guard guard(lock);
        queues[thread] = queue;
    }
    void remove(pid_t thread) {
        std::lock_guard guard(lock);
        queues.erase(thread);
    }
    std::shared_ptr<MessageQueue> find(pid_t thread) {
        std::lock_guard guard(lock);
        auto it = queues.find(thread);
        // Yields null when the queue has already gone, even if its entry is still there.
        return it == queues.end() ? nullptr : it->second.lock();
    }

private:
    std::mutex lock;
    // Weak, so that the table does not keep the queue of an ended thread alive.
    std::unordered_map<pid_t, std::weak_ptr<MessageQueue>> queues;
};

ThreadQueues& threadQueues() {
    static ThreadQueues* instance = new ThreadQueues();  // used until the process ends
    return *instance;
}

// Registers the queue at the thread's first use of it and removes it at thread exit, before the
// system can give the same id to a new thread.
struct ThreadQueue {
    ThreadQueue() : queue(std::make_shared<MessageQueue>()) { threadQueues().add(gettid(), queue); }
    ~ThreadQueue() { threadQueues().remove(gettid()); }
    std::shared_ptr<MessageQueue> queue;
};

// The queue lives as long as the thread or anything that may still post to
// it, whichever is longer.
std::shared_ptr<MessageQueue> currentQueue() {
    thread_local ThreadQueue mine;
    return mine.queue;
}

// The weak queue lets a window outlast its thread, after which posting to it fails. The shared
// procedure lets a running call keep its function alive after the window is removed from the map.
struct MessageWindow {
    std::weak_ptr<MessageQueue> queue;
    std::shared_ptr<WindowProcedure> procedure;
};

// Window handles of this platform's message windows: far above any X11
// window id, so they never name a host's window.
constexpr uintptr_t kFirstWindowHandle = uintptr_t{0x4D46} << 48;

class WindowRegistry {
public:
    HWND add(WindowProcedure procedure) {
        std::lock_guard guard(lock);
        // Counts up and never hands out a number again, so a stale handle cannot reach a newer
        // window.
        HWND handle = reinterpret_cast<HWND>(kFirstWindowHandle + ++lastHandle);
        // Binds the window to the creating thread: messages posted to it arrive in that thread's
        // queue.
        windows[handle] = MessageWindow{currentQueue(), std::make_shared<WindowProcedure>(std::move(procedure))};
        return handle;
    }

    // Waits for a procedure call of the window that runs on another thread,
    // so that after removal nothing of the owner is used any more.
    void remove(HWND window) {
        std::unique_lock guard(lock);
        // Erased before the wait, so no new call can begin. The wait gives up the lock, which the
        // running call needs to sign off. A window destroyed from inside its own procedure does
        // not wait, as it would wait for itself.
        windows.erase(window);
        idle.wait(guard, [&] { return running.count(window) == 0 || runningOnThisThread(window); });
    }

    bool contains(HWND window) {
        std::lock_guard guard(lock);
        return windows.count(window) != 0;
    }

    std::shared_ptr<MessageQueue> queueOf(HWND window) {
        std::lock_guard guard(lock);
        auto it = windows.find(window);
        return it == windows.end() ? nullptr : it->second.queue.lock();
    }

    LRESULT call(const MSG& msg) {
        std::shared_ptr<WindowProcedure> procedure;
        {
            std::lock_guard guard(lock);
            auto it = windows.find(msg.hwnd);
            if (it == windows.end()) return 0;
            procedure = it->second.procedure;
            // One entry per active call, so a procedure that dispatches to its own window again
            // has two.
            running.emplace(msg.hwnd, gettid());
        }
        // Runs without the lock, so the procedure may itself create, destroy or post to windows.
        LRESULT result = (*procedure)(msg.message, msg.wParam, msg.lParam);
        {
            std::lock_guard guard(lock);
            auto range = running.equal_range(msg.hwnd);
            for (auto it = range.first; it != range.second; ++it) {
                // Removes just one entry of this thread; after a nested call the outer one must
                // still count as running.
                if (it->second == gettid()) {
                    running.erase(it);
                    break;
                }
            }
        }
        // Wakes all, since several threads may be waiting to remove different windows.
        idle.notify_all();
        return result;
    }

private:
    // The caller holds the lock; the wait in remove evaluates its condition with it held.
    bool runningOnThisThread(HWND window) {
        auto range = running.equal_range(window);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == gettid()) return true;
        return false;
    }

    std::mutex lock;
    std::condition_variable idle;
    std::unordered_map<HWND, MessageWindow> windows;
    std::unordered_multimap<HWND, pid_t> running;
    uintptr_t lastHandle = 0;
};

WindowRegistry& registry() {
    static WindowRegistry* instance = new WindowRegistry();  // used until the process ends
    return *instance;
}

}  // namespace

HWND createMessageWindow(WindowProcedure procedure) { return registry().add(std::move(procedure)); }
void destroyMessageWindow(HWND window) { registry().remove(window); }
bool isMessageWindow(HWND window) { return registry().contains(window); }

}  // namespace mfcompat::win32

using mfcompat::win32::currentQueue;

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    // With waiting on, take returns only once it has a message, so its result needs no check.
    currentQueue()->take(*msg, window, filterMin, filterMax, true, true);
    // FALSE on WM_QUIT is what ends the usual message loop.
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return FALSE;
    return currentQueue()->take(*msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE
                                                                                                         : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    // Messages posted to a thread have no window and so no procedure; they are dropped here with
    // 0.
    if (!msg || !msg->hwnd) return 0;
    return mfcompat::win32::registry().call(*msg);
}

void PostQuitMessage(int exitCode) { currentQueue()->postQuit(exitCode); }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window means the calling thread's own queue. For a removed window, or one whose
    // thread's queue is gone, the pointer is null and the post fails.
    std::shared_ptr<mfcompat::win32::MessageQueue> queue =
        window ? mfcompat::win32::registry().queueOf(window) : currentQueue();
    if (!queue) return FALSE;
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = mfcompat::win32::millisecondsSinceBoot();
    queue->post(msg);
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // The calling thread's queue is created on demand, but another thread's is found only after
    // that thread has used its queue once; until then posting to it fails.
    std::shared_ptr<mfcompat::win32::MessageQueue> queue =
        threadId == GetCurrentThreadId() ? currentQueue()
                                         : mfcompat::win32::threadQueues().find(static_cast<pid_t>(threadId));
    if (!queue) return FALSE;
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = mfcompat::win32::millisecondsSinceBoot();
    // The shared pointer keeps the queue valid even if its thread ends during the post; the
    // message is then simply never taken.
    queue->post(msg);
    return TRUE;
}

// The Linux thread id, which is also the key ThreadQueues uses, so PostThreadMessageW can look up
// the result directly.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }
