// The event queue behind the IMFMediaEventGenerator of the media session and
// the media source: events wait in order until GetEvent takes them.
//
// Threading: any thread may queue; GetEvent(0) blocks until an event comes
// or the queue shuts down. After shutdown every call answers MF_E_SHUTDOWN
// and a waiting GetEvent wakes with that code.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "mfcompat/comptr.h"
#include "mfcompat/mfidl.h"

namespace mfcompat::session {

class EventQueue {
public:
    HRESULT getEvent(DWORD flags, IMFMediaEvent** event);
    HRESULT queue(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value);
    HRESULT queue(MediaEventType type, HRESULT status) { return queue(type, GUID_NULL, status, nullptr); }
    void shutdown();
    bool isShutdown() const;

private:
    mutable std::mutex lock;
    std::condition_variable arrived;
    std::deque<ComPtr<IMFMediaEvent>> events;
    bool closed = false;
    bool waiting = false;
};

}  // namespace mfcompat::session
