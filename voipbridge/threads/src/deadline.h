// Absolute real-time deadline of a wait of timeoutMs milliseconds.
#ifndef VBTHREADS_DEADLINE_H
#define VBTHREADS_DEADLINE_H

#include <stdint.h>
#include <time.h>

struct timespec wait_deadline(uint32_t timeoutMs);

#endif
