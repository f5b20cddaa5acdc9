// System V shared memory: keys from paths, create, attach, detach, remove.
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "syskit/dev_debug.h"
#include "syskit/shm_common.h"

namespace {

void* const SHMAT_FAILED = reinterpret_cast<void*>(-1);

// shmget with the given flags, then attach at an address of the system's choice.
int get_and_attach(key_t key, INT32 size, int flags, void** shm_addr, INT32* shm_id, const char* attachFailure)
{
    if (!shm_id) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "invalid shm id\n");
        return -1;
    }
    if (!shm_addr) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "invalid shm addr\n");
        return -1;
    }
    *shm_id = shmget(key, static_cast<size_t>(size), flags);
    if (*shm_id < 0) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "get share mem id failed\n");
        return -1;
    }
    *shm_addr = shmat(*shm_id, nullptr, 0);
    if (*shm_addr == SHMAT_FAILED) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "%s", attachFailure);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

key_t generate_key_id(const char* path_name, INT32 proj_id)
{
    if (!path_name || proj_id <= 0) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "invalid input param\n");
        return -1;
    }
    const key_t key = ftok(path_name, proj_id);
    DEV_DEBUG(DEBUG_INFO, MOD_OTHER, "pathname is %s,key is %d\n", path_name, static_cast<int>(key));
    if (key == -1) {
        perror("ftok");
        return -1;
    }
    return key;
}

int create_new_shm_addr(key_t key, INT32 size, void** shm_addr, INT32* shm_id)
{
    return get_and_attach(key, size, IPC_CREAT | IPC_EXCL | 0666, shm_addr, shm_id, "create share mem addr failed\n");
}

int connect_shm_addr(key_t key, INT32 size, void** shm_addr, INT32* shm_id)
{
    // The segment belongs to its creator: a missing one is an error, never made here.
    return get_and_attach(key, size, 0, shm_addr, shm_id, "connect share mem addr failed\n");
}

int disconnect_shm_addr(const void* shm_addr)
{
    if (!shm_addr) {
        DEV_DEBUG(RT_ERROR, MOD_OTHER, "invalid shm addr\n");
        return -1;
    }
    return shmdt(shm_addr);
}

int destroy_shm(INT32 shmid)
{
    if (shmctl(shmid, IPC_RMID, nullptr) < 0) {
        perror("shmctl");
        return -1;
    }
    return 0;
}

} // extern "C"
