// Mutual exclusion and its scoped lock.
#pragma once

#include <pthread.h>
#include <telengine/GenObject.h>

#include <atomic>

namespace TelEngine {

// A mutex, recursive or not, that can be waited for with a time limit.
// Each thread counts the Mutexes it holds, for Wakeup.
class Mutex {
public:
    explicit Mutex(bool recursive = false, const char* name = nullptr);
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    ~Mutex();

    // Waits up to maxwait microseconds (-1 without limit, 0 one try).
    bool lock(long maxwait = -1);
    void unlock();
    bool recursive() const { return m_recursive; }
    const char* name() const { return m_name; }

private:
    // 0 once locked within maxwait microseconds, else the error.
    int timedLock(long maxwait);
    // Delivers the wake-ups the calling thread held back.
    static void deliverWakeups();
    pthread_mutex_t m_mutex;
    bool m_recursive;
    const char* m_name;
};

// Holds a mutex for its scope; a null mutex or a failed wait holds nothing.
class Lock {
public:
    explicit Lock(Mutex& mutex, long maxwait = -1) : Lock(&mutex, maxwait) {}
    explicit Lock(Mutex* mutex, long maxwait = -1) : m_mutex((mutex && mutex->lock(maxwait)) ? mutex : nullptr) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() { drop(); }

    // The mutex held, or null.
    Mutex* locked() const { return m_mutex; }
    void drop()
    {
        if (m_mutex)
            m_mutex->unlock();
        m_mutex = nullptr;
    }

private:
    Mutex* m_mutex;
};

// A wake-up of another thread, held back while the requesting thread holds
// any Mutex: woken while the waker still holds a lock, that thread would at
// once block on it. The owner keeps the first reference; each thread the
// wake-up waits on keeps one more.
class Wakeup : public RefObject {
public:
    // Delivers now when the calling thread holds no Mutex, else right after
    // it releases its last one; more requests until then deliver once.
    void request();
    // Once it returns, deliver() is not running and is never called again.
    void disarm();

protected:
    virtual void deliver() = 0;

private:
    friend class Mutex;
    void run();
    // Counted without a lock: the thread taking the wakes requests some of
    // its own, and would wait on one for the wakers' deliveries.
    std::atomic<int> m_running{0};
    std::atomic<bool> m_armed{true};
};

} // namespace TelEngine
