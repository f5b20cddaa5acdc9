// One room device as it crosses the process boundary: the rows the main
// application and voipbridge exchange in System V shared memory, and the
// imported-device record sipregsrv reads from the shared device table.
// 272 bytes, host byte order, text fields NUL-terminated within their width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace roomdev {

// indoor_type values.
constexpr int32_t kTypeDoor = 1;
constexpr int32_t kTypeIndoor = 3;
constexpr int32_t kTypeDoorMain = 5;
constexpr int32_t kTypeDecoder = 12;

// channel_id of a device that registered with the station without being imported.
constexpr int32_t kChannelNotImported = 0xFFFF;

// Values every imported row carries.
constexpr int32_t kImportedCfgPort = 8000;
constexpr int32_t kImportedCfgStat = 1;
constexpr const char kImportedLoginName[] = "admin";

constexpr size_t kSerialWidth = 16;
constexpr size_t kLoginNameWidth = 36;
constexpr size_t kPasswordWidth = 20;
constexpr size_t kAddressWidth = 16;
constexpr size_t kRegNameWidth = 36;
constexpr size_t kReservedWidth = 72;

} // namespace roomdev

struct room_dev_row {
    int32_t channel_id;
    int32_t cfg_port;
    int32_t cfg_stat;
    int32_t indoor_type;
    int32_t indoor_num;
    int32_t indoor_floor;
    char device_sn[roomdev::kSerialWidth];
    char login_name[roomdev::kLoginNameWidth];
    char login_password[roomdev::kPasswordWidth];
    char cfg_ipaddr[roomdev::kAddressWidth];
    char cfg_submask[roomdev::kAddressWidth];
    char cfg_gateway[roomdev::kAddressWidth];
    char reg_name[roomdev::kRegNameWidth];
    char reg_password[roomdev::kPasswordWidth];
    char reserved[roomdev::kReservedWidth];
};

// sipregsrv's in-memory imported device has the same layout.
using dev_config_info = room_dev_row;

static_assert(sizeof(room_dev_row) == 272, "room_dev_row is 272 bytes");
static_assert(alignof(room_dev_row) == 4, "room_dev_row has no wider members");
static_assert(offsetof(room_dev_row, channel_id) == 0);
static_assert(offsetof(room_dev_row, cfg_port) == 4);
static_assert(offsetof(room_dev_row, cfg_stat) == 8);
static_assert(offsetof(room_dev_row, indoor_type) == 12);
static_assert(offsetof(room_dev_row, indoor_num) == 16);
static_assert(offsetof(room_dev_row, indoor_floor) == 20);
static_assert(offsetof(room_dev_row, device_sn) == 24);
static_assert(offsetof(room_dev_row, login_name) == 40);
static_assert(offsetof(room_dev_row, login_password) == 76);
static_assert(offsetof(room_dev_row, cfg_ipaddr) == 96);
static_assert(offsetof(room_dev_row, cfg_submask) == 112);
static_assert(offsetof(room_dev_row, cfg_gateway) == 128);
static_assert(offsetof(room_dev_row, reg_name) == 144);
static_assert(offsetof(room_dev_row, reg_password) == 180);
static_assert(offsetof(room_dev_row, reserved) == 200);
