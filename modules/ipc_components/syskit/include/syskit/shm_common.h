#ifndef SYSKIT_SHM_COMMON_H
#define SYSKIT_SHM_COMMON_H

/* System V shared-memory helpers. */

#include <sys/ipc.h>
#include <sys/types.h>

#include "syskit_types.h"

SYSKIT_EXTERN_C_BEGIN

/* ftok of the path and proj_id (> 0); the key, or -1. */
SYSKIT_API key_t generate_key_id(const char* path_name, INT32 proj_id);

/* Creates a new segment (fails when the key has one) and attaches it. 0, or -1. */
SYSKIT_API int create_new_shm_addr(key_t key, INT32 size, void** shm_addr, INT32* shm_id);

/* Attaches the existing segment of the key; fails when there is none. 0, or -1. */
SYSKIT_API int connect_shm_addr(key_t key, INT32 size, void** shm_addr, INT32* shm_id);

/* Detaches; the result of shmdt, or -1 for a null address. */
SYSKIT_API int disconnect_shm_addr(const void* shm_addr);

/* Removes the segment; 0, or -1. */
SYSKIT_API int destroy_shm(INT32 shmid);

SYSKIT_EXTERN_C_END

#endif
