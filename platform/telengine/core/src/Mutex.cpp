#include <telengine/Mutex.h>

#include <cerrno>
#include <ctime>

namespace TelEngine {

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
    if (maxwait < 0)
        return !pthread_mutex_lock(&m_mutex);
    if (maxwait == 0)
        return !pthread_mutex_trylock(&m_mutex);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long ns = ts.tv_nsec + (long long)(maxwait % 1000000) * 1000;
    ts.tv_sec += maxwait / 1000000 + ns / 1000000000;
    ts.tv_nsec = (long)(ns % 1000000000);
    int err;
    while ((err = pthread_mutex_timedlock(&m_mutex, &ts)) == EINTR) {
    }
    return !err;
}

void Mutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

} // namespace TelEngine
