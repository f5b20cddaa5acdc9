/*
 * Runs a Thread object on a detached pthread that owns it: ThreadPrivate::start() calls run(),
 * then cleanup(), then deletes the object, so the creator must not rely on the pointer after a
 * successful startup(). After a failed one the object still belongs to the caller. Cancelling is
 * cooperative: cancel() sets a flag, and check() on the thread itself sees it and may throw
 * ThreadExit to unwind out of run().
 */
#include <telengine/Thread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace TelEngine {

namespace {
// Thrown by Thread::check() to leave run() of a cancelled thread.
struct ThreadExit {};

std::atomic<int> s_count(0);
} // namespace

class ThreadPrivate {
public:
    explicit ThreadPrivate(Thread* thread) : m_thread(thread) {}
    static void* start(void* arg);

    Thread* m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_error{false};
    pthread_t m_id{};
    static thread_local ThreadPrivate* s_current;
};

thread_local ThreadPrivate* ThreadPrivate::s_current = nullptr;

void* ThreadPrivate::start(void* arg)
{
    ThreadPrivate* p = static_cast<ThreadPrivate*>(arg);
    s_current = p;
    Thread* t = p->m_thread;
    // Linux limits a thread name to 15 characters and a NUL; longer names are cut, as
    // pthread_setname_np() would refuse them.
    char name[16];
    strncpy(name, t->name() ? t->name() : "", sizeof(name) - 1);
    name[sizeof(name) - 1] = 0;
    if (name[0])
        pthread_setname_np(pthread_self(), name);
    try {
        t->run();
    } catch (const ThreadExit&) {
    }
    // The cancelled flag stays set, so a check() in cleanup() may throw again and needs its own
    // catch.
    try {
        t->cleanup();
    } catch (const ThreadExit&) {
    }
    // The destructor frees p as well, so everything that uses p comes before the delete.
    p->m_running = false;
    s_current = nullptr;
    --s_count;
    delete t;
    return nullptr;
}

Thread::Thread(const char* name, Priority prio)
    : m_private(new ThreadPrivate(this)), m_name(name ? strdup(name) : nullptr), m_priority(prio)
{}

Thread::~Thread()
{
    if (ThreadPrivate::s_current == m_private)
        ThreadPrivate::s_current = nullptr;
    delete m_private;
    free(const_cast<char*>(m_name));
}

bool Thread::startup()
{
    bool expected = false;
    // The exchange lets one call through, so a second startup() returns false without making
    // another thread.
    if (!m_private->m_started.compare_exchange_strong(expected, true))
        return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Set before the thread exists, which may finish and delete this object before startup()
    // returns; the error branch undoes both.
    m_private->m_running = true;
    ++s_count;
    int err = pthread_create(&m_private->m_id, &attr, ThreadPrivate::start, m_private);
    pthread_attr_destroy(&attr);
    if (err) {
        --s_count;
        m_private->m_running = false;
        m_private->m_error = true;
        return false;
    }
    return true;
}

bool Thread::running() const
{
    return m_private->m_running;
}

bool Thread::error() const
{
    return m_private->m_error;
}

void Thread::cancel()
{
    m_private->m_cancelled = true;
}

bool Thread::isCurrent() const
{
    return ThreadPrivate::s_current == m_private;
}

Thread* Thread::current()
{
    return ThreadPrivate::s_current ? ThreadPrivate::s_current->m_thread : nullptr;
}

const char* Thread::currentName()
{
    Thread* t = current();
    return t ? t->name() : nullptr;
}

bool Thread::check(bool exitNow)
{
    ThreadPrivate* p = ThreadPrivate::s_current;
    if (!p || !p->m_cancelled)
        return false;
    if (exitNow)
        throw ThreadExit();
    return true;
}

void Thread::sleep(unsigned sec)
{
    usleep((unsigned long)sec * 1000000UL);
}

void Thread::msleep(unsigned long msec)
{
    usleep(msec * 1000UL);
}

void Thread::usleep(unsigned long usec)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(usec / 1000000UL);
    ts.tv_nsec = (long)(usec % 1000000UL) * 1000L;
    // A signal ends nanosleep() early with the time left written to ts, so the loop sleeps on for
    // the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void Thread::idle(bool exitCheck)
{
    msleep(idleMsec());
    if (exitCheck)
        check();
}

unsigned long Thread::idleMsec()
{
    return 5;
}

unsigned long Thread::idleUsec()
{
    return idleMsec() * 1000UL;
}

int Thread::count()
{
    return s_count;
}

} // namespace TelEngine
