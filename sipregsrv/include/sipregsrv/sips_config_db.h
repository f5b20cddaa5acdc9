// The station's identity and the settings the main application hands over,
// the classification of client user names, the Date text and the address of
// the active interface; and the exported mode hook.
#ifndef SIPREGSRV_SIPS_CONFIG_DB_H
#define SIPREGSRV_SIPS_CONFIG_DB_H

#include "sipregsrv/sips_db.h"

#include <sips_ipc/sips_ipc_records.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// Mode hook: word 0 unused, word 1 the callback; libraries in the process may
// replace or clear it, so every reader loads it at the moment of use.
struct sipc_call_back_t {
    void* reserved;
    int (*callback)(void);
};
extern "C" sipc_call_back_t sipc_call_back;

int sip_call_back_init();
int sip_call_back_default();
// The callback's answer, or -1 when word 1 is cleared.
int sipc_call_back_mode(bool* installed = nullptr);

enum sips_dev_type : uint8_t {
    SIPS_DEV_DOOR = 1,
    SIPS_DEV_SITE_FLOOR2 = 2,
    SIPS_DEV_DOOR_CLASS3 = 3,
    SIPS_DEV_AGAIN_DEVICE = 4,
    SIPS_DEV_MANAGE_CENTER = 5,
    SIPS_DEV_INDOOR = 6,
    SIPS_DEV_SITE_ROOM = 7,
    SIPS_DEV_TRANSFER = 8,
};

struct client_type_info {
    uint8_t type;
    uint8_t zone;
    int16_t building;
    uint8_t unit;
    int16_t floor;
    int32_t room;
};

// Names of the settings (environment variables) that name the wired and the
// wireless interface; "eth0" and "wlan0" by default.
extern const char* const SIPS_ETH_IF_SETTING;
extern const char* const SIPS_WLAN_IF_SETTING;

class config_file : public sqlite3_base {
public:
    std::atomic<uint8_t> m_single_villa{0};
    std::atomic<uint8_t> m_detail_log{0};
    std::atomic<uint8_t> m_cn_version{1};
    std::atomic<uint8_t> m_need_verification{1};
    std::atomic<uint8_t> m_digital_system{1};
    std::atomic<uint8_t> m_zone_no{0};
    std::atomic<int16_t> m_building_no{0};
    std::atomic<uint8_t> m_unit_no{0};
    std::atomic<uint8_t> m_door_no{0};
    std::atomic<int16_t> m_dev_id_extra{0};
    std::atomic<uint16_t> m_door_class{0};
    std::atomic<int32_t> m_zone_hour{0};
    std::atomic<int32_t> m_zone_minutes{0};
    std::atomic<int32_t> m_dst_minutes{0};
    std::atomic<uint16_t> m_sips_port{5065};
    std::atomic<uint16_t> m_sipc_port{5060};
    std::atomic<int32_t> m_lock_num{1};
    std::atomic<int32_t> m_active_net_if{0};

    // The two texts are replaced whole under a lock; readers get copies.
    std::string own_number() const;
    std::string dev_name() const;

    int set_sips_init_param(const sips_init_param* param);
    int set_device_id_param(const device_id_param* param);
    int set_time_config(const time_config* param);
    int set_security_param(const security_param* param);
    int set_dst_param(const dst_param* param);
    void set_dev_lock_num(uint32_t lock_num);
    void set_acive_net_if(uint32_t net_if);
    int print_data(const uint32_t* print_type);
    int update_import_dev_event(const import_dev_event* event);
    int verify_client_type(const char* user_name, client_type_info* info);
    int generate_sip_server_gmt_time(char* buf, int size, time_t now = time(nullptr));
    static int get_ipaddr_by_interface_name(const char* name, char* buf, int size);
    int get_active_ipaddr(char* buf, int size);

private:
    mutable std::mutex m_text_mutex;
    std::string m_own_number;
    std::string m_dev_name = "OUTDOOR STATION";
};

config_file* get_config_file();

#endif
