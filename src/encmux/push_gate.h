// PushGate: lets the pipeline's pushes run side by side while a file is
// being written, and keeps them out while stop or close finishes or gives
// up the file, so that a push never touches the encoder or the writer while
// they are being drained, finalised or released.
//
// A push calls enter() first; when it is admitted it calls leave() when it
// is done (Pass does both). A control operation calls hold() before it
// takes the pipeline's lock: every push that comes later is refused at once
// (never blocked) with the hold's reason, and hold() returns once the
// pushes already inside have left. Until the matching release() the
// operation owns the writer without any push. Holds of several control
// operations may overlap (a close's NoFile then outlasts a stop's Finished);
// pushes are admitted again only when none is left and the state last
// settled is Writing.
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
    // Later pushes are refused with `reason` (not Writing); returns once no
    // push is inside.
    void hold(State reason);
    // The state of the file, for the pushes once no hold is left.
    void settle(State state);
    // Ends one hold.
    void release();

    // Holds the gate for the scope of a control operation.
    class Hold {
    public:
        Hold(PushGate& gate, State reason) : gate(gate) { gate.hold(reason); }
        ~Hold() { gate.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PushGate& gate;
    };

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
    State settled = State::NoFile;
    State heldFor = State::NoFile;
    int holds = 0;
    int inside = 0;
};
