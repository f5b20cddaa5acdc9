// POSIX message queues with millisecond timeouts.
#include <errno.h>

#include "deadline.h"
#include <vbthreads/vbthreads.h>

extern "C" {

mqd_t mqOpen(const char* name, int oflag, mode_t mode, struct mq_attr* attr)
{
    return mq_open(name, oflag, mode, attr);
}

int mqSend(mqd_t mq, const char* msg, size_t len, uint32_t timeoutMs, unsigned priority)
{
    // Needs its own call: as a signed count VB_WAIT_FOREVER is -1, which wait_deadline would turn
    // into a moment already past.
    if (timeoutMs == VB_WAIT_FOREVER)
        return mq_send(mq, msg, len, priority);
    // For VB_WAIT_TRY the deadline is the present: a queue with room still takes the message, a
    // full one fails with ETIMEDOUT.
    const struct timespec deadline = wait_deadline(timeoutMs);
    return mq_timedsend(mq, msg, len, priority, &deadline);
}

ssize_t mqReceive(mqd_t mq, char* buf, size_t size, uint32_t timeoutMs, unsigned* priority)
{
    ssize_t n;
    if (timeoutMs == VB_WAIT_FOREVER) {
        n = mq_receive(mq, buf, size, priority);
    } else {
        const struct timespec deadline = wait_deadline(timeoutMs);
        n = mq_timedreceive(mq, buf, size, priority, &deadline);
    }
    // errno means something only after a failure, hence the test of n first. Other errors, such as
    // EMSGSIZE for a buffer below the queue's message size, stay -1.
    if (n < 0 && errno == ETIMEDOUT)
        return 0;
    return n;
}

int mqGetAttr(mqd_t mq, struct mq_attr* attr)
{
    return mq_getattr(mq, attr);
}

int mqSetAttr(mqd_t mq, const struct mq_attr* attr, struct mq_attr* oldAttr)
{
    return mq_setattr(mq, attr, oldAttr);
}

int mqUnlink(const char* name)
{
    return mq_unlink(name);
}

int mqClose(mqd_t mq)
{
    return mq_close(mq);
}

} // extern "C"
