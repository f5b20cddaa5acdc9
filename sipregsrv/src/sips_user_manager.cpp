/*
 * Runs the upkeep loop for registered users and spreads a changed cipher key. On each tick one
 * thread deletes registrations past their period if a pass is due, then asks the cipher code
 * whether the key changed. A change goes out two ways: raw bytes over IPC to the main process, and
 * Base64 text pushed to each sub door through an installed sender. That sender is the only state
 * shared here, and pushes are dropped with a log line until it is set.
 */
#include "sipregsrv/sips_user_manager.h"

#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_ipc.h"
#include "sipregsrv/sips_protocol_parse.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"
#include "sips_threads.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

#define MANAGER_LOG(...) SIPS_LOG(RT_ERROR, MOD_OTHER, __VA_ARGS__)

namespace {

// Atomic because the manager thread loads it while another thread may be installing it.
std::atomic<comm_info_sender> g_sender{nullptr};

const char* expiry_label(int dev_type)
{
    switch (dev_type) {
    case SIPS_DEV_DOOR:
    case SIPS_DEV_DOOR_CLASS3: return "Door";
    case SIPS_DEV_INDOOR: return "Room";
    case SIPS_DEV_TRANSFER: return "Semi Trans Module";
    default: return nullptr;
    }
}

} // namespace

void set_comm_info_sender(comm_info_sender sender)
{
    g_sender.store(sender);
}

// Returns the number of rows deleted, or -1 when there is no database or the query fails. A row
// whose delete fails is logged but not counted.
int expire_reg_users(user_info_file* db, int64_t now)
{
    std::vector<reg_user_info> expired;
    if (!db || db->inquire_expired_user_info(now, expired) != 0)
        return -1;
    int removed = 0;
    for (const auto& user : expired) {
        // Every kind of device is removed once its period is over.
        if (const char* label = expiry_label(user.dev_type))
            MANAGER_LOG("Delete Expired %s Regist User:%s, IP:%s\n", label, user.user_name, user.user_ip);
        else
            MANAGER_LOG("Delete Expired Regist User:%s, IP:%s, Dev Type:%d\n", user.user_name, user.user_ip,
                        user.dev_type);
        if (db->delete_specific_user_data(&user) == 0)
            ++removed;
    }
    return removed;
}

int send_main_door_comm_info()
{
    unsigned char key[SIPS_UPDATE_CIPHER_LEN] = {};
    if (get_random_key(SIPS_RANDOM_KEY_RAW, key, sizeof(key)) != 0) {
        MANAGER_LOG("get regist cipher failed\n");
        return -1;
    }
    const int rc = send_sips_update_cipher_req(get_sips_ipc_req_buf(), key, sizeof(key));
    // The key can be wiped here because send_request copies it into the request area before
    // returning.
    std::memset(key, 0, sizeof(key));
    return rc;
}

// All doors receive the same key. The result is -1 if the push for at least one door could not be
// assembled, even though the remaining doors were served.
int send_subdoor_comm_info(user_info_file* db)
{
    char key[32] = {};
    if (get_random_key(SIPS_RANDOM_KEY_BASE64, key, sizeof(key)) != 0) {
        MANAGER_LOG("get regist cipher failed\n");
        return -1;
    }
    std::vector<reg_user_info> doors;
    db->inquire_sub_door_info(doors);
    const std::string own_number = get_config_file()->own_number();
    sips_protocol_info info;
    int rc = 0;
    for (const auto& door : doors) {
        char push[SIPS_COMM_INFO_LEN] = {};
        // A door whose push cannot be made (not imported, so nothing to
        // encrypt it with) is skipped; the others still get the new key.
        if (sips_assemble_comm_info(&info, own_number.c_str(), key, door, push, sizeof(push)) != 0) {
            MANAGER_LOG("get regist push info failed\n");
            rc = -1;
            continue;
        }
        MANAGER_LOG("push regist cipher to sub door[%s] ip[%s]\n", door.user_name, door.user_ip);
        if (comm_info_sender sender = g_sender.load())
            sender(own_number.c_str(), door.user_name, door.user_ip, door.user_port, push);
        else
            MANAGER_LOG("no SIP sender for the push to %s\n", door.user_name);
    }
    std::memset(key, 0, sizeof(key));
    return rc;
}

// A failure towards the main process does not hold back the sub doors, and the return value
// reflects the sub doors alone.
int send_regist_cipher_update_info(user_info_file* db)
{
    if (send_main_door_comm_info() != 0)
        MANAGER_LOG("push regist cipher to main door client failed\n");
    return send_subdoor_comm_info(db);
}

const char* const SIPS_MANAGER_TICK_SETTING = "SIPS_MANAGER_TICK_MS";

unsigned manager_tick_ms()
{
    const char* text = std::getenv(SIPS_MANAGER_TICK_SETTING);
    if (!text || !*text)
        return SIPS_MANAGER_TICK_S * 1000u;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 3600000: "250" gives 250 ms, while "0" and "5s"
    // give the default.
    return *end == '\0' && ms >= 1 && ms <= 3600000 ? unsigned(ms) : SIPS_MANAGER_TICK_S * 1000u;
}

void reg_user_manage_process(user_info_file* db)
{
    sips_set_thread_name("reg_user_manage");
    const std::chrono::milliseconds tick(manager_tick_ms());
    int64_t last_pass = 0;
    uint8_t key_changed = 1;
    for (;;) {
        std::this_thread::sleep_for(tick);
        const int64_t now = time(nullptr);
        // With last_pass at 0 the first tick runs a pass. The second comparison handles a clock
        // set back: without it, a step back of one day would stop expiry for about a day.
        if (now - last_pass > SIPS_EXPIRY_PASS_S || last_pass - now > SIPS_EXPIRY_PASS_S) {
            expire_reg_users(db, now);
            last_pass = time(nullptr);
        }
        update_random_cipher(&key_changed);
        if (key_changed) {
            send_regist_cipher_update_info(db);
            key_changed = 0;
            restart_cipher_table_restore();
        }
    }
}

// The thread has no exit and keeps the bare pointer, so db must live as long as the process.
void start_reg_user_manager(user_info_file* db)
{
    const int rc = sips_spawn_thread(50, SIPS_WORKER_STACK, [db] { reg_user_manage_process(db); });
    if (rc != 0)
        MANAGER_LOG("start reg user manage pthread failed [%s]...........\n", strerror(rc));
}
