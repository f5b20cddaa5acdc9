// voipbridge's process-global record: what the configuration reply and the
// last login request gave, guarded by the config mutex; and the login-busy
// mutex that a running login holds.
#ifndef VOIPBRIDGE_GLOBAL_H
#define VOIPBRIDGE_GLOBAL_H

#include "voip_records.h"

#include <cstddef>
#include <cstdint>

// Where and how large the DSP shared memory is.
struct dsp_shm_cfg {
    char shmPath[64];
    int32_t shmAttr;
    int32_t mainLen;
    int32_t subLen;
    int32_t thirdLen;
    int32_t recMainLen;
    int32_t recSubLen;
    int32_t decBuffLen;
};
static_assert(sizeof(dsp_shm_cfg) == 92, "dsp_shm_cfg layout");

struct voipbridge_global {
    int32_t language; // 1 English, 2 Chinese
    int32_t deviceType;
    int32_t isSupportDecoder;
    char prodno[16];
    int32_t localPort;
    voip_login_info lastLogin;
    dsp_shm_cfg dspShmCfg;
};

constexpr int32_t VOIPBRIDGE_DEFAULT_LOCAL_PORT = 5062;

void voipbridge_global_init();
voipbridge_global* get_voipbridge_global();
void voipbridge_global_lock();
void voipbridge_global_unlock();
// 0 when the login-busy mutex was taken, else the error number.
int login_busy_trylock();
void login_busy_unlock();

constexpr size_t VOIPBRIDGE_VERSION_SIZE = 256;
// Writes the version text into a 256-byte buffer.
void get_voipbridge_version(char* buffer);

extern "C" {
// Copies at most size - 1 characters and terminates dst when size is not 0;
// returns the length of src.
size_t strlcpy(char* dst, const char* src, size_t size);
}

#endif
