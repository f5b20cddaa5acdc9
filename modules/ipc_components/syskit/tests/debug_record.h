// A debug settings record as the main application builds it.
#ifndef SYSKIT_TEST_DEBUG_RECORD_H
#define SYSKIT_TEST_DEBUG_RECORD_H

#include <arpa/inet.h>
#include <string.h>

#include "syskit/dev_debug.h"

inline DEBUG_PARA_RECV make_record(const char* name, uint8_t flags, uint32_t level = 0, uint32_t content = 0)
{
    DEBUG_PARA_RECV r;
    memset(&r, 0, sizeof r);
    r.level = htonl(level);
    r.content = htonl(content);
    memcpy(r.name, name, strnlen(name, sizeof r.name));
    r.flags = flags;
    return r;
}

#endif
