// Suspending, resuming, probing and cancelling the threads the wrappers
// started. Only a thread in the registry is ever signalled: it leaves the
// registry, under the registry's lock, before it ends, so no call reaches a
// thread id that may already belong to nobody. A suspended thread waits in a
// signal handler of its own; the rest of the process runs on.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "thread_registry.h"
#include <vbthreads/vbthreads.h>

namespace {

struct ThreadControl {
    pthread_t id{};
    std::atomic<bool> suspendWanted{false};
    // Raised by the thread each time it enters its suspended wait.
    std::atomic<unsigned> stops{0};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "the signal handler touches these");

std::mutex g_registryMutex;
// Never destroyed: detached threads may still leave it while the process exits.
std::vector<std::shared_ptr<ThreadControl>>& g_registry = *new std::vector<std::shared_ptr<ThreadControl>>;
// Initial-exec: a signal handler must not be the first to touch the variable.
__thread ThreadControl* t_control __attribute__((tls_model("initial-exec"))) = nullptr;
__thread bool t_cancelable __attribute__((tls_model("initial-exec"))) = false;

// A suspend that the thread has not taken within this time stays pending:
// the thread stops when it next unblocks the signal.
constexpr auto kStopWait = std::chrono::seconds(1);

int suspend_signal()
{
    return SIGRTMIN + 2;
}

int resume_signal()
{
    return SIGRTMIN + 3;
}

std::shared_ptr<ThreadControl> find_locked(pthread_t thread)
{
    for (const auto& c : g_registry)
        if (pthread_equal(c->id, thread))
            return c;
    return nullptr;
}

void on_suspend(int)
{
    ThreadControl* c = t_control;
    if (!c)
        return;
    const int savedErrno = errno;
    // A cancel that comes meanwhile acts once the thread runs again, at its
    // next cancellation point, never inside this handler: the type stays
    // deferred (a cancellable call the signal interrupted sets its own type
    // again when it returns).
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    c->stops.fetch_add(1);
    sigset_t onlyResume;
    sigfillset(&onlyResume);
    sigdelset(&onlyResume, resume_signal());
    // The resume signal is blocked while this handler runs (its sa_mask), so
    // one sent between the test and the wait is kept for sigsuspend.
    while (c->suspendWanted.load())
        sigsuspend(&onlyResume);
    pthread_setcancelstate(cancelState, nullptr);
    errno = savedErrno;
}

void on_resume(int) {}

void install_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa = {};
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_resume;
        sigaction(resume_signal(), &sa, nullptr);
        sigaddset(&sa.sa_mask, resume_signal());
        sa.sa_handler = on_suspend;
        sigaction(suspend_signal(), &sa, nullptr);
    });
}

struct Launch {
    void* (*body)(void*);
    void* arg;
    std::shared_ptr<ThreadControl> control;
};

// Registered from its first step to its last; also when it ends by
// pthread_exit or a cancel, which unwind through here.
class Registration {
public:
    explicit Registration(std::shared_ptr<ThreadControl> control) : m_control(std::move(control))
    {
        // The creator holds the lock until the thread is in the registry.
        std::lock_guard<std::mutex> lock(g_registryMutex);
        t_control = m_control.get();
        sigset_t ours;
        sigemptyset(&ours);
        sigaddset(&ours, suspend_signal());
        sigaddset(&ours, resume_signal());
        pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
    }
    ~Registration()
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), m_control), g_registry.end());
        t_control = nullptr;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::shared_ptr<ThreadControl> m_control;
};

void* registered_start(void* arg)
{
    Launch* launch = static_cast<Launch*>(arg);
    void* (*body)(void*) = launch->body;
    void* bodyArg = launch->arg;
    Registration registration(std::move(launch->control));
    delete launch;
    return body(bodyArg);
}

} // namespace

int registry_create(pthread_t* ptid, const pthread_attr_t* attr, void* (*body)(void*), void* arg)
{
    Launch* launch = new (std::nothrow) Launch{body, arg, nullptr};
    if (launch)
        launch->control = std::shared_ptr<ThreadControl>(new (std::nothrow) ThreadControl);
    if (!launch || !launch->control) {
        delete launch;
        return ENOMEM;
    }
    std::shared_ptr<ThreadControl> control = launch->control;
    install_handlers();
    // The thread starts with both signals blocked and unblocks them once it
    // is registered, so none reaches it before it can take it.
    sigset_t ours, callers;
    sigemptyset(&ours);
    sigaddset(&ours, suspend_signal());
    sigaddset(&ours, resume_signal());
    std::lock_guard<std::mutex> lock(g_registryMutex);
    pthread_sigmask(SIG_BLOCK, &ours, &callers);
    pthread_t id;
    const int err = pthread_create(&id, attr, registered_start, launch);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (err != 0) {
        delete launch;
        return err;
    }
    control->id = id;
    g_registry.push_back(control);
    if (ptid)
        *ptid = id;
    return 0;
}

extern "C" {

int pthreadIsAlive(pthread_t thread)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!find_locked(thread) && !pthread_equal(thread, pthread_self()))
        return -1;
    return pthread_kill(thread, 0) == 0 ? 0 : -1;
}

int pthreadSuspend(pthread_t thread)
{
    std::shared_ptr<ThreadControl> c;
    unsigned stopsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        c = find_locked(thread);
        if (!c) {
            puts("the specified thread did not exists or already quit");
            return -1;
        }
        puts("the specified thread is alive");
        if (c->suspendWanted.exchange(true))
            return 0;
        stopsBefore = c->stops.load();
        // The calling thread stops inside pthread_kill: the lock is left first.
        if (!pthread_equal(thread, pthread_self())) {
            const int err = pthread_kill(thread, suspend_signal());
            if (err != 0) {
                c->suspendWanted = false;
                if (err == EINVAL)
                    puts("signal is invalid");
                return -1;
            }
        }
    }
    if (pthread_equal(thread, pthread_self()))
        return pthread_kill(thread, suspend_signal()) == 0 ? 0 : -1;
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (c->stops.load() == stopsBefore && c->suspendWanted.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}

int pthreadResume(pthread_t thread)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    std::shared_ptr<ThreadControl> c = find_locked(thread);
    if (!c)
        return -1;
    if (!c->suspendWanted.exchange(false))
        return 0;
    return pthread_kill(thread, resume_signal()) == 0 ? 0 : -1;
}

int pthreadCancel(pthread_t thread)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return find_locked(thread) ? pthread_cancel(thread) : ESRCH;
}

int pthreadCancelableEntry(PTHREAD_FUNC_ARGS entry, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                           intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10)
{
    if (!entry)
        return EINVAL;
    struct sigaction sa = {};
    sa.sa_handler = pthreadCancelHandler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR1);
    sigaction(SIGUSR2, &sa, nullptr);
    t_cancelable = true;
    entry(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    t_cancelable = false;
    return 0;
}

void pthreadCancelHandler(int sig)
{
    (void)sig;
    // The handler is the process's: a SIGUSR2 that lands on any other
    // thread ends nothing.
    if (!t_cancelable)
        return;
    static const char text[] = " kill by cancel!\n";
    ssize_t written = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)written;
    // The thread ends at its next cancellation point, outside the handler:
    // ending it here would run its clean-up in signal context, wherever the
    // signal interrupted it (inside malloc, holding a lock).
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    pthread_cancel(pthread_self());
}

} // extern "C"
