// Costs on the registrar's hot paths with a full building: cipher-table
// lookups among 1000 devices, the per-device key derivation (what a restore
// pays per imported device), a plain renewal among 1000 registered users, an
// expiry pass over them, a registered user's look-up, an imported device's
// read with its password exchange (what each challenged request pays, and
// the exchange alone) and parsing a REGISTER body.
#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_ipc.h"
#include "sipregsrv/sips_protocol_parse.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sipregsrv/sips_user_manager.h"

#include <station_bench.h>
#include <testsupport/temp_dir.h>

#include <syskit/dev_debug.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

template <typename Body> double per_op_us(int count, Body body)
{
    const auto start = bench_clock::now();
    for (int i = 0; i < count; ++i)
        body(i);
    return std::chrono::duration<double, std::micro>(bench_clock::now() - start).count() / count;
}

std::string long_number(int i)
{
    char name[16];
    std::snprintf(name, sizeof(name), "1001%02d%03d%02d", 1 + i / 5000, 1 + i / 50 % 100, i % 50);
    return name;
}

reg_user_info user(int i)
{
    reg_user_info u{};
    std::snprintf(u.user_name, sizeof(u.user_name), "%s", long_number(i).c_str());
    std::snprintf(u.user_ip, sizeof(u.user_ip), "10.0.%d.%d", i / 250, i % 250 + 1);
    u.user_port = 5060;
    u.reg_time = time(nullptr);
    u.expire_time = 600;
    u.dev_type = 6;
    u.protocol_version = 2;
    return u;
}

// The main application's side of the password exchange.
int main_app(char* payload, int* len, unsigned int load_type)
{
    if (load_type != SIPS_LOAD_GET_REG_PASSWORD)
        return 1;
    const std::string usable = "usable-" + std::string(payload, size_t(*len));
    *len = int(usable.size());
    std::memcpy(payload, usable.data(), usable.size());
    return 0;
}

// Imported devices named as long_number(0 .. count-1), each with a stored password.
std::string imported_rows_sql(int count)
{
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
           ") INSERT INTO imported_dev_info SELECT i, 5060, 1, 6, i % 100, 1 + i / 100, printf('SN%06d', i), 'admin',"
           " 'pw', '10.0.0.1', '255.255.255.0', '10.0.0.254',"
           " printf('1001%02d%03d%02d', 1 + i / 5000, 1 + i / 50 % 100, i % 50), printf('stored-%d', i) FROM n;";
}

} // namespace

int main()
{
    // As on a deployed station: lines go to the ring, only errors of level 1 are printed.
    set_debug_para(SYS_ERROR, MOD_IDX_MARK_ALL, DEBUG_PARA_UNCHANGED);
    constexpr int kDevices = SIPS_MAX_IMPORTED_DEVS;

    // Names and users are made before the clock starts: the timed loops pay
    // only for the registrar's own work.
    std::vector<std::string> names;
    std::vector<reg_user_info> users;
    for (int i = 0; i < kDevices; ++i) {
        names.push_back(long_number(i));
        users.push_back(user(i));
    }

    sip_server_cipher_table_init();
    const std::string cipher(SIPS_CIPHER_LEN, 'c');
    for (const std::string& name : names)
        sip_server_cipher_table_add(name.c_str(), cipher.c_str());
    char found[SIPS_CIPHER_LEN];
    const double lookup =
        per_op_us(200000, [&](int i) { sip_server_cipher_table_get(names[size_t(i % kDevices)].c_str(), found); });
    // What a developer would reach for instead: a standard hash map behind the same kind of lock.
    std::mutex map_mutex;
    std::unordered_map<std::string, std::string> map;
    for (const std::string& name : names)
        map.emplace(name, cipher);
    const double map_lookup = per_op_us(200000, [&](int i) {
        std::lock_guard<std::mutex> lock(map_mutex);
        auto it = map.find(names[size_t(i % kDevices)]);
        if (it != map.end())
            std::memcpy(found, it->second.data(), sizeof(found));
    });
    std::printf("cipher table lookup, %d names:    %8.3f us  (std::unordered_map %.3f us: %.1fx its time;"
                " no goal set)\n",
                kDevices, lookup, map_lookup, lookup / map_lookup);

    unsigned char key[SIPS_FIRST_LEVEL_KEY_LEN];
    const double derive = per_op_us(200, [&](int i) {
        generate_first_level_cipher({names[size_t(i)], "registration-pw"}, key, sizeof(key));
    });
    std::printf("first-level key (PBKDF2, 5000):   %8.1f us  (restore of %d devices: %.1f s)\n", derive, kDevices,
                derive * kDevices / 1e6);

    testsupport::TempDir dir("bench-sipregsrv");
    const std::string path = dir.path("dorin.bin");
    if (!station_bench::set_up_main_app("sipregsrv", main_app, path, imported_rows_sql(kDevices)))
        return 1;
    {
        user_info_file db(path.c_str(), nullptr);
        const auto fill_start = bench_clock::now();
        for (const reg_user_info& u : users)
            db.insert_regist_user_data(&u);
        const double fill_us =
            std::chrono::duration<double, std::micro>(bench_clock::now() - fill_start).count() / kDevices;
        std::printf("new user (memory and file):       %8.1f us\n", fill_us);
        const double renew = per_op_us(2000, [&](int i) { db.insert_regist_user_data(&users[size_t(i % kDevices)]); });
        std::printf("plain renewal, %d users:        %8.1f us\n", kDevices, renew);
        const double expiry = per_op_us(20, [&](int) { expire_reg_users(&db, time(nullptr)); });
        std::printf("expiry pass over %d users:      %8.1f us\n", kDevices, expiry);
        const double lookup_user = per_op_us(20000, [&](int i) {
            reg_user_info u{};
            std::memcpy(u.user_name, users[size_t(i % kDevices)].user_name, sizeof(u.user_name));
            db.inquire_specific_user_info(&u);
        });
        std::printf("user look-up, %d users:         %8.1f us\n", kDevices, lookup_user);
        dev_config_info dev{};
        const double imported = per_op_us(
            20000, [&](int i) { db.inquire_specific_dev_config_info(names[size_t(i % kDevices)].c_str(), &dev); });
        std::string usable;
        const double exchange =
            per_op_us(20000, [&](int) { get_sips_reg_password(get_sips_ipc_req_buf(), "stored-1", &usable); });
        std::printf("imported device read, %d devices: %6.1f us  (its password exchange alone %.1f us)\n", kDevices,
                    imported, exchange);
    }

    const char body[] = "<regXML><version>V2.0.0</version><regDevName>Indoor Station</regDevName>"
                        "<lockNum>1</lockNum><regDevSerial>Q12345678</regDevSerial><floorNum>12</floorNum>"
                        "<regDevMacAddr>aa:bb:cc:dd:ee:ff</regDevMacAddr></regXML>";
    const double parse = per_op_us(20000, [&](int) {
        sips_protocol_info info;
        sips_reg_body_parse(&info, body, sizeof(body) - 1);
    });
    std::printf("REGISTER body parse:              %8.2f us\n", parse);

    return 0;
}
