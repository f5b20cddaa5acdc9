/*
 * Runs a caller's std::function on a new thread: a heap copy goes to run_body, which frees it when
 * the body returns, and stays with the spawner when the start fails.
 */
#include "sips_threads.h"

#include <vbthreads/vbthreads.h>

#include <memory>

namespace {

void* run_body(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

int sips_spawn_thread(int priority, size_t stack_size, std::function<void()> body)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const int rc = pthreadSpawn(nullptr, priority, stack_size, run_body, 1, owned.get());
    if (rc == 0)
        owned.release(); // the new thread owns it now
    return rc;
}

void sips_set_thread_name(const char* name)
{
    setPthreadName(name);
}
