/*
 * Passes events from any number of queuing threads to one waiting reader, with the mutex guarding
 * the list and both flags and the condition variable signalling new events and shutdown.
 */
#include "mf/event_queue.h"

namespace mfcompat::session {

HRESULT EventQueue::getEvent(DWORD flags, IMFMediaEvent** event) {
    if (!event) return E_POINTER;
    *event = nullptr;
    std::unique_lock guard(lock);
    if (closed) return MF_E_SHUTDOWN;
    if (events.empty() && (flags & MF_EVENT_FLAG_NO_WAIT)) return MF_E_NO_EVENTS_AVAILABLE;
    // One waiter at a time, as the platform's generators allow.
    if (waiting) return MF_E_MULTIPLE_BEGIN;
    waiting = true;
    // Waiting releases the lock, which lets queue and shutdown get in; the condition is checked
    // again on each wake-up.
    arrived.wait(guard, [&] { return closed || !events.empty(); });
    // Cleared before the shutdown test, so that neither way out leaves the flag set.
    waiting = false;
    if (closed) return MF_E_SHUTDOWN;
    *event = events.front().detach();
    events.pop_front();
    return S_OK;
}

HRESULT EventQueue::queue(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) {
    ComPtr<IMFMediaEvent> event;
    if (HRESULT hr = MFCreateMediaEvent(type, extendedType, status, value, event.put()); FAILED(hr)) return hr;
    {
        std::lock_guard guard(lock);
        if (closed) return MF_E_SHUTDOWN;
        events.push_back(std::move(event));
    }
    arrived.notify_all();
    return S_OK;
}

void EventQueue::shutdown() {
    {
        std::lock_guard guard(lock);
        closed = true;
        events.clear();
    }
    arrived.notify_all();
}

bool EventQueue::isShutdown() const {
    std::lock_guard guard(lock);
    return closed;
}

}  // namespace mfcompat::session
