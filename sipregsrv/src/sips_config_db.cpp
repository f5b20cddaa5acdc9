/*
 * Holds the server's settings and answers questions that depend on them. Callers fill it through
 * the setters, which reject a null parameter before changing anything; the two text settings are
 * guarded by a mutex. From these values it sorts remote users into device types, computes GMT time
 * from the local clock and finds the address of the active network interface. Changes to the
 * imported device list are passed on to the cipher table. A separate callback slot with C linkage
 * can be filled and queried without a lock.
 */
#include "sipregsrv/sips_config_db.h"

#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_hash_table.h"
#include "sips_log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
// The callback stays null until sip_call_back_init runs.
sipc_call_back_t sipc_call_back = {nullptr, nullptr};
}

const char* const SIPS_ETH_IF_SETTING = "SIPS_ETH_IF";
const char* const SIPS_WLAN_IF_SETTING = "SIPS_WLAN_IF";

// Logs everything at the error level, plain status lines included.
#define CONFIG_LOG(...) SIPS_LOG(RT_ERROR, MOD_OTHER, __VA_ARGS__)

int sip_call_back_default()
{
    return 0;
}

int sip_call_back_init()
{
    __atomic_store_n(&sipc_call_back.callback, &sip_call_back_default, __ATOMIC_RELEASE);
    return 0;
}

// With no callback the result is -1, which a callback could also return; installed tells the two
// cases apart.
int sipc_call_back_mode(bool* installed)
{
    // Loaded once, so the pointer tested is the one called. The acquire pairs with the release
    // store in sip_call_back_init.
    int (*callback)(void) = __atomic_load_n(&sipc_call_back.callback, __ATOMIC_ACQUIRE);
    if (installed)
        *installed = callback != nullptr;
    return callback ? callback() : -1;
}

namespace {

// Stops at the field's end if the sender filled it without a terminating zero.
template <size_t N> std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

const char* interface_name(const char* setting, const char* fallback)
{
    const char* name = std::getenv(setting);
    // An empty setting counts as unset. The result belongs to the environment or is a literal, so
    // callers must not free it.
    return name && *name ? name : fallback;
}

} // namespace

std::string config_file::own_number() const
{
    std::lock_guard<std::mutex> lock(m_text_mutex);
    // Returns a copy made under the lock, so a later update can't change the text in the caller's
    // hands.
    return m_own_number;
}

std::string config_file::dev_name() const
{
    std::lock_guard<std::mutex> lock(m_text_mutex);
    return m_dev_name;
}

// Applies all start-up settings at once. The nested setters get addresses of members, which can't
// be null, so their return values need no check.
int config_file::set_sips_init_param(const sips_init_param* param)
{
    if (!param) {
        CONFIG_LOG("invalid sips init param\n");
        return -1;
    }
    m_single_villa = param->single_villa ? 1 : 0;
    CONFIG_LOG("[SIP Init Param]is single villa dev:%d\n", m_single_villa.load());
    m_sips_port = param->sips_port;
    CONFIG_LOG("[SIP Init Param]sips local port:%d\n", m_sips_port.load());
    m_sipc_port = param->sipc_port;
    CONFIG_LOG("[SIP Init Param]sipc local port:%d\n", m_sipc_port.load());
    m_cn_version = param->cn_version;
    CONFIG_LOG("[SIP Init Param]is cn version:%d\n", m_cn_version.load());
    m_need_verification = param->need_verification;
    CONFIG_LOG("[SIP Init Param]is need verification:%d\n", m_need_verification.load());
    m_digital_system = param->digital_system;
    CONFIG_LOG("[SIP Init Param]is digital system:%d\n", m_digital_system.load());
    set_device_id_param(&param->device_id);
    set_time_config(&param->time_zone);
    set_dev_lock_num(param->lock_num);
    set_dst_param(&param->dst);
    return 0;
}

int config_file::set_device_id_param(const device_id_param* param)
{
    if (!param) {
        CONFIG_LOG("invalid device id param\n");
        return -1;
    }
    CONFIG_LOG("update sips device id param\n");
    CONFIG_LOG("zoneNo[%d], buildingNo[%d], unitNo[%d], doorNo[%d]\n", param->zoneNo, param->buildingNo, param->unitNo,
               param->doorNo);
    m_zone_no = param->zoneNo;
    m_building_no = param->buildingNo;
    m_unit_no = param->unitNo;
    m_door_no = param->doorNo;
    m_dev_id_extra = param->extra;
    m_door_class = param->door_class;
    // The lock is needed for the two strings, which own_number() and dev_name() copy under the
    // same mutex.
    std::lock_guard<std::mutex> lock(m_text_mutex);
    m_own_number = field_text(param->own_number);
    m_dev_name = field_text(param->dev_name);
    return 0;
}

int config_file::set_time_config(const time_config* param)
{
    if (!param) {
        CONFIG_LOG("invalid time zone info\n");
        return -1;
    }
    CONFIG_LOG("update sips time config param, zoneHour[%d], zoneMinutes[%d]\n", param->zoneHour, param->zoneMinutes);
    m_zone_hour = param->zoneHour;
    m_zone_minutes = param->zoneMinutes;
    return 0;
}

int config_file::set_security_param(const security_param* param)
{
    if (!param) {
        CONFIG_LOG("invalid security param\n");
        return -1;
    }
    CONFIG_LOG("update sips security param\n");
    m_need_verification = param->need_verification ? 1 : 0;
    return 0;
}

int config_file::set_dst_param(const dst_param* param)
{
    if (!param) {
        CONFIG_LOG("invalid dst param\n");
        return -1;
    }
    CONFIG_LOG("update sips dst param[%d]\n", param->shift_minutes);
    m_dst_minutes = param->shift_minutes;
    return 0;
}

void config_file::set_dev_lock_num(uint32_t lock_num)
{
    CONFIG_LOG("sips set dev lock num:%d\n", static_cast<int>(lock_num));
    // Stored as a signed number, like the active interface below.
    m_lock_num = static_cast<int32_t>(lock_num);
}

void config_file::set_acive_net_if(uint32_t net_if)
{
    CONFIG_LOG("set_acive_net_if:%d\n", static_cast<int>(net_if));
    m_active_net_if = static_cast<int32_t>(net_if);
}

int config_file::print_data(const uint32_t* print_type)
{
    if (!print_type) {
        CONFIG_LOG("invalid print_data param\n");
        return -1;
    }
    CONFIG_LOG("print_data type [%d]\n", static_cast<int>(*print_type));
    if (*print_type == 1) {
        sip_server_cipher_table_print();
        return 0;
    }
    CONFIG_LOG("print_data invalid type [%d]\n", static_cast<int>(*print_type));
    return -1;
}

int config_file::update_import_dev_event(const import_dev_event* event)
{
    if (!event) {
        CONFIG_LOG("invalid update_import_dev_event param\n");
        return -1;
    }
    CONFIG_LOG("update_import_dev_event type [%d]\n", static_cast<int>(event->event));
    const std::string name = field_text(event->reg_name);
    switch (event->event) {
    case SIPS_IMPORT_DEV_ADDED:
    case SIPS_IMPORT_DEV_CHANGED: {
        const cipher_manager dev{name, field_text(event->reg_password)};
        if (dev.regist_name.empty() || dev.regist_pwd.empty()) {
            CONFIG_LOG("update dev event, invalid param\n");
            return -1;
        }
        // The old entry must go first, because generate_register_cipher returns a stored cipher
        // without looking at the new password.
        sip_server_cipher_table_del(name.c_str());
        CONFIG_LOG("update dev event, generate cipher for user:%s\n", name.c_str());
        char cipher[64] = {};
        // A failure here is only logged; the event still counts as handled and returns 0.
        if (generate_register_cipher(dev, cipher, sizeof(cipher)) != 0)
            CONFIG_LOG("generate regist cipher failed\n");
        return 0;
    }
    case SIPS_IMPORT_DEV_DELETED:
        if (name.empty()) {
            CONFIG_LOG("del dev event, invalid param\n");
            return -1;
        }
        sip_server_cipher_table_del(name.c_str());
        return 0;
    case SIPS_IMPORT_DEV_LIST_RESET:
        CONFIG_LOG("recv import dev list reset msg\n");
        // Rebuilds the whole table on another thread, but blocks this caller for about a second
        // first.
        restart_cipher_table_restore();
        return 0;
    default: CONFIG_LOG("update_import_dev_event invalid type [%d]\n", static_cast<int>(event->event)); return -1;
    }
}

// Returns 0 and sets info->type when the user is known, else -1. Three fixed names are accepted as
// they stand; any other name must be a number that matches this device's own zone, building and
// unit.
int config_file::verify_client_type(const char* user_name, client_type_info* info)
{
    if (!user_name || !info) {
        CONFIG_LOG("invalid user name or dev info\n");
        return -1;
    }
    const struct {
        const char* name;
        sips_dev_type type;
    } special[] = {{"TRANSFER", SIPS_DEV_TRANSFER},
                   {"againdevice", SIPS_DEV_AGAIN_DEVICE},
                   {"ManageCenter", SIPS_DEV_MANAGE_CENTER}};
    for (const auto& s : special) {
        if (std::strcmp(user_name, s.name) == 0) {
            info->type = s.type;
            return 0;
        }
    }
    const size_t len = std::strlen(user_name);
    if (len != 11) {
        CONFIG_LOG("Invalid Long Num[%s] Len[%d]\n", user_name, static_cast<int>(len));
        return -1;
    }
    SIPS_LOG(DEBUG_NOTICE, MOD_OTHER, "Remote User is %s\n", user_name);
    // Exactly eleven ASCII digits: zone 1, building 3, unit 2, floor 3, room 2.
    for (size_t i = 0; i < len; ++i) {
        if (user_name[i] < '0' || user_name[i] > '9') {
            CONFIG_LOG("Invalid Remote Long Num:%s\n", user_name);
            return -1;
        }
    }
    const auto digits = [user_name](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i)
            v = v * 10 + (user_name[i] - '0');
        return v;
    };
    // For example, 10020300405 reads as zone 1, building 2, unit 3, floor 4 and room 5, an indoor
    // device.
    const int zone = digits(0, 1), building = digits(1, 3), unit = digits(4, 2), floor = digits(6, 3),
              room = digits(9, 2);
    // The numbers are written before the match is tested, so after a failure info may hold them
    // without a new type.
    info->zone = static_cast<uint8_t>(zone);
    info->building = static_cast<int16_t>(building);
    info->unit = static_cast<uint8_t>(unit);
    info->floor = static_cast<int16_t>(floor);
    info->room = room;
    if (zone != m_zone_no || building != m_building_no || unit != m_unit_no) {
        CONFIG_LOG("Mismatched Long Num:%s\n", user_name);
        return -1;
    }
    if (unit != 0) {
        // Within a unit, floor 0 stands for a door device, whose type depends on this device's own
        // door class.
        info->type = floor > 0 ? SIPS_DEV_INDOOR : (m_door_class == 3 ? SIPS_DEV_DOOR_CLASS3 : SIPS_DEV_DOOR);
        return 0;
    }
    if (building == 0 && floor == 1) {
        // With building, unit and zone matched, floor 1 is split by room: 0 is the transfer
        // device, 1 to 50 a site room, and 51 to 99 the manage center. In zone 1, 10000000151 has
        // room 51 and is a manage center.
        info->type = room == 0 ? SIPS_DEV_TRANSFER : (room <= 50 ? SIPS_DEV_SITE_ROOM : SIPS_DEV_MANAGE_CENTER);
        return 0;
    }
    if (building == 0 && floor == 2) {
        info->type = SIPS_DEV_SITE_FLOOR2;
        return 0;
    }
    CONFIG_LOG("invaild unique_num:%s!\n", user_name);
    return -1;
}

// Treats now as a local clock reading and takes the zone offset and the summer time shift off it.
int config_file::generate_sip_server_gmt_time(char* buf, int size, time_t now)
{
    if (!buf || size <= 0) {
        CONFIG_LOG("invalid input param\n");
        return -1;
    }
    const int hour = m_zone_hour, minutes = std::abs(static_cast<int>(m_zone_minutes));
    // The hour carries the sign and the minutes follow it. Zone +5:30 gives 19800 seconds to
    // subtract; -3:30 gives -12600, so 12600 are added.
    const double offset = hour > 0 ? hour * 3600.0 + minutes * 60.0 : hour * 3600.0 - minutes * 60.0;
    int64_t t = static_cast<int64_t>(now) - static_cast<int64_t>(offset);
    // A shift of 60 takes off one more hour.
    if (m_dst_minutes != 0)
        t -= static_cast<int64_t>(m_dst_minutes) * 60;
    const time_t shifted = static_cast<time_t>(t);
    struct tm utc {};
    // strftime returns 0 if the text doesn't fit and leaves the buffer undefined, so it is
    // emptied. A date such as "Thu, 01 Jan 1970 00:00:00 GMT" needs 30 bytes with its zero.
    if (!gmtime_r(&shifted, &utc) || std::strftime(buf, static_cast<size_t>(size), "%a, %d %b %Y %T GMT", &utc) == 0) {
        buf[0] = '\0';
        return -1;
    }
    CONFIG_LOG("GMT time is: %s\n", buf);
    return 0;
}

int config_file::get_ipaddr_by_interface_name(const char* name, char* buf, int size)
{
    // The longest IPv4 address has 15 characters, plus the terminating zero.
    if (!name || !buf || size < 16) {
        CONFIG_LOG("invalid input param\n");
        return -1;
    }
    // The socket is never connected; it only gives ioctl a descriptor to work on.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    struct ifreq req {};
    // A name too long for the field is cut and still terminated.
    std::snprintf(req.ifr_name, sizeof(req.ifr_name), "%s", name);
    // Fails if the interface doesn't exist or has no IPv4 address.
    if (ioctl(sock, SIOCGIFADDR, &req) < 0) {
        perror("__get_ipaddr");
        close(sock);
        return -1;
    }
    const auto* addr = reinterpret_cast<const sockaddr_in*>(&req.ifr_addr);
    inet_ntop(AF_INET, &addr->sin_addr, buf, static_cast<socklen_t>(size));
    close(sock);
    return 0;
}

int config_file::get_active_ipaddr(char* buf, int size)
{
    if (!buf || size <= 0) {
        CONFIG_LOG("invalid input param\n");
        return -1;
    }
    // Only the value 1 selects the wireless interface; any other value means the wired one.
    const char* name = m_active_net_if == 1 ? interface_name(SIPS_WLAN_IF_SETTING, "wlan0")
                                            : interface_name(SIPS_ETH_IF_SETTING, "eth0");
    return get_ipaddr_by_interface_name(name, buf, size);
}

config_file* get_config_file()
{
    // Created on the first call and never deleted, so the pointer remains usable while the program
    // shuts down.
    static config_file* instance = new config_file();
    return instance;
}
