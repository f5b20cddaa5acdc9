/*
 * Checks the server's configuration object, the cipher table it updates, the global mode callback
 * and the manager tick period. Most tests follow one path: fill a plain parameter struct, hand it
 * to a setter of `config_file`, then read the effect through a query method or a public member.
 * The import test goes further, since its events change a process-wide cipher table that must
 * first have an IV, an initialised table and a random key. Interface names, the IV and the tick
 * period come from environment variables, so those tests set them before the call that depends on
 * them.
 */
#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_user_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Fields that are not passed stay zero, so the own number and device name are empty and the door
// class is 0 unless a case asks for another.
device_id_param station(uint8_t zone, int16_t building, uint8_t unit, uint16_t door_class = 0)
{
    device_id_param id{};
    id.zoneNo = zone;
    id.buildingNo = building;
    id.unitNo = unit;
    id.door_class = door_class;
    return id;
}

// One lookup: the station doing the classifying, the name it is given, and the expected outcome.
// The type is compared only when the expected result is 0; in refused cases its 0 is a filler.
struct type_case {
    device_id_param station;
    const char* name;
    int result;
    int type;
};

// The same name can classify differently depending on the station that asks. "10010100001" is a
// plain door for door class 0 and a class 3 door for door class 3, and a number from another zone
// or building is refused.
TEST(ClientType, ClassifiesLongNumbersAndSpecialNames)
{
    const device_id_param unit_station = station(1, 1, 1), class3 = station(1, 1, 1, 3), site = station(1, 0, 0);
    // The site rows probe the edges of the number ranges by their last three digits: 100 is a
    // transfer, 101 and 150 are site rooms, 151 is a management centre, 299 is a second site floor
    // type and 301 is refused. The refused unit rows cover a letter, ten digits instead of eleven,
    // and a leading plus or space, which a lenient number parser would accept.
    const type_case cases[] = {
        {unit_station, "10010199999", 0, SIPS_DEV_INDOOR},
        {unit_station, "10010100001", 0, SIPS_DEV_DOOR},
        {class3, "10010100001", 0, SIPS_DEV_DOOR_CLASS3},
        {unit_station, "TRANSFER", 0, SIPS_DEV_TRANSFER},
        {unit_station, "againdevice", 0, SIPS_DEV_AGAIN_DEVICE},
        {unit_station, "ManageCenter", 0, SIPS_DEV_MANAGE_CENTER},
        {site, "10000000100", 0, SIPS_DEV_TRANSFER},
        {site, "10000000101", 0, SIPS_DEV_SITE_ROOM},
        {site, "10000000150", 0, SIPS_DEV_SITE_ROOM},
        {site, "10000000151", 0, SIPS_DEV_MANAGE_CENTER},
        {site, "10000000299", 0, SIPS_DEV_SITE_FLOOR2},
        {site, "10000000301", -1, 0},
        {station(1, 1, 0), "10010000101", -1, 0}, // building without unit
        {unit_station, "1001010123a", -1, 0},
        {unit_station, "1001010123", -1, 0},
        {unit_station, "+1001010123", -1, 0},
        {unit_station, " 1001010123", -1, 0},
        {unit_station, "20010101234", -1, 0}, // other zone
        {unit_station, "10020101234", -1, 0}, // other building
    };
    config_file config;
    for (const auto& c : cases) {
        // One configuration object serves all the cases, so each call must fully override the
        // station set by the previous one.
        config.set_device_id_param(&c.station);
        client_type_info info{};
        EXPECT_EQ(c.result, config.verify_client_type(c.name, &info)) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(c.type, info.type) << c.name;
        }
    }
    // The digits split as 1, 001, 01 and 01234: zone 1, building 1, unit 1, and the last group
    // read as floor 12 and room 34.
    client_type_info info{};
    config.set_device_id_param(&unit_station);
    ASSERT_EQ(0, config.verify_client_type("10010101234", &info));
    EXPECT_EQ(1, info.zone);
    EXPECT_EQ(1, info.building);
    EXPECT_EQ(1, info.unit);
    EXPECT_EQ(12, info.floor);
    EXPECT_EQ(34, info.room);
    EXPECT_EQ(-1, config.verify_client_type(nullptr, &info));
}

// Zone offset in hours and minutes plus a daylight saving shift in minutes, with the exact header
// text they must give for the fixed clock.
struct zone_case {
    int hour, minutes, dst;
    const char* expected;
};

// The offset is subtracted from the clock, and the minutes take the sign of the hours. Hour 5 with
// 30 minutes moves 22:13:20 back to 16:43:20, while hour -5 moves it forward to 03:43:20 the next
// day whether the minutes are 30 or -30. With hour 0, 30 minutes are added, and 60 minutes of
// daylight saving take one hour off.
TEST(DateHeader, ShiftsByZoneAndDaylightSaving)
{
    const time_t clock = 1700000000; // Tue, 14 Nov 2023 22:13:20 UTC
    const zone_case cases[] = {
        {0, 0, 0, "Tue, 14 Nov 2023 22:13:20 GMT"},    {-5, 30, 0, "Wed, 15 Nov 2023 03:43:20 GMT"},
        {-5, -30, 0, "Wed, 15 Nov 2023 03:43:20 GMT"}, {5, 30, 0, "Tue, 14 Nov 2023 16:43:20 GMT"},
        {0, 30, 0, "Tue, 14 Nov 2023 22:43:20 GMT"},   {0, 0, 60, "Tue, 14 Nov 2023 21:13:20 GMT"},
    };
    config_file config;
    for (const auto& c : cases) {
        const time_config zone{c.hour, c.minutes};
        const dst_param dst{0, c.dst};
        config.set_time_config(&zone);
        config.set_dst_param(&dst);
        char text[64];
        ASSERT_EQ(0, config.generate_sip_server_gmt_time(text, sizeof(text), clock));
        EXPECT_STREQ(c.expected, text) << c.hour << ":" << c.minutes << " dst " << c.dst;
    }
    // A null buffer and a negative size are both refused with -1.
    char text[64];
    EXPECT_EQ(-1, config.generate_sip_server_gmt_time(nullptr, 64, clock));
    EXPECT_EQ(-1, config.generate_sip_server_gmt_time(text, -1, clock));
}

// Each field gets its own value where possible, so that a setter which mixes up two fields, such
// as the two ports, is noticed.
TEST(StartParameters, LandInTheConfiguration)
{
    sips_init_param p{};
    p.single_villa = 7;
    p.cn_version = 0;
    p.digital_system = 0;
    p.sips_port = 5070;
    p.sipc_port = 5080;
    p.lock_num = 3;
    p.time_zone = {8, 0};
    p.device_id = station(2, 3, 4);
    std::strcpy(p.device_id.own_number, "20030400000");
    std::memset(p.device_id.dev_name, 'N', sizeof(p.device_id.dev_name)); // unterminated: cut to the field
    p.need_verification = 0;
    p.dst = {0, 60};
    config_file config;
    ASSERT_EQ(0, config.set_sips_init_param(&p));
    // The input was 7: a nonzero flag is stored as 1, not as the number received.
    EXPECT_EQ(1, config.m_single_villa);
    EXPECT_EQ(0, config.m_cn_version);
    EXPECT_EQ(0, config.m_digital_system);
    EXPECT_EQ(0, config.m_need_verification);
    EXPECT_EQ(5070, config.m_sips_port);
    EXPECT_EQ(5080, config.m_sipc_port);
    EXPECT_EQ(3, config.m_lock_num);
    EXPECT_EQ(8, config.m_zone_hour);
    EXPECT_EQ(60, config.m_dst_minutes);
    EXPECT_EQ(4, config.m_unit_no);
    EXPECT_EQ("20030400000", config.own_number());
    // The source has no terminator, so the setter has to bound the copy itself; 34 characters
    // survive.
    EXPECT_EQ(std::string(34, 'N'), config.dev_name());
    EXPECT_EQ(-1, config.set_sips_init_param(nullptr));
}

// Values 0 and 2 both select the Ethernet setting, here the loopback interface, and 1 selects the
// wireless one, which names no existing interface and so fails.
TEST(ActiveInterface, AddressComesFromTheSelectedInterface)
{
    setenv(SIPS_ETH_IF_SETTING, "lo", 1);
    setenv(SIPS_WLAN_IF_SETTING, "no-such-if0", 1);
    config_file config;
    char addr[20];
    for (uint32_t value : {0u, 2u}) {
        config.set_acive_net_if(value);
        ASSERT_EQ(0, config.get_active_ipaddr(addr, sizeof(addr))) << value;
        EXPECT_STREQ("127.0.0.1", addr);
    }
    config.set_acive_net_if(1);
    EXPECT_EQ(-1, config.get_active_ipaddr(addr, sizeof(addr)));
    EXPECT_EQ(-1, config_file::get_ipaddr_by_interface_name("lo", addr, 15));
    unsetenv(SIPS_WLAN_IF_SETTING);
}

// One event record is reused throughout, with only the event code and password changed, so all
// steps act on the same name: refused add, add, change, delete.
TEST(ImportEvents, ChangeTheCipherTable)
{
    setenv(SIPS_CIPHER_IV_SETTING, "000102030405060708090a0b0c0d0e0f", 1);
    ASSERT_EQ(0, sip_server_cipher_table_init());
    const unsigned char key[16] = {9};
    ASSERT_EQ(0, set_random_key(key, sizeof(key)));
    config_file config;
    import_dev_event ev{};
    ev.event = SIPS_IMPORT_DEV_ADDED;
    std::strcpy(ev.reg_name, "10010101234");
    EXPECT_EQ(-1, config.update_import_dev_event(&ev)); // no password
    char cipher[SIPS_CIPHER_LEN];
    EXPECT_EQ(-1, sip_server_cipher_table_get("10010101234", cipher));

    std::strcpy(ev.reg_password, "pw");
    ASSERT_EQ(0, config.update_import_dev_event(&ev));
    ASSERT_EQ(0, sip_server_cipher_table_get("10010101234", cipher));
    // The cipher is a fixed-width field, so it is copied with its full length and not as a
    // terminated string.
    const std::string first(cipher, sizeof(cipher));
    ev.event = SIPS_IMPORT_DEV_CHANGED;
    std::strcpy(ev.reg_password, "pw2");
    ASSERT_EQ(0, config.update_import_dev_event(&ev));
    ASSERT_EQ(0, sip_server_cipher_table_get("10010101234", cipher));
    // A changed event must replace the stored entry: a new password for the same name gives a
    // different cipher.
    EXPECT_NE(first, std::string(cipher, sizeof(cipher)));

    ev.event = SIPS_IMPORT_DEV_DELETED;
    ASSERT_EQ(0, config.update_import_dev_event(&ev));
    EXPECT_EQ(-1, sip_server_cipher_table_get("10010101234", cipher));
    // An unknown event code and a null event are both refused.
    ev.event = 9;
    EXPECT_EQ(-1, config.update_import_dev_event(&ev));
    EXPECT_EQ(-1, config.update_import_dev_event(nullptr));

    const uint32_t print_table = 1, other = 2;
    EXPECT_EQ(0, config.print_data(&print_table));
    EXPECT_EQ(-1, config.print_data(&other));
}

// The flag starts as true so that the first EXPECT_FALSE proves the reader wrote to it. Without a
// callback the reader returns -1; with one it returns whatever the callback returns.
TEST(ModeHook, ReadersSeeTheInstalledCallback)
{
    bool installed = true;
    sipc_call_back.callback = nullptr;
    EXPECT_EQ(-1, sipc_call_back_mode(&installed));
    EXPECT_FALSE(installed);
    ASSERT_EQ(0, sip_call_back_init());
    EXPECT_EQ(0, sipc_call_back_mode(&installed));
    EXPECT_TRUE(installed);
    sipc_call_back.callback = [] { return 7; }; // a loaded library may replace it
    EXPECT_EQ(7, sipc_call_back_mode());
    sip_call_back_init();
}

// Accepted values are whole numbers from 1 to 3600000 milliseconds. Empty text, zero, a negative
// number, trailing characters as in "20x" and 3600001 all fall back to the default, which is kept
// in seconds and so multiplied by 1000.
TEST(ManagerTick, SettingShortensThePeriodAndBadValuesKeepTheDefault)
{
    const unsigned standard = SIPS_MANAGER_TICK_S * 1000u;
    const struct {
        const char* value; // nullptr: not set
        unsigned ms;
    } cases[] = {
        {nullptr, standard}, {"", standard},    {"200", 200},          {"1", 1}, {"3600000", 3600000}, {"0", standard},
        {"-5", standard},    {"20x", standard}, {"3600001", standard},
    };
    for (const auto& c : cases) {
        // The trace names the failing case; a null value is given a text because it cannot be
        // streamed as a string.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv(SIPS_MANAGER_TICK_SETTING, c.value, 1);
        else
            unsetenv(SIPS_MANAGER_TICK_SETTING);
        EXPECT_EQ(manager_tick_ms(), c.ms);
    }
    unsetenv(SIPS_MANAGER_TICK_SETTING);
}

} // namespace
