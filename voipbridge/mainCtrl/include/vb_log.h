// voipbridge's own log lines, in the base library's debug log under the
// VOIPBRIDGE module.
#ifndef VOIPBRIDGE_VB_LOG_H
#define VOIPBRIDGE_VB_LOG_H

#include <syskit/dev_debug.h>

#define VB_LOG(level, ...) DEV_DEBUG((level), MOD_VOIPBRIDGE, __VA_ARGS__)

#endif
