#include <leakcheck/leak_check.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

sigset_t termSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

// A child the program starts gets SIGTERM back.
void unblockInChild()
{
    sigset_t set = termSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

void leak_check_on_sigterm()
{
    // Blocked here, the signal stays blocked in every thread started later,
    // so only the watcher below takes it, outside any signal handler.
    sigset_t set = termSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    pthread_atfork(nullptr, nullptr, unblockInChild);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        __lsan_do_leak_check();
        _exit(128 + SIGTERM);
    }).detach();
}

#else

void leak_check_on_sigterm() {}

#endif
