#include "encmux/push_gate.h"

PushGate::State PushGate::enter() {
    std::lock_guard guard(mutex);
    if (state == State::Writing) ++inside;
    return state;
}

void PushGate::leave() {
    std::lock_guard guard(mutex);
    if (--inside == 0) allLeft.notify_all();
}

PushGate::State PushGate::shut(State reason) {
    std::unique_lock guard(mutex);
    State previous = state;
    state = reason;
    allLeft.wait(guard, [this] { return inside == 0; });
    return previous;
}

void PushGate::admit() {
    std::lock_guard guard(mutex);
    state = State::Writing;
}
