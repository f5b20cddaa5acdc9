// sipregsrv's side of the main application: the start parameters (0x50004),
// the usable form of stored device passwords (0x5000a), the random keys it is
// handed (0x50002), the shared database file with the imported devices, and
// "send" verbs for the settings and events 0x50001 to 0x5000d.
//
// Its settings are the "sipregsrv" section of the configuration, else
// sipregsrv-default.json; the database file is SIPS_DB_PATH, as for sipregsrv.
#include "sim.h"

#include <sips_ipc/sips_ipc_records.h>

#include <msgbus/msgbus.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Filled on first use by settings() and kept until the program ends, so the pointers handed out
// stay valid.
json g_defaults(nullptr, &cJSON_Delete);
// Counts over the life of the process and is atomic, so requests handled on different threads are
// each counted once.
std::atomic<int> g_init_requests{0};

// Gives null when there is neither a section nor a readable default file. The helpers below accept
// that null, so callers do not test for it. After a failed load the file is tried again on the
// next call.
const cJSON* settings()
{
    // The section replaces the default file as a whole: a member it lacks falls back to the value
    // in the code, not to the one in the file.
    if (const cJSON* own = sim::config_section("sipregsrv"))
        return own;
    if (!g_defaults) {
        std::string text;
        if (sim::read_file(SIPREGSRV_SIM_DEFAULTS, 1 << 20, text))
            g_defaults.reset(cJSON_Parse(text.c_str()));
    }
    return g_defaults.get();
}

// Passing null through lets lookups be chained, as in item(item(settings(), "initParams"),
// "device"), with one test at the end.
const cJSON* item(const cJSON* obj, const char* name)
{
    return obj ? cJSON_GetObjectItemCaseSensitive(obj, name) : nullptr;
}

// The fallback also stands in for a member of the wrong type: a port written as the string "5070"
// is ignored.
int number(const cJSON* obj, const char* name, int fallback)
{
    const cJSON* v = item(obj, name);
    return cJSON_IsNumber(v) ? v->valueint : fallback;
}

std::string text(const cJSON* obj, const char* name)
{
    const cJSON* v = item(obj, name);
    return cJSON_IsString(v) ? v->valuestring : "";
}

// N is deduced from the array, so the size cannot be given wrongly. Longer text is cut and always
// terminated: "12345" into a 4-byte field becomes "123".
template <size_t N> void copy_field(char (&field)[N], const std::string& value)
{
    snprintf(field, N, "%s", value.c_str());
}

const char* db_path()
{
    const char* path = getenv("SIPS_DB_PATH");
    // A variable that is set but empty counts as not set.
    return path && *path ? path : "/home/config/dorin.bin";
}

void report(const char* event, const char* key = nullptr, const std::string& value = "")
{
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "event", event);
    if (key)
        cJSON_AddStringToObject(line, key, value.c_str());
    sim::print_line(line);
}

// Starts from a zeroed record and takes each value from "initParams" or its fallback, so a usable
// record comes out even with no settings at all.
sips_init_param init_params()
{
    const cJSON* p = item(settings(), "initParams");
    const cJSON* dev = item(p, "device");
    sips_init_param param{};
    param.single_villa = uint8_t(number(p, "singleVilla", 0));
    param.cn_version = uint8_t(number(p, "cnVersion", 1));
    param.digital_system = uint8_t(number(p, "digitalSystem", 1));
    param.sips_port = uint16_t(number(p, "sipsPort", 5065));
    param.sipc_port = uint16_t(number(p, "sipcPort", 5060));
    const std::string key = text(p, "randomKey"); // 32 hex digits
    // A key of any other length is left out entirely, with key_supplied and the key bytes at zero.
    if (key.size() == 2 * SIPS_RANDOM_KEY_BYTES) {
        param.key_supplied = 1;
        // Each pair of digits becomes one byte: for a key starting "1fa0", i = 0 reads "1f" as 31
        // and i = 1 reads "a0" as 160.
        for (size_t i = 0; i < SIPS_RANDOM_KEY_BYTES; ++i)
            param.random_key[i] = uint8_t(strtoul(key.substr(2 * i, 2).c_str(), nullptr, 16));
    }
    param.lock_num = uint32_t(number(p, "lockNum", 1));
    param.time_zone = {number(p, "zoneHour", 0), number(p, "zoneMinutes", 0)};
    param.device_id.zoneNo = uint8_t(number(dev, "zoneNo", 0));
    param.device_id.buildingNo = int16_t(number(dev, "buildingNo", 0));
    param.device_id.unitNo = uint8_t(number(dev, "unitNo", 0));
    param.device_id.doorNo = uint8_t(number(dev, "doorNo", 0));
    param.device_id.door_class = uint16_t(number(dev, "doorClass", 0));
    copy_field(param.device_id.own_number, text(dev, "ownNumber"));
    copy_field(param.device_id.dev_name, text(dev, "devName"));
    param.need_verification = uint8_t(number(p, "needVerification", 1));
    param.dst = {0, number(p, "dstMinutes", 0)};
    return param;
}

// The payload buffer carries the request in and the answer out, and len likewise, so whatever is
// needed from the request has to be read before the answer is written.
int answer_frame(char* payload, int* len, unsigned load_type)
{
    switch (load_type) {
    // The counter is raised before the comparison: with a setting of 2, requests 1 and 2 are
    // refused and the third is answered. With the fallback 0 the first one is.
    case SIPS_LOAD_GET_INIT_PARAM: {
        // The first requests may go unanswered, as while the application starts.
        if (++g_init_requests <= number(settings(), "unansweredInitRequests", 0)) {
            report("sipregsrv start parameters not answered");
            return -1;
        }
        const sips_init_param param = init_params();
        memcpy(payload, &param, sizeof param);
        *len = int(sizeof param);
        report("sipregsrv start parameters");
        return 0;
    }
    case SIPS_LOAD_GET_REG_PASSWORD: {
        // Copied because the answer overwrites payload; the length comes from len, so no
        // terminator is expected.
        const std::string stored(payload, size_t(*len));
        const cJSON* devices = item(settings(), "devices");
        const cJSON* dev = nullptr;
        cJSON_ArrayForEach(dev, devices)
        {
            // The first device with an equal stored form wins. prepare_database writes the same
            // "storedPassword" into reg_password, which ties the table's rows to this lookup.
            if (text(dev, "storedPassword") == stored) {
                const std::string usable = text(dev, "password");
                // No terminating zero is written; the length alone marks the end of the password.
                memcpy(payload, usable.data(), usable.size());
                *len = int(usable.size());
                report("sipregsrv password answered", "regName", text(dev, "regName"));
                return 0;
            }
        }
        report("sipregsrv password unknown");
        return -1;
    }
    case SIPS_LOAD_UPDATE_CIPHER:
        // The key itself is never shown.
        report("sipregsrv random key", "length", std::to_string(*len));
        return 0;
    // The route registered below covers a whole range of load types, so the ones without a case of
    // their own end here and stay unanswered.
    default: report("sipregsrv unhandled frame", "loadType", std::to_string(load_type)); return -1;
    }
}

// Creates the shared tables when missing and puts the fixture's devices in the imported-device table.
bool prepare_database()
{
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path(), &db) != SQLITE_OK) {
        report("sipregsrv database unavailable", "path", db_path());
        // sqlite3_open can hand back a handle even when it fails, and that handle has to be closed
        // as well.
        sqlite3_close(db);
        return true; // voipbridge's side does not need it
    }
    // The file is shared with other processes, so a locked database is waited for, up to 30
    // seconds, instead of failing at once.
    sqlite3_busy_timeout(db, 30000);
    // Existing tables and the registered users are kept, while the imported devices are emptied so
    // that a restart does not add the fixture's devices a second time.
    const char* schema = "CREATE TABLE IF NOT EXISTS reg_user (id INTEGER PRIMARY KEY, user_name TEXT, user_ip TEXT,"
                         " user_port INTEGER, reg_time TEXT, expire_time TEXT, dev_type int, floor_num int,"
                         " protocol_version int DEFAULT 0, dev_serial TEXT, dev_mac TEXT, lock_num int, devName TEXT);"
                         "CREATE TABLE IF NOT EXISTS imported_dev_info (channel_id int, cfg_port int, cfg_stat int,"
                         " indoor_type int, indoor_num int, indoor_floor int, device_sn TEXT, login_name TEXT,"
                         " login_password TEXT, cfg_ipaddr TEXT, cfg_submask TEXT, cfg_gateway TEXT, reg_name TEXT,"
                         " reg_password TEXT);"
                         "DELETE FROM imported_dev_info;";
    bool ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    // Skipped when the schema failed; insert then stays null, which sqlite3_finalize accepts.
    // Eleven of the fourteen columns are parameters, the port, the state and the login name are
    // fixed.
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO imported_dev_info VALUES (?, 8000, 1, ?, ?, ?, ?, 'admin', ?, ?, ?,"
                                  " ?, ?, ?)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    const cJSON* dev = nullptr;
    int rows = 0;
    cJSON_ArrayForEach(dev, item(settings(), "devices"))
    {
        // Stops at the first failure, and also keeps the loop from using a statement that was
        // never prepared.
        if (!ok)
            break;
        const std::string texts[] = {text(dev, "deviceSn"),      text(dev, "loginPassword"), text(dev, "ipAddr"),
                                     text(dev, "subMask"),       text(dev, "gateway"),       text(dev, "regName"),
                                     text(dev, "storedPassword")};
        // A statement that has been stepped must be reset before it takes new values; on the first
        // pass this changes nothing.
        sqlite3_reset(insert);
        // Devices without a channel are numbered by position: the first gets 1, the second 2.
        // Devices with their own channel count in that position too.
        sqlite3_bind_int(insert, 1, number(dev, "channelId", rows + 1));
        sqlite3_bind_int(insert, 2, number(dev, "indoorType", 3));
        sqlite3_bind_int(insert, 3, number(dev, "indoorNum", 0));
        sqlite3_bind_int(insert, 4, number(dev, "indoorFloor", 0));
        // The texts follow the four integers, so texts[0] is parameter 5 and texts[6] is parameter
        // 11; a new text needs its place in both lists. SQLITE_TRANSIENT makes SQLite copy each
        // one, since the array ends with this pass.
        for (int i = 0; i < 7; ++i)
            sqlite3_bind_text(insert, 5 + i, texts[i].c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        ++rows;
    }
    // Has to come before sqlite3_close, which refuses to close a connection with open statements.
    sqlite3_finalize(insert);
    // A failure is only reported: the function returns true on every path, so the service never
    // stops the simulator from starting.
    if (!ok)
        report("sipregsrv database not prepared", "error", sqlite3_errmsg(db));
    else
        report("sipregsrv database prepared", "path", db_path());
    sqlite3_close(db);
    return true;
}

// Settings and events wait for no answer: sipregsrv does not answer them.
int send_only(uint32_t load_type, const void* payload, size_t len)
{
    // Header and payload go out as one block, and the zero fill leaves the header fields not set
    // here at zero.
    std::vector<unsigned char> frame(MSGBUS_FRAME_HEADER + len);
    auto* f = reinterpret_cast<msgbus_frame*>(frame.data());
    f->load_type = load_type;
    f->data_len = uint32_t(len);
    memcpy(f->payload, payload, len);
    // The destination is fixed, so --to has no effect on these verbs. The null reply area of size
    // 0 is what asks for no answer; a result of 0 therefore says nothing about what sipregsrv did
    // with the frame.
    const int rc = msgbus_send_data(IPC_MODULE_SIPREGSRV, f, nullptr, 0);
    report(rc == 0 ? "sent" : "not sent", "loadType", std::to_string(load_type));
    return rc == 0 ? 0 : 1;
}

int usage_error(const char* usage)
{
    fprintf(stderr, "usage: mainapp-sim send %s\n", usage);
    return 2;
}

long arg(char** argv, int i)
{
    // Base 0 accepts decimal, hexadecimal and octal: "10" is 10, "0x10" is 16, "010" is 8. Text
    // that is not a number gives 0.
    return strtol(argv[i], nullptr, 0);
}

// One runner serves all the sips verbs and picks the branch by name. Each branch checks argc
// before it reads argv, then fills one record and sends it.
int sips_verb(const char* verb, int argc, char** argv, const sim::SendOptions& options)
{
    const std::string v = verb;
    // The empty string gives memcpy in send_only a valid pointer although no byte is copied.
    if (v == "sips-clear")
        return send_only(SIPS_LOAD_CLEAR_REG_USER, "", 0);
    if (v == "sips-tools") {
        if (argc != 2)
            return usage_error("sips-tools COMMAND VALUE");
        sips_tools_cmd cmd{};
        // The command goes out in network byte order, unlike the numbers of the other verbs: 64
        // becomes the bytes 00 00 00 40.
        cmd.command_be = htonl(uint32_t(arg(argv, 0)));
        copy_field(cmd.value, argv[1]);
        // The options are const, so a copy is redirected to sipregsrv; the timeout given on the
        // command line is kept.
        sim::SendOptions to_registrar = options;
        to_registrar.module = IPC_MODULE_SIPREGSRV;
        std::string answer;
        const bool answered = sim::send_frame(to_registrar, SIPS_LOAD_TOOLS_CMD, &cmd, sizeof cmd, answer);
        // Going through c_str() cuts the answer at its first zero byte, so padding after the text
        // is not printed.
        report(answered ? "answered" : "not answered", "text", answered ? std::string(answer.c_str()) : "");
        return answered ? 0 : 1;
    }
    if (v == "sips-device-id") {
        if (argc != 7)
            return usage_error("sips-device-id ZONE BUILDING UNIT DOOR DOORCLASS OWNNUMBER DEVNAME");
        device_id_param id{};
        // The casts keep only the low bits of a number too large for its field: a zone of 300 is
        // sent as 44.
        id.zoneNo = uint8_t(arg(argv, 0));
        id.buildingNo = int16_t(arg(argv, 1));
        id.unitNo = uint8_t(arg(argv, 2));
        id.doorNo = uint8_t(arg(argv, 3));
        id.door_class = uint16_t(arg(argv, 4));
        copy_field(id.own_number, argv[5]);
        copy_field(id.dev_name, argv[6]);
        return send_only(SIPS_LOAD_DEVICE_ID, &id, sizeof id);
    }
    if (v == "sips-time-zone") {
        if (argc != 2)
            return usage_error("sips-time-zone HOUR MINUTES");
        const time_config zone{int32_t(arg(argv, 0)), int32_t(arg(argv, 1))};
        return send_only(SIPS_LOAD_TIME_CONFIG, &zone, sizeof zone);
    }
    if (v == "sips-dst") {
        if (argc != 1)
            return usage_error("sips-dst MINUTES");
        const dst_param dst{0, int32_t(arg(argv, 0))};
        return send_only(SIPS_LOAD_DST, &dst, sizeof dst);
    }
    if (v == "sips-security") {
        if (argc != 1)
            return usage_error("sips-security 0|1");
        const security_param security{uint8_t(arg(argv, 0))};
        return send_only(SIPS_LOAD_SECURITY, &security, sizeof security);
    }
    if (v == "sips-import-event") {
        if (argc < 2 || argc > 3)
            return usage_error("sips-import-event EVENT REGNAME [PASSWORD]");
        // Starts zeroed, so reg_password goes out empty when no password is given.
        import_dev_event event{};
        event.event = uint32_t(arg(argv, 0));
        copy_field(event.reg_name, argv[1]);
        if (argc == 3)
            copy_field(event.reg_password, argv[2]);
        return send_only(SIPS_LOAD_IMPORT_DEV_EVENT, &event, sizeof event);
    }
    // One 32-bit word: lock number, active interface, print type.
    const struct {
        const char* name;
        uint32_t load_type;
    } words[] = {{"sips-lock-num", SIPS_LOAD_LOCK_NUM},
                 {"sips-net-if", SIPS_LOAD_ACTIVE_NET_IF},
                 {"sips-print", SIPS_LOAD_PRINT_DATA}};
    // These verbs differ only in their load type: "sips-net-if 1" sends the word 1 as
    // SIPS_LOAD_ACTIVE_NET_IF. Another verb of this kind needs a row here and a registration
    // below.
    for (const auto& w : words) {
        if (v == w.name) {
            if (argc != 1)
                return usage_error((v + " NUMBER").c_str());
            const uint32_t word = uint32_t(arg(argv, 0));
            return send_only(w.load_type, &word, sizeof word);
        }
    }
    return usage_error(verb);
}

const sim::Registration registration([] {
    // The range takes in the settings and events too, not only the three requests that
    // answer_frame answers.
    sim::add_frame_route(SIPS_LOAD_CLEAR_REG_USER, SIPS_LOAD_PRINT_DATA, answer_frame);
    // The stop function is empty because prepare_database closes the database before it returns.
    sim::add_service("sipregsrv database", prepare_database, [] {});
    // The names registered here must match the strings compared in sips_verb; one that does not
    // ends in its usage error.
    sim::add_send_verb("sips-clear", "sipregsrv: remove every registered user", sips_verb);
    sim::add_send_verb("sips-tools", "COMMAND VALUE: sipregsrv tools command (64: detailed SIP log)", sips_verb);
    sim::add_send_verb("sips-device-id", "ZONE BUILDING UNIT DOOR DOORCLASS OWNNUMBER DEVNAME", sips_verb);
    sim::add_send_verb("sips-time-zone", "HOUR MINUTES: sipregsrv time zone", sips_verb);
    sim::add_send_verb("sips-lock-num", "N: sipregsrv lock number", sips_verb);
    sim::add_send_verb("sips-security", "0|1: sipregsrv need-verification flag", sips_verb);
    sim::add_send_verb("sips-dst", "MINUTES: sipregsrv daylight-saving shift", sips_verb);
    sim::add_send_verb("sips-net-if", "N: sipregsrv active interface (1 wlan0, else eth0)", sips_verb);
    sim::add_send_verb("sips-import-event",
                       "EVENT REGNAME [PASSWORD]: imported-device event (1 add, 2 delete, "
                       "3 change, 4 list reset)",
                       sips_verb);
    sim::add_send_verb("sips-print", "TYPE: sipregsrv print request (1 the cipher table)", sips_verb);
});

} // namespace
