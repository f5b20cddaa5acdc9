// Load types and payload records between sipregsrv and the main application
// (host byte order unless a field says otherwise).
#ifndef SIPS_IPC_SIPS_IPC_RECORDS_H
#define SIPS_IPC_SIPS_IPC_RECORDS_H

#include <msgbus/msgbus_ids.h>

#include <cstddef>
#include <cstdint>

// sipregsrv's family of load types (module 5).
enum : uint32_t {
    // The module number stands above the low 16 bits and the message number within them, so
    // 0x5000d is message 13 of module 5.
    SIPS_LOAD_CLEAR_REG_USER = 0x50001,
    SIPS_LOAD_UPDATE_CIPHER = 0x50002,
    SIPS_LOAD_TOOLS_CMD = 0x50003,
    SIPS_LOAD_GET_INIT_PARAM = 0x50004,
    SIPS_LOAD_DEVICE_ID = 0x50005,
    SIPS_LOAD_TIME_CONFIG = 0x50006,
    SIPS_LOAD_LOCK_NUM = 0x50007,
    SIPS_LOAD_SECURITY = 0x50008,
    SIPS_LOAD_DST = 0x50009,
    SIPS_LOAD_GET_REG_PASSWORD = 0x5000a,
    SIPS_LOAD_ACTIVE_NET_IF = 0x5000b,
    SIPS_LOAD_IMPORT_DEV_EVENT = 0x5000c,
    SIPS_LOAD_PRINT_DATA = 0x5000d,

    // Has no module number in its upper half, so unlike the values above it is not a load type.
    SIPS_TOOLS_DETAIL_LOG = 64,
};

// SIPS_RANDOM_KEY_BYTES sizes random_key in sips_init_param; another value moves the fields behind
// the key and breaks the offset checks below.
enum {
    SIPS_IPC_REQ_AREA = 512,
    SIPS_IPC_REPLY_AREA = 256,
    SIPS_IPC_FRAME_HEADER = 8,
    SIPS_RANDOM_KEY_BYTES = 16,
    SIPS_UPDATE_CIPHER_LEN = 20,
};

// Both parts are signed, so a zone behind the reference can be expressed.
struct time_config {
    int32_t zoneHour;
    int32_t zoneMinutes;
};

struct dst_param {
    uint32_t unused;
    int32_t shift_minutes;
};

// The same setting as one byte on its own; sips_init_param carries it at offset 116.
struct security_param {
    uint8_t need_verification;
};

// Ordered so that no hidden padding arises: dev_name starts at 26 and its 34 bytes end the record
// at 60.
struct device_id_param {
    uint8_t zoneNo;
    uint8_t unused;
    int16_t buildingNo;
    uint8_t unitNo;
    uint8_t doorNo;
    int16_t extra;
    uint16_t door_class;
    char own_number[16];
    char dev_name[34];
};

// The unused fields spell out the gaps. After device_id (56 + 60 = 116) come the flag byte and
// three unused ones, which put dst at 120 and the end at 128.
struct sips_init_param {
    uint8_t single_villa;
    uint8_t key_supplied;
    uint8_t cn_version;
    uint8_t digital_system;
    uint16_t sips_port;
    uint16_t sipc_port;
    uint8_t random_key[SIPS_RANDOM_KEY_BYTES];
    uint8_t unused1[16];
    uint32_t lock_num;
    uint8_t unused2[4];
    time_config time_zone;
    device_id_param device_id;
    uint8_t need_verification;
    uint8_t unused3[3];
    dst_param dst;
};

// Numbering starts at 1, so a zero-filled record matches none of these.
enum : uint32_t {
    SIPS_IMPORT_DEV_ADDED = 1,
    SIPS_IMPORT_DEV_DELETED = 2,
    SIPS_IMPORT_DEV_CHANGED = 3,
    SIPS_IMPORT_DEV_LIST_RESET = 4,
};

// The text widths equal those of reg_name and reg_password in room_dev_row, so either text fits
// here uncut.
struct import_dev_event {
    uint32_t event;
    char reg_name[36];
    char reg_password[20];
};

// command_be has to be converted before it is compared: 64 travels as the bytes 00 00 00 40, which
// a little-endian host reads as 0x40000000.
struct sips_tools_cmd {
    uint32_t unused0;
    uint32_t command_be; // network byte order
    uint8_t unused1[8];
    char value[16]; // decimal text
};

// Both processes must agree on these layouts, so a changed field stops the build here instead of
// shifting what the other side reads.
static_assert(sizeof(time_config) == 8 && sizeof(dst_param) == 8 && sizeof(security_param) == 1);
static_assert(sizeof(device_id_param) == 60);
static_assert(offsetof(device_id_param, buildingNo) == 2 && offsetof(device_id_param, unitNo) == 4 &&
              offsetof(device_id_param, doorNo) == 5 && offsetof(device_id_param, extra) == 6 &&
              offsetof(device_id_param, door_class) == 8 && offsetof(device_id_param, own_number) == 10 &&
              offsetof(device_id_param, dev_name) == 26);
static_assert(sizeof(sips_init_param) == 128);
static_assert(offsetof(sips_init_param, sips_port) == 4 && offsetof(sips_init_param, sipc_port) == 6 &&
              offsetof(sips_init_param, random_key) == 8 && offsetof(sips_init_param, lock_num) == 40 &&
              offsetof(sips_init_param, time_zone) == 48 && offsetof(sips_init_param, device_id) == 56 &&
              offsetof(sips_init_param, need_verification) == 116 && offsetof(sips_init_param, dst) == 120);
static_assert(sizeof(import_dev_event) == 60 && offsetof(import_dev_event, reg_name) == 4 &&
              offsetof(import_dev_event, reg_password) == 40);
static_assert(sizeof(sips_tools_cmd) == 32 && offsetof(sips_tools_cmd, command_be) == 4 &&
              offsetof(sips_tools_cmd, value) == 16);

#endif
