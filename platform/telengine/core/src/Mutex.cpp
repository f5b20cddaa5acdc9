#include <telengine/Mutex.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

namespace TelEngine {

namespace {

// More distinct wake-ups than this held back by one thread are delivered at once.
constexpr int kMaxHeldWakeups = 8;

// The Mutexes a thread holds (each level of a recursive one), and the
// wake-ups (referenced) it holds back until it holds none.
struct HeldLocks {
    unsigned depth = 0;
    int waiting = 0;
    Wakeup* wakeups[kMaxHeldWakeups] = {};
};

thread_local HeldLocks t_held;

} // namespace

Mutex::Mutex(bool recursive, const char* name) : m_recursive(recursive), m_name(name)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

bool Mutex::lock(long maxwait)
{
    int err;
    if (maxwait < 0)
        err = pthread_mutex_lock(&m_mutex);
    else if (maxwait == 0)
        err = pthread_mutex_trylock(&m_mutex);
    else
        err = timedLock(maxwait);
    if (!err)
        ++t_held.depth;
    return !err;
}

int Mutex::timedLock(long maxwait)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long ns = ts.tv_nsec + (long long)(maxwait % 1000000) * 1000;
    ts.tv_sec += maxwait / 1000000 + ns / 1000000000;
    ts.tv_nsec = (long)(ns % 1000000000);
    int err;
    while ((err = pthread_mutex_timedlock(&m_mutex, &ts)) == EINTR) {
    }
    return err;
}

void Mutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
    HeldLocks& held = t_held;
    if (held.depth && --held.depth == 0 && held.waiting)
        deliverWakeups();
}

void Mutex::deliverWakeups()
{
    // Taken off first: a Mutex that deliver() locks finds none waiting.
    HeldLocks& held = t_held;
    Wakeup* due[kMaxHeldWakeups];
    const int count = held.waiting;
    std::copy(held.wakeups, held.wakeups + count, due);
    held.waiting = 0;
    for (int i = 0; i < count; ++i) {
        due[i]->run();
        due[i]->deref();
    }
}

void Wakeup::request()
{
    HeldLocks& held = t_held;
    if (!held.depth || held.waiting == kMaxHeldWakeups) {
        run();
        return;
    }
    if (std::find(held.wakeups, held.wakeups + held.waiting, this) != held.wakeups + held.waiting)
        return;
    if (ref())
        held.wakeups[held.waiting++] = this;
}

void Wakeup::disarm()
{
    // A delivery that saw it armed has been counted before it looked.
    m_armed = false;
    while (m_running)
        std::this_thread::yield();
}

void Wakeup::run()
{
    ++m_running;
    if (m_armed)
        deliver();
    --m_running;
}

} // namespace TelEngine
