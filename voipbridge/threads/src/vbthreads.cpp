// Threads, mutexes and semaphores with millisecond timeouts.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <algorithm>

#include "deadline.h"
#include "thread_registry.h"
#include <vbthreads/vbthreads.h>

namespace {

// Handed to the new thread by address, so it must outlive pthreadSpawn; the entry must not write
// to it.
const char kDefaultArg[] = "ipcamare";
constexpr long kNanosPerSecond = 1000000000L;

// Lives on the heap because the spawning function may return, and its word array vanish, before
// the new thread reads it.
struct StartBlock {
    PTHREAD_FUNC_ARGS entry;
    intptr_t words[VB_THREAD_MAX_ARGS];
};

void* start_with_words(void* arg)
{
    // Copied and freed before the entry runs: an entry that ends by pthread_exit or a cancel never
    // comes back here, and the block would leak.
    const StartBlock block = *static_cast<StartBlock*>(arg);
    free(arg);
    const intptr_t* w = block.words;
    return block.entry(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
}

// Creates the thread; with a start block the new thread takes it over.
int create_thread(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC entry, void* arg)
{
    pthread_attr_t attr;
    int err = pthreadAttrSetup(&attr, priority, stackSize);
    // Nothing to destroy on this path: pthreadAttrSetup has already cleaned up after its own
    // failure.
    if (err != 0)
        return err;
    err = registry_create(ptid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return err;
}

int spawn_with_block(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC_ARGS entry, const intptr_t* words,
                     unsigned count)
{
    // calloc supplies the zeros for words not given: with a count of 3, the entry gets 0 for its
    // fourth to tenth arguments.
    StartBlock* block = static_cast<StartBlock*>(calloc(1, sizeof(StartBlock)));
    if (!block)
        return ENOMEM;
    block->entry = entry;
    std::copy(words, words + count, block->words);
    const int err = create_thread(ptid, priority, stackSize, start_with_words, block);
    // An error means no thread started, so the block is still owned here. After success only the
    // new thread may touch it.
    if (err != 0)
        free(block);
    return err;
}

} // namespace

struct timespec wait_deadline(uint32_t timeoutMs)
{
    struct timespec base;
    const time_t seconds = time(nullptr);
    // A real-time clock well ahead of time() is not trusted.
    if (clock_gettime(CLOCK_REALTIME, &base) != 0 || base.tv_sec > seconds + 31) {
        // Falls back to the next whole second, since time() drops the fraction and the wait would
        // otherwise come out short. With time() at 1000, a clock reading 1032 is rejected and 1001
        // is used, while 1031 is accepted.
        base.tv_sec = seconds + 1;
        base.tv_nsec = 0;
    }
    // Widened to 64 bits before multiplying, as 3000 ms in nanoseconds already exceeds 32 bits.
    // The cast to int32_t makes counts from 0x80000000 up negative.
    const int64_t nanos =
        static_cast<int64_t>(base.tv_nsec) + static_cast<int64_t>(static_cast<int32_t>(timeoutMs)) * 1000000;
    // 1500 ms from a base fraction of 600000000 gives 2100000000: two seconds are carried and
    // 100000000 remains.
    int64_t sec = base.tv_sec + nanos / kNanosPerSecond;
    int64_t nsec = nanos % kNanosPerSecond;
    // Division rounds toward zero, so a negative count leaves a negative remainder, which the
    // timed waits would reject with EINVAL. A total of -1500000 becomes 998500000 in the second
    // before.
    if (nsec < 0) {
        nsec += kNanosPerSecond;
        --sec;
    }
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(sec);
    deadline.tv_nsec = static_cast<long>(nsec);
    return deadline;
}

extern "C" {

int pthreadAttrSetup(pthread_attr_t* attr, int priority, size_t stackSize)
{
    int err = pthread_attr_init(attr);
    if (err != 0)
        return err;
    struct sched_param param;
    memset(&param, 0, sizeof param);
    // Linux gives SCHED_RR the range 1 to 99, so 0 becomes 1 and 150 becomes 99.
    param.sched_priority = std::clamp(priority, sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
    // The policy is set before the priority because glibc checks a priority against the policy
    // already in the attributes. The chain stops at the first failure, leaving its code in err.
    if ((err = pthread_attr_setschedpolicy(attr, SCHED_RR)) != 0 ||
        (err = pthread_attr_setschedparam(attr, &param)) != 0 ||
        (err = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED)) != 0 ||
        (err = pthread_attr_setstacksize(attr, std::max<size_t>(stackSize, VB_THREAD_MIN_STACK))) != 0) {
        pthread_attr_destroy(attr);
        return err;
    }
    return 0;
}

int pthreadSpawn(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC entry, unsigned argCount, ...)
{
    if (argCount > VB_THREAD_MAX_ARGS || !entry)
        return EINVAL;
    // The default text fills the first word and zeros the rest; a first argument, if given,
    // overwrites it.
    intptr_t words[VB_THREAD_MAX_ARGS] = {reinterpret_cast<intptr_t>(kDefaultArg)};
    va_list ap;
    va_start(ap, argCount);
    // Reads full intptr_t words, so a C caller must cast a plain int argument itself; the C++
    // template in the header does it for its callers.
    for (unsigned i = 0; i < argCount; ++i)
        words[i] = va_arg(ap, intptr_t);
    va_end(ap);
    // None or one word fits the thread's own argument, so no heap block is needed.
    if (argCount <= 1)
        return create_thread(ptid, priority, stackSize, entry, reinterpret_cast<void*>(words[0]));
    // An entry given more than one word was declared with all ten (see PTHREAD_FUNC_ARGS).
    return spawn_with_block(ptid, priority, stackSize,
                            reinterpret_cast<PTHREAD_FUNC_ARGS>(reinterpret_cast<void (*)(void)>(entry)), words,
                            argCount);
}

int pthreadSpawnArgs(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC_ARGS entry, intptr_t a1, intptr_t a2,
                     intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                     intptr_t a10)
{
    if (!entry)
        return EINVAL;
    const intptr_t words[VB_THREAD_MAX_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return spawn_with_block(ptid, priority, stackSize, entry, words, VB_THREAD_MAX_ARGS);
}

int setPthreadName(const char* name)
{
    return name ? prctl(PR_SET_NAME, name, 0, 0, 0) : 0;
}

pthread_t pthreadSelf(void)
{
    return pthread_self();
}

int pthreadMutexInit(pthread_mutex_t* mutex)
{
    return pthread_mutex_init(mutex, nullptr);
}

int pthreadMutexLock(pthread_mutex_t* mutex, uint32_t timeoutMs)
{
    // Try and forever must be handled before wait_deadline, which would read VB_WAIT_FOREVER as -1
    // ms and give an expired deadline.
    if (timeoutMs == VB_WAIT_TRY)
        return pthread_mutex_trylock(mutex);
    if (timeoutMs == VB_WAIT_FOREVER)
        return pthread_mutex_lock(mutex);
    const struct timespec deadline = wait_deadline(timeoutMs);
    return pthread_mutex_timedlock(mutex, &deadline);
}

int pthreadMutexUnlock(pthread_mutex_t* mutex)
{
    return pthread_mutex_unlock(mutex);
}

int pthreadMutexDestroy(pthread_mutex_t* mutex)
{
    return pthread_mutex_destroy(mutex);
}

int semInit(sem_t* sem, unsigned value)
{
    // The 0 keeps the semaphore private to the threads of this process.
    return sem_init(sem, 0, value);
}

sem_t* semOpen(const char* name, int oflag, ...)
{
    // Without O_CREAT the caller passes no mode or value, and reading them would be undefined.
    if (!(oflag & O_CREAT))
        return sem_open(name, oflag);
    va_list ap;
    va_start(ap, oflag);
    // Mode comes first and then the value, in sem_open's order; both are read as unsigned.
    const mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    const unsigned value = va_arg(ap, unsigned);
    va_end(ap);
    return sem_open(name, oflag, mode, value);
}

int semPost(sem_t* sem)
{
    return sem_post(sem);
}

int semWait(sem_t* sem, uint32_t timeoutMs)
{
    if (timeoutMs == VB_WAIT_TRY)
        return sem_trywait(sem);
    if (timeoutMs == VB_WAIT_FOREVER)
        return sem_wait(sem);
    // An expired deadline matters only if the wait would block: a semaphore above zero is still
    // taken.
    const struct timespec deadline = wait_deadline(timeoutMs);
    return sem_timedwait(sem, &deadline);
}

int semUnlink(const char* name)
{
    return sem_unlink(name);
}

int semClose(sem_t* sem)
{
    return sem_close(sem);
}

int semDestroy(sem_t* sem)
{
    return sem_destroy(sem);
}

} // extern "C"
