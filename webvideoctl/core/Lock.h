// The plug-in's one lock type: a recursive critical section held by every
// drawing object and list that the streaming library's threads may touch.
#pragma once

#include <windows.h>

class CLock {
public:
    CLock() { InitializeCriticalSection(&m_section); }
    virtual ~CLock() { DeleteCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    int Lock()
    {
        EnterCriticalSection(&m_section);
        return 0;
    }
    // 0 when entered, -1 when another thread holds the lock.
    int TryLock() { return TryEnterCriticalSection(&m_section) ? 0 : -1; }
    int Unlock()
    {
        LeaveCriticalSection(&m_section);
        return 0;
    }

private:
    CRITICAL_SECTION m_section;
};

// Holds a CLock for one scope.
class CAutoLock {
public:
    explicit CAutoLock(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CAutoLock() { m_lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock& m_lock;
};
