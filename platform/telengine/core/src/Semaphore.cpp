/*
 * Counting semaphore built on a mutex and a condition variable: lock() waits for a positive count
 * and takes one, unlock() gives one back up to the maximum and wakes one waiter.
 */
#include <telengine/Semaphore.h>

#include <chrono>

namespace TelEngine {

Semaphore::Semaphore(unsigned maxcount, const char* name, unsigned initialCount)
    : m_count(initialCount), m_max(maxcount ? maxcount : 1), m_name(name)
{
    if (m_count > m_max)
        m_count = m_max;
}

bool Semaphore::lock(long maxwait)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    auto ready = [this] { return m_count > 0; };
    // Negative waits without limit; zero only tests the count.
    if (maxwait < 0)
        m_cond.wait(guard, ready);
    else if (!m_cond.wait_for(guard, std::chrono::microseconds(maxwait), ready))
        return false;
    --m_count;
    return true;
}

void Semaphore::unlock()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_count >= m_max)
            return;
        ++m_count;
    }
    m_cond.notify_one();
}

} // namespace TelEngine
