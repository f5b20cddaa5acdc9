// Counting semaphore.
#pragma once

#include <condition_variable>
#include <mutex>
#include <telengine/GenObject.h>

namespace TelEngine {

// A semaphore whose count never exceeds maxcount.
class Semaphore {
public:
    explicit Semaphore(unsigned maxcount = 1, const char* name = nullptr, unsigned initialCount = 1);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes one count, waiting up to maxwait microseconds (-1 without limit, 0 one try).
    bool lock(long maxwait = -1);
    // Gives one count back (up to maxcount).
    void unlock();
    const char* name() const { return m_name; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    unsigned m_count;
    unsigned m_max;
    const char* m_name;
};

} // namespace TelEngine
