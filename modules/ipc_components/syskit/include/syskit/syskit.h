#ifndef SYSKIT_SYSKIT_H
#define SYSKIT_SYSKIT_H

#include "dev_debug.h"
#include "lstLib.h"
#include "redirection.h"
#include "shm_common.h"

#endif
