// The registered-user manager: expiry of registrations, renewal of the random
// key and its hand-over to the main application and the registered doors.
#ifndef SIPREGSRV_SIPS_USER_MANAGER_H
#define SIPREGSRV_SIPS_USER_MANAGER_H

#include <cstdint>

class user_info_file;

enum {
    SIPS_MANAGER_TICK_S = 5,
    SIPS_EXPIRY_PASS_S = 30,
};

// The manager's period in milliseconds: the environment setting
// SIPS_MANAGER_TICK_MS when it holds a whole number from 1 to 3600000 (tests
// shorten the period with it), else SIPS_MANAGER_TICK_S seconds.
extern const char* const SIPS_MANAGER_TICK_SETTING;
unsigned manager_tick_ms();

// Starts the "reg_user_manage" thread on that database.
void start_reg_user_manager(user_info_file* db);
[[noreturn]] void reg_user_manage_process(user_info_file* db);

// One expiry pass at time `now`: removes every registration whose period ran out.
int expire_reg_users(user_info_file* db, int64_t now);

// Sends a CommInfo push as an out-of-dialog MESSAGE to the door's registered
// address; installed by the SIP channel.
using comm_info_sender = int (*)(const char* from, const char* to_user, const char* to_ip, int to_port,
                                 const char* body);
void set_comm_info_sender(comm_info_sender sender);

int send_main_door_comm_info();
int send_subdoor_comm_info(user_info_file* db);
int send_regist_cipher_update_info(user_info_file* db);

#endif
