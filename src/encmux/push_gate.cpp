#include "encmux/push_gate.h"

PushGate::State PushGate::enter() {
    std::lock_guard guard(mutex);
    if (holds > 0) return heldFor;
    if (settled == State::Writing) ++inside;
    return settled;
}

void PushGate::leave() {
    std::lock_guard guard(mutex);
    if (--inside == 0) allLeft.notify_all();
}

void PushGate::hold(State reason) {
    std::unique_lock guard(mutex);
    // While holds overlap, a close's reason outlasts a stop's: the file may
    // be gone by the time the stop's hold is the last one, and a push must
    // then hear that there is no file rather than look for its streams.
    bool first = holds++ == 0;
    if (first || reason == State::NoFile) heldFor = reason;
    allLeft.wait(guard, [this] { return inside == 0; });
}

void PushGate::settle(State state) {
    std::lock_guard guard(mutex);
    settled = state;
}

void PushGate::release() {
    std::lock_guard guard(mutex);
    --holds;
}
