// Debug log of sipregsrv's own units.
#ifndef SIPREGSRV_SIPS_LOG_H
#define SIPREGSRV_SIPS_LOG_H

#include <syskit/dev_debug.h>

#define SIPS_LOG(level, module, ...) DEV_DEBUG((level), (module), __VA_ARGS__)

#endif
