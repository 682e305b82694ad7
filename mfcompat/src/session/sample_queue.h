// A bounded queue of samples between two threads of the media session,
// ended by an end-of-stream mark. push waits while the queue is full, pop
// while it is empty; abort wakes both for good.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

namespace mfcompat::session {

class SampleQueue {
public:
    explicit SampleQueue(size_t capacity) : capacity(capacity) {}

    // False when the queue was aborted.
    bool push(ComPtr<IMFSample> sample) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return aborted || items.size() < capacity; });
        if (aborted) return false;
        items.push_back(std::move(sample));
        changed.notify_all();
        return true;
    }
    void pushEnd() { push(nullptr); }
    enum class Popped { Sample, End, Aborted };
    Popped pop(ComPtr<IMFSample>& sample) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return aborted || !items.empty(); });
        if (aborted) return Popped::Aborted;
        sample = std::move(items.front());
        items.pop_front();
        changed.notify_all();
        return sample ? Popped::Sample : Popped::End;
    }
    void abort() {
        std::lock_guard guard(lock);
        aborted = true;
        items.clear();
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::deque<ComPtr<IMFSample>> items;
    size_t capacity;
    bool aborted = false;
};

}  // namespace mfcompat::session
