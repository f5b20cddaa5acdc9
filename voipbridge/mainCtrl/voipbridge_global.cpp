/*
 * Holds the one process-wide record and the two mutexes around it. voipbridge_global_init must run
 * before the first config lock, since it creates that mutex; the login mutex is initialised
 * statically. The getter takes no lock, so callers lock around their use of the pointer.
 */
#include "voipbridge_global.h"

#include "vb_log.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <vbthreads/vbthreads.h>

#ifndef VOIPBRIDGE_REVISION
#define VOIPBRIDGE_REVISION "unknown"
#endif

namespace {

voipbridge_global g_global;
pthread_mutex_t g_config_mutex;
pthread_mutex_t g_login_busy_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr unsigned kForever = 0xFFFFFFFFu;

} // namespace

void voipbridge_global_init()
{
    pthreadMutexInit(&g_config_mutex);
    memset(&g_global, 0, sizeof g_global);
}

voipbridge_global* get_voipbridge_global()
{
    return &g_global;
}

void voipbridge_global_lock()
{
    pthreadMutexLock(&g_config_mutex, kForever);
}

void voipbridge_global_unlock()
{
    pthreadMutexUnlock(&g_config_mutex);
}

int login_busy_trylock()
{
    // A zero timeout makes this a try: a login already running yields an error number at once.
    return pthreadMutexLock(&g_login_busy_mutex, 0);
}

void login_busy_unlock()
{
    pthreadMutexUnlock(&g_login_busy_mutex);
}

void get_voipbridge_version(char* buffer)
{
    if (!buffer) {
        VB_LOG(DEBUG_INFO, "get_voipbridge_version: param err.\n");
        return;
    }
    snprintf(buffer, VOIPBRIDGE_VERSION_SIZE, "%d.%d.%d [%s-%s]\n%s", 1, 0, 0, __TIME__, __DATE__,
             "revision " VOIPBRIDGE_REVISION);
}

extern "C" size_t strlcpy(char* dst, const char* src, size_t size)
{
    size_t len = strlen(src);
    // With size 4, "abcdef" is stored as "abc" and 6 is returned, so a result of size or more
    // means truncation.
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}
