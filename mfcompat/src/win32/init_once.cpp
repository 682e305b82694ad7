// One-time initialisation. The INIT_ONCE word holds 0 (not done), 1 (a
// caller is running the initialisation) or 2 (done); waiters sleep on one
// process-wide condition variable, which is fine for the handful of
// one-time initialisations a process has.
#include <condition_variable>
#include <mutex>

#include "mfcompat/kernel.h"

namespace {
enum : uintptr_t { NotDone = 0, Running = 1, Done = 2 };

std::mutex& onceLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::condition_variable& onceChanged() {
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}
// The state lives in the pointer word itself; it is only touched under
// onceLock.
struct OnceState {
    LPINIT_ONCE once;
    operator uintptr_t() const { return reinterpret_cast<uintptr_t>(once->Ptr); }
    OnceState& operator=(uintptr_t value) {
        once->Ptr = reinterpret_cast<PVOID>(value);
        return *this;
    }
};
OnceState stateOf(LPINIT_ONCE once) { return OnceState{once}; }
}  // namespace

BOOL InitOnceBeginInitialize(LPINIT_ONCE once, DWORD flags, PBOOL pending, LPVOID* context) {
    if (!once || !pending || (flags & ~(INIT_ONCE_CHECK_ONLY | INIT_ONCE_ASYNC))) return FALSE;
    if (context) *context = nullptr;
    std::unique_lock guard(onceLock());
    if (flags & INIT_ONCE_CHECK_ONLY) {
        bool done = stateOf(once) == Done;
        *pending = !done;
        return done;
    }
    onceChanged().wait(guard, [&] { return uintptr_t(stateOf(once)) != Running; });
    if (stateOf(once) == Done) {
        *pending = FALSE;
        return TRUE;
    }
    stateOf(once) = Running;
    *pending = TRUE;
    return TRUE;
}

BOOL InitOnceComplete(LPINIT_ONCE once, DWORD flags, LPVOID) {
    if (!once || (flags & ~(INIT_ONCE_INIT_FAILED | INIT_ONCE_ASYNC))) return FALSE;
    std::lock_guard guard(onceLock());
    if (stateOf(once) != Running) return FALSE;
    stateOf(once) = (flags & INIT_ONCE_INIT_FAILED) ? NotDone : Done;
    onceChanged().notify_all();
    return TRUE;
}
