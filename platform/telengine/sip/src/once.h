// Once-only set-up of objects read from several threads.
#pragma once

#include <atomic>
#include <mutex>

namespace TelEngine {

// Runs fill once for an object read from several threads; done tells it has
// run. std::call_once makes a futex call for every object it sets up; here
// the lock is taken only the first time, and never waits on a system call
// unless two threads meet.
template <class Fill> void fillOnce(std::atomic<bool>& done, Fill fill)
{
    if (done.load(std::memory_order_acquire))
        return;
    static std::mutex s_fill;
    std::lock_guard<std::mutex> lock(s_fill);
    if (done.load(std::memory_order_relaxed))
        return;
    fill();
    done.store(true, std::memory_order_release);
}

} // namespace TelEngine
