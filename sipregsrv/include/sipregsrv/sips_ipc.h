// IPC with the main application: the receive callback for its settings and
// events, and sipregsrv's own three requests.
#ifndef SIPREGSRV_SIPS_IPC_H
#define SIPREGSRV_SIPS_IPC_H

#include <sips_ipc/sips_ipc_records.h>

#include <cstdint>
#include <mutex>
#include <string>

// The one request area of the process and the lock that serialises requests.
struct sips_ipc_req_buf {
    std::mutex mutex;
    alignas(4) unsigned char area[SIPS_IPC_REQ_AREA];
};

// Bounded wait of the stored-password request, in milliseconds.
enum {
    SIPS_REG_PASSWORD_TIMEOUT_MS = 3000
};

sips_ipc_req_buf* get_sips_ipc_req_buf();
int sips_ipc_init();
int sips_service_task(char* payload, int* len, unsigned int load_type);
int sips_parse_tools_cmd(char* payload, int* len);

int send_sips_update_cipher_req(sips_ipc_req_buf* buf, const unsigned char* payload, int len);
int get_sips_init_param(sips_ipc_req_buf* buf, sips_init_param* dest);
// The usable form of a stored password; without an answer the result is empty.
int get_sips_reg_password(sips_ipc_req_buf* buf, const char* stored, std::string* result);

#endif
