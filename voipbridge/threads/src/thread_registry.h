// The threads the wrappers started, known from their start to their end.
#ifndef VBTHREADS_THREAD_REGISTRY_H
#define VBTHREADS_THREAD_REGISTRY_H

#include <pthread.h>

// pthread_create for a thread the registry tracks: until body returns or the
// thread exits, the suspend, resume, cancel and alive calls may signal it.
int registry_create(pthread_t* ptid, const pthread_attr_t* attr, void* (*body)(void*), void* arg);

#endif
