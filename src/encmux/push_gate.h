// PushGate: lets the pipeline's pushes run side by side while a file is
// being written, and keeps them out while stop or close finishes or gives
// up the file, so that a push never touches the encoder or the writer while
// they are being drained, finalised or released.
//
// A push calls enter() first; when it is admitted it calls leave() when it
// is done (Pass does both). A control operation calls shut(), which refuses
// every push that comes after it at once (never blocking it) with the given
// reason and waits until the pushes already inside have left; it then owns
// the writer alone until it calls admit().
//
// Threading: every call may come from any thread. The gate's own mutex is
// held only inside these calls, never while a push or a control operation
// does its work, so it adds no lock order to the pipeline's.
#pragma once

#include <condition_variable>
#include <mutex>

class PushGate {
public:
    enum class State { NoFile, Writing, Finished };

    // Writing when the push was admitted; otherwise why it was not.
    State enter();
    void leave();
    // Later pushes are refused with `reason`; returns, once no push is
    // inside, the state it replaced.
    State shut(State reason);
    // Pushes are admitted again.
    void admit();

    // Holds one admission for the scope of a push.
    class Pass {
    public:
        explicit Pass(PushGate& gate) : gate(gate), state(gate.enter()) {}
        ~Pass() {
            if (state == State::Writing) gate.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool admitted() const { return state == State::Writing; }
        State refusal() const { return state; }

    private:
        PushGate& gate;
        State state;
    };

private:
    std::mutex mutex;
    std::condition_variable allLeft;
    State state = State::NoFile;
    int inside = 0;
};
