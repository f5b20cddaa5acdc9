#ifndef VBTHREADS_H
#define VBTHREADS_H

/* Thread and synchronisation wrappers of the device processes. Every wait takes a
 * timeout in milliseconds: VB_WAIT_TRY (0) tries once, VB_WAIT_FOREVER (0xFFFFFFFF)
 * waits without limit, any other value is a deadline that far ahead on the real-time
 * clock (taken as a signed 32-bit count, so values from 0x80000000 up expire at once). */

#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VB_WAIT_TRY 0u
#define VB_WAIT_FOREVER 0xFFFFFFFFu
#define VB_THREAD_MAX_ARGS 10
/* Sanitizer builds make every frame several times larger: a thread that fits
 * 16 KB on the device overflows it there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VB_THREAD_MIN_STACK 131072
#else
#define VB_THREAD_MIN_STACK 16384
#endif

/* Entry of a thread started with no argument or one. */
typedef void* (*PTHREAD_FUNC)(void*);
/* Entry of a thread started with two to ten arguments: it gets all ten words, those
 * not given being 0. Pass it to pthreadSpawn through PTHREAD_ARGS_ENTRY. */
typedef void* (*PTHREAD_FUNC_ARGS)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                   intptr_t, intptr_t);

/* A PTHREAD_FUNC_ARGS entry as pthreadSpawn takes it. */
#define PTHREAD_ARGS_ENTRY(fn) ((PTHREAD_FUNC)(void (*)(void))(fn))

/* Starts a detached thread (round-robin attributes, priority clamped to that policy's
 * range, stack at least VB_THREAD_MIN_STACK). argCount words of type intptr_t follow.
 * With no argument the entry gets the text "ipcamare". 0, or an error number: EINVAL
 * for more than ten arguments or a null entry, ENOMEM, or what thread creation gave.
 * The thread id goes to *ptid when ptid is not null. */
int pthreadSpawn(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC entry, unsigned argCount, ...);

/* As pthreadSpawn with exactly ten arguments. */
int pthreadSpawnArgs(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC_ARGS entry, intptr_t a1, intptr_t a2,
                     intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                     intptr_t a10);

/* Detached, SCHED_RR, clamped priority, minimum stack; the attributes are destroyed on error. */
int pthreadAttrSetup(pthread_attr_t* attr, int priority, size_t stackSize);

/* Threads started by pthreadSpawn or pthreadSpawnArgs, while they run (any other
 * thread but the caller counts as ended):
 * pthreadIsAlive: 0 for a running thread, else -1.
 * pthreadSuspend: stops that one thread until pthreadResume, the others running
 * on; prints whether the thread exists; 0, or -1 when it has ended or cannot be
 * signalled. A suspended thread is cancelled only once it is resumed.
 * pthreadResume: 0, or -1 when the thread has ended.
 * pthreadCancel: pthread_cancel's result; ESRCH when the thread has ended. */
int pthreadIsAlive(pthread_t thread);
int pthreadSuspend(pthread_t thread);
int pthreadResume(pthread_t thread);
int pthreadCancel(pthread_t thread);

/* Runs entry with the ten words on the calling thread, with pthreadCancelHandler
 * installed for SIGUSR2 (SIGUSR1 blocked while it runs): a SIGUSR2 to this thread
 * prints " kill by cancel!" and ends it. 0 once entry returns; EINVAL without an
 * entry. */
int pthreadCancelableEntry(PTHREAD_FUNC_ARGS entry, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                           intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10);
/* Cancels the calling thread when it runs in pthreadCancelableEntry: it ends at
 * its next cancellation point. On any other thread the signal is ignored. */
void pthreadCancelHandler(int sig);

/* Names the calling thread (at most 15 characters count); 0 for a null name. */
int setPthreadName(const char* name);
pthread_t pthreadSelf(void);

/* Mutexes: 0, EBUSY (a try found it held), ETIMEDOUT, or another error number. */
int pthreadMutexInit(pthread_mutex_t* mutex);
int pthreadMutexLock(pthread_mutex_t* mutex, uint32_t timeoutMs);
int pthreadMutexUnlock(pthread_mutex_t* mutex);
int pthreadMutexDestroy(pthread_mutex_t* mutex);

/* POSIX message queues; results as the system's (-1 with errno on failure). */
mqd_t mqOpen(const char* name, int oflag, mode_t mode, struct mq_attr* attr);
int mqSend(mqd_t mq, const char* msg, size_t len, uint32_t timeoutMs, unsigned priority);
/* The message length, 0 when the deadline passed (errno ETIMEDOUT), -1 on any
 * other failure. */
ssize_t mqReceive(mqd_t mq, char* buf, size_t size, uint32_t timeoutMs, unsigned* priority);
int mqGetAttr(mqd_t mq, struct mq_attr* attr);
int mqSetAttr(mqd_t mq, const struct mq_attr* attr, struct mq_attr* oldAttr);
int mqUnlink(const char* name);
int mqClose(mqd_t mq);

/* Semaphores: 0, or -1 with errno. */
int semInit(sem_t* sem, unsigned value);
sem_t* semOpen(const char* name, int oflag, ...);
int semPost(sem_t* sem);
int semWait(sem_t* sem, uint32_t timeoutMs);
int semUnlink(const char* name);
int semClose(sem_t* sem);
int semDestroy(sem_t* sem);

#ifdef __cplusplus
}

/* C++ callers may pass any integer or pointer as an argument word: each is widened
 * to intptr_t before it reaches the variadic call. */
template <typename... Words>
inline int pthreadSpawn(pthread_t* ptid, int priority, size_t stackSize, PTHREAD_FUNC entry, unsigned argCount,
                        Words... words)
{
    int (*const spawn)(pthread_t*, int, size_t, PTHREAD_FUNC, unsigned, ...) = pthreadSpawn;
    return spawn(ptid, priority, stackSize, entry, argCount, (intptr_t)words...);
}
#endif

#endif
