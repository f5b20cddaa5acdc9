// Mutual exclusion and its scoped lock.
#pragma once

#include <pthread.h>
#include <telengine/GenObject.h>

namespace TelEngine {

// A mutex, recursive or not, that can be waited for with a time limit.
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

} // namespace TelEngine
