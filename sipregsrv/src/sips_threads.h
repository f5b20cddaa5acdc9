// sipregsrv's worker threads, started through the thread wrappers.
#ifndef SIPREGSRV_SIPS_THREADS_H
#define SIPREGSRV_SIPS_THREADS_H

#include <cstddef>
#include <functional>

// Stack of the threads that query SQLite and build SIP requests: the
// parser's recursion alone passes 16 KB under the address sanitizer.
enum {
    SIPS_WORKER_STACK = 128 * 1024
};

// Starts a detached thread that runs `body`; 0 or an error number.
int sips_spawn_thread(int priority, size_t stack_size, std::function<void()> body);
void sips_set_thread_name(const char* name);

#endif
