/*
 * Runs user_info_file against a real SQLite file and compares its two copies of the registered
 * users, one in memory and one in the file. SetUp fills a fresh file through the sqlite3 tool
 * before constructing the object, because construction loads the rows. Tests then look from two
 * sides: the object's user lookups show the memory copy, the tool shows the file. Imported devices
 * are instead read from the file at each lookup, their passwords fetched from test_main_app over
 * the bus. That application outlives a single test, so its request counter is compared by
 * difference.
 */
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sipregsrv/sips_user_manager.h"
#include "test_main_app.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Shared by the whole test program and never reset. Each fixture's own db adds to it in SetUp, so
// a test must compare against a value it read itself.
std::atomic<int> g_manager_starts{0};

void count_manager_start(user_info_file*)
{
    ++g_manager_starts;
}

// The default times make a registration that ends at 1000 + 600 = 1600, far in the past by the
// real clock. That does no harm while a test passes its own "now" to expire_reg_users.
reg_user_info make_user(const char* name, const char* ip, uint16_t port, int64_t reg_time = 1000, int expire = 600)
{
    reg_user_info u{};
    std::snprintf(u.user_name, sizeof(u.user_name), "%s", name);
    std::snprintf(u.user_ip, sizeof(u.user_ip), "%s", ip);
    u.user_port = port;
    u.reg_time = reg_time;
    u.expire_time = expire;
    u.dev_type = SIPS_DEV_INDOOR;
    u.floor_num = 3;
    u.protocol_version = 2;
    u.lock_num = 1;
    std::snprintf(u.dev_mac, sizeof(u.dev_mac), "%s", "aa:bb:cc:dd:ee:ff");
    std::snprintf(u.dev_serial, sizeof(u.dev_serial), "%s", "SN0001");
    std::snprintf(u.devName, sizeof(u.devName), "%s", "Indoor");
    return u;
}

// The order in SetUp matters: the bus must be registered before a lookup can ask for a password,
// and the schema and fixture rows must be in the file before db opens it.
class UserDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test_main_app::instance().registered());
        path = dir.file("dorin.bin");
        sqlite_cli(path, std::string(shared_db_schema()) + extra_fixture());
        // The station is 1/1/1, so numbers starting 100101 belong to it, while 20010101234 is a
        // stranger.
        device_id_param id{};
        id.zoneNo = 1;
        id.buildingNo = 1;
        id.unitNo = 1;
        get_config_file()->set_device_id_param(&id);
        // Set again for every test, because one of them changes it to 1 and the configuration
        // object is reached through a global accessor.
        get_config_file()->m_cn_version = 0;
        db = std::make_unique<user_info_file>(path.c_str(), count_manager_start);
    }
    // Extra SQL run after the schema. It is called from SetUp and not from a constructor, so the
    // override of a derived fixture is the one that runs.
    virtual std::string extra_fixture() { return ""; }

    // Taking the record by value lets a test pass a temporary where the database call wants a
    // pointer; whatever the call might write to it is lost.
    int insert(reg_user_info u) { return db->insert_regist_user_data(&u); }
    int remove(reg_user_info u) { return db->delete_specific_user_data(&u); }

    // Rows of the file copy as the sqlite3 tool sees them.
    std::string file_rows(const std::string& columns = "id, user_name, user_ip, user_port, reg_time")
    {
        // Sorting by id fixes the order for exact comparison. Columns are joined by '|', each row
        // ends with a newline, and an empty table gives an empty string.
        return sqlite_cli(path, "SELECT " + columns + " FROM reg_user ORDER BY id;");
    }

    temp_dir dir;
    std::string path;
    std::unique_ptr<user_info_file> db;
};

TEST_F(UserDb, NewUserGoesToBothCopies)
{
    const reg_user_info u = make_user("10010101234", "192.0.2.10", 5060);
    ASSERT_EQ(0, db->insert_regist_user_data(&u));
    EXPECT_EQ("1|10010101234|192.0.2.10|5060|1000\n", file_rows());
    // Only the name is filled in: it is the lookup key, and the call fills the other fields from
    // the stored user.
    reg_user_info found{};
    std::strcpy(found.user_name, "10010101234");
    ASSERT_EQ(0, db->inquire_specific_user_info(&found));
    EXPECT_STREQ("192.0.2.10", found.user_ip);
    EXPECT_EQ(1000, found.reg_time);
    EXPECT_EQ(600, found.expire_time);
    EXPECT_STREQ("SN0001", found.dev_serial);
}

TEST_F(UserDb, PlainRenewalStaysInMemoryAndAChangeReachesTheFile)
{
    reg_user_info u = make_user("10010101234", "192.0.2.10", 5060);
    ASSERT_EQ(0, db->insert_regist_user_data(&u));
    // 64-bit registration times survive the round trip.
    u.reg_time = int64_t(1) << 33;
    // Time, period and device name change here, but address and port do not. Memory takes the new
    // time and period, while the file row keeps its 1000.
    u.expire_time = 1200;
    std::strcpy(u.devName, "Renamed");
    ASSERT_EQ(0, db->insert_regist_user_data(&u));
    EXPECT_EQ("1|10010101234|192.0.2.10|5060|1000\n", file_rows());
    reg_user_info found{};
    std::strcpy(found.user_name, u.user_name);
    ASSERT_EQ(0, db->inquire_specific_user_info(&found));
    EXPECT_EQ(int64_t(1) << 33, found.reg_time);
    EXPECT_EQ(1200, found.expire_time);
    EXPECT_STREQ("Indoor", found.devName); // a name change alone is not written

    // A new port makes the renewal worth writing. The whole record then goes to the file,
    // including the name and the time (2^33 = 8589934592) that the previous renewal left out.
    u.user_port = 5062;
    ASSERT_EQ(0, db->insert_regist_user_data(&u));
    EXPECT_EQ("1|10010101234|192.0.2.10|5062|8589934592|Renamed\n",
              file_rows("id, user_name, user_ip, user_port, reg_time, devName"));
}

TEST_F(UserDb, RemovalAndClearEmptyBothCopies)
{
    // The apostrophe in the third name would break any SQL statement that pasted the name into its
    // text unescaped.
    for (const char* name : {"10010101234", "10010101235", "it's"})
        ASSERT_EQ(0, insert(make_user(name, "192.0.2.10", 5060)));
    // Address and port differ from what was stored, so the lookup and the removal below must match
    // on the name alone.
    const reg_user_info quoted = make_user("it's", "", 0);
    reg_user_info found = quoted;
    EXPECT_EQ(0, db->inquire_specific_user_info(&found));
    ASSERT_EQ(0, db->delete_specific_user_data(&quoted));
    EXPECT_EQ("1|10010101234\n2|10010101235\n", file_rows("id, user_name"));
    // The lookup above overwrote this record, so it is set back before asking memory for the
    // removed user.
    found = quoted;
    EXPECT_EQ(-1, db->inquire_specific_user_info(&found));
    // An empty name is refused and does not count as a removal that matched nothing.
    EXPECT_EQ(-1, remove(make_user("", "", 0)));

    ASSERT_EQ(0, insert(make_user("10010101236", "192.0.2.99", 5060)));
    const sql_clause by_address("WHERE user_ip = ?", {"192.0.2.99"});
    ASSERT_EQ(0, db->delete_reg_user_by_condition(&by_address));
    EXPECT_EQ("1|10010101234\n2|10010101235\n", file_rows("id, user_name"));
    // A missing condition is an error; it must not be taken as "delete everyone", which is what
    // clear_reg_user_info is for.
    EXPECT_EQ(-1, db->delete_reg_user_by_condition(nullptr));

    ASSERT_EQ(0, db->clear_reg_user_info());
    EXPECT_EQ("", file_rows());
    found = make_user("10010101234", "", 0);
    EXPECT_EQ(-1, db->inquire_specific_user_info(&found));
}

TEST_F(UserDb, IdsFollowTheHighestRowInMemory)
{
    for (const char* name : {"a1", "a2", "a3"})
        ASSERT_EQ(0, insert(make_user(name, "192.0.2.1", 1)));
    // A new id is the highest one in memory plus one. The gap at 2 is not filled while a3 holds 3,
    // so a4 gets 4. Once a4 and a3 are gone the highest is 1, and a5 gets 2, an id used before.
    ASSERT_EQ(0, remove(make_user("a2", "", 0)));
    ASSERT_EQ(0, insert(make_user("a4", "192.0.2.1", 1)));
    ASSERT_EQ(0, remove(make_user("a4", "", 0)));
    ASSERT_EQ(0, remove(make_user("a3", "", 0)));
    ASSERT_EQ(0, insert(make_user("a5", "192.0.2.1", 1)));
    EXPECT_EQ("1|a1\n2|a5\n", file_rows("id, user_name"));
}

TEST_F(UserDb, LatestDoorIsTheOneWithTheLaterRegistration)
{
    // With no door registered the call reports -1, not an empty record with success.
    reg_user_info none{};
    EXPECT_EQ(-1, db->get_lastest_reg_user_info(&none));
    for (auto [name, when] :
         {std::pair<const char*, int64_t>{"10010100001", 2000}, {"10010100002", 3000}, {"10010100003", 1000}}) {
        // The latest time, 3000, belongs to the door inserted second, so picking simply the first
        // or the last row would fail the test.
        reg_user_info door = make_user(name, "192.0.2.20", 5060, when);
        door.dev_type = SIPS_DEV_DOOR_CLASS3;
        ASSERT_EQ(0, db->insert_regist_user_data(&door));
    }
    reg_user_info latest{};
    ASSERT_EQ(0, db->get_lastest_reg_user_info(&latest));
    EXPECT_STREQ("10010100002", latest.user_name);
    std::vector<reg_user_info> doors;
    db->inquire_sub_door_info(doors);
    EXPECT_EQ(3u, doors.size());
}

TEST_F(UserDb, RegisterClassifiesStampsAndSkipsTheMainDoor)
{
    get_config_file()->m_cn_version = 1;
    reg_user_info indoor = make_user("10010101234", "192.0.2.30", 5060, 0);
    // A floor that contradicts the number, and a registration time of 0 above, show that both are
    // replaced: the floor becomes 12 and the time the current one.
    indoor.floor_num = 99;
    // Read before the call, so that the comparison also holds when the clock moves to the next
    // second in between.
    const int64_t before = time(nullptr);
    ASSERT_EQ(0, db->proc_user_regist_msg(&indoor));
    EXPECT_EQ(SIPS_DEV_INDOOR, indoor.dev_type);
    EXPECT_EQ(12, indoor.floor_num); // the floor of the long number
    EXPECT_GE(indoor.reg_time, before);

    // Both of these are refused with -1 and leave no row: the first is the main door of this very
    // unit, the second has a number from another zone.
    reg_user_info main_door = make_user("10010100000", "192.0.2.31", 5060);
    EXPECT_EQ(-1, db->proc_user_regist_msg(&main_door));
    reg_user_info stranger = make_user("20010101234", "192.0.2.32", 5060);
    EXPECT_EQ(-1, db->proc_user_regist_msg(&stranger));
    EXPECT_EQ("10010101234|6|12\n", file_rows("user_name, dev_type, floor_num"));

    EXPECT_EQ(0, db->proc_user_unregist_msg(&indoor));
    EXPECT_EQ("", file_rows());
}

TEST_F(UserDb, ExpiryRemovesEveryKindOfDeviceOnceItsPeriodIsOver)
{
    const int types[] = {SIPS_DEV_DOOR,     SIPS_DEV_DOOR_CLASS3,   SIPS_DEV_INDOOR,
                         SIPS_DEV_TRANSFER, SIPS_DEV_MANAGE_CENTER, SIPS_DEV_SITE_ROOM};
    int n = 0;
    // Each type gets a pair with the same number: "old" ends at 1000 + 600 = 1600, "new" at 1100 +
    // 600 = 1700. The number moves on only in the second name.
    for (int type : types) {
        reg_user_info u = make_user(("old" + std::to_string(n)).c_str(), "192.0.2.40", 5060, 1000, 600);
        u.dev_type = type;
        ASSERT_EQ(0, db->insert_regist_user_data(&u));
        u = make_user(("new" + std::to_string(n++)).c_str(), "192.0.2.41", 5060, 1100, 600);
        u.dev_type = type;
        ASSERT_EQ(0, db->insert_regist_user_data(&u));
    }
    EXPECT_EQ(0, expire_reg_users(db.get(), 1600)); // reg_time + expire_time is not yet below now
    // The result is the number of users removed, one "old" for each of the six types. A single
    // second past the end is enough.
    EXPECT_EQ(6, expire_reg_users(db.get(), 1601));
    EXPECT_EQ("new0\nnew1\nnew2\nnew3\nnew4\nnew5\n", file_rows("user_name"));
}

TEST_F(UserDb, ManagerStartsWheneverThereIsAConnection)
{
    // Read after SetUp, whose own db has already been counted.
    const int before = g_manager_starts;
    // The folder does not exist, so the file cannot be opened; the callback must run all the same,
    // and exactly once.
    user_info_file without_file(dir.file("no/such/dir/dorin.bin").c_str(), count_manager_start);
    EXPECT_EQ(before + 1, g_manager_starts);
    // Registered users then live in memory only: the file insert fails.
    reg_user_info u = make_user("10010101234", "192.0.2.1", 1);
    // -3 reports the failed file write only. The user stays in memory, as the lookup below shows.
    EXPECT_EQ(-3, without_file.insert_regist_user_data(&u));
    reg_user_info found = make_user("10010101234", "", 0);
    EXPECT_EQ(0, without_file.inquire_specific_user_info(&found));
}

// Fills the table to its limit before the start. The stored times end at 5 + 600 = 605, so every
// row would be long expired if they were kept.
class UserDbWithFileRows : public UserDb {
    std::string extra_fixture() override
    {
        // One transaction around all the inserts spares a separate commit for each row.
        std::string sql = "BEGIN;";
        for (int i = 1; i <= SIPS_MAX_REG_USERS; ++i)
            sql += "INSERT INTO reg_user VALUES (" + std::to_string(i) + ", 'u" + std::to_string(i) +
                   "', '192.0.2.9', 5060, '5', '600', 6, 1, 2, 'SN', 'MAC', 1, 'dev');";
        return sql + "COMMIT;";
    }
};

TEST_F(UserDbWithFileRows, StartCopiesTheFileWithFreshTimesAndCapsNewUsersOnly)
{
    reg_user_info u{};
    std::strcpy(u.user_name, "u1000");
    const int64_t now = time(nullptr);
    ASSERT_EQ(0, db->inquire_specific_user_info(&u));
    // The times were stamped in SetUp, before now was read, so a few seconds' difference is
    // allowed.
    EXPECT_GE(u.reg_time, now - 5);
    EXPECT_EQ(0, expire_reg_users(db.get(), now));

    // Memory already holds the maximum, so a name not yet known is refused, while the renewal of
    // u1000 below needs no new place.
    EXPECT_EQ(-1, insert(make_user("u1001", "192.0.2.9", 5060)));
    reg_user_info renewal = make_user("u1000", "192.0.2.9", 5060, now + 10);
    // Serial, MAC and floor are set to what the file row holds, so this counts as a plain renewal.
    // The device name still differs, which alone causes no write.
    std::strcpy(renewal.dev_serial, "SN");
    std::strcpy(renewal.dev_mac, "MAC");
    renewal.floor_num = 1;
    EXPECT_EQ(0, db->insert_regist_user_data(&renewal));
    EXPECT_EQ("1000\n", sqlite_cli(path, "SELECT count(*) FROM reg_user;"));
}

// Three devices for three password cases: stored-1 can be given an answer, stored-unknown has
// none, and NULL leaves nothing to ask about.
class ImportedDevices : public UserDb {
    std::string extra_fixture() override
    {
        return "INSERT INTO imported_dev_info VALUES (1, 8000, 1, 3, 1, 12, 'SN0001', 'admin', 'adm1',"
               " '192.0.2.50', '255.255.255.0', '192.0.2.1', '10010101234', 'stored-1');"
               "INSERT INTO imported_dev_info VALUES (2, 8000, 1, 1, 1, 0, 'SN0002', 'admin', 'adm2',"
               " '192.0.2.51', '255.255.255.0', '192.0.2.1', '10010100001', 'stored-unknown');"
               "INSERT INTO imported_dev_info VALUES (3, 8000, 1, 3, 2, 12, 'SN0003', 'admin', 'adm3',"
               " '192.0.2.52', '255.255.255.0', '192.0.2.1', '10010101235', NULL);";
    }
};

TEST_F(ImportedDevices, LookupsTakeTheUsablePasswordFromTheMainApplication)
{
    // The stored text is what gets sent, and the reply is the password to use. Of this reply's 23
    // characters the first 19 fit, with the terminator after them.
    test_main_app::instance().set_password("stored-1", "usable-password-1234567");
    dev_config_info dev{};
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", &dev));
    EXPECT_EQ(12, dev.indoor_floor);
    EXPECT_STREQ("192.0.2.50", dev.cfg_ipaddr);
    EXPECT_STREQ("usable-password-123", dev.reg_password); // cut to the field
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", "SN0001", &dev));
    // The name exists but the serial does not belong to it: both must match.
    EXPECT_EQ(-1, db->inquire_specific_dev_config_info("10010101234", "SN9999", &dev));
    EXPECT_EQ(-1, db->inquire_specific_dev_config_info("19999999999", &dev));
    // These return a yes or no, 1 or 0, unlike the lookups, where 0 means found.
    EXPECT_EQ(1, db->is_reg_user_imported("10010100001"));
    EXPECT_EQ(0, db->is_reg_user_imported("10010100009"));
}

TEST_F(ImportedDevices, UnansweredOrMissingPasswordIsEmpty)
{
    const int asked = test_main_app::instance().password_requests();
    std::vector<dev_config_info> devices;
    ASSERT_EQ(0, db->inquire_import_dev_info(devices));
    ASSERT_EQ(3u, devices.size());
    EXPECT_STREQ("10010100001", devices[1].reg_name);
    EXPECT_STREQ("", devices[1].reg_password); // the main application did not answer
    EXPECT_STREQ("", devices[2].reg_password); // nothing stored: nothing asked
    // Two requests for three devices: an unanswered one is counted too, the NULL one is never
    // sent. A password without an answer does not fail the query or drop the device.
    EXPECT_EQ(asked + 2, test_main_app::instance().password_requests());
}

TEST_F(ImportedDevices, EveryLookupReadsTheRowAsTheMainApplicationLeftIt)
{
    // Two challenged requests of one device, its row changed in between.
    test_main_app& app = test_main_app::instance();
    app.set_password("stored-1", "usable-1");
    app.set_password("stored-2", "usable-2");
    dev_config_info dev{};
    int asked = app.password_requests();
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", &dev));
    EXPECT_STREQ("usable-1", dev.reg_password);
    EXPECT_EQ(++asked, app.password_requests());
    sqlite_cli(path, "UPDATE imported_dev_info SET reg_password = 'stored-2', cfg_ipaddr = '192.0.2.60'"
                     " WHERE reg_name = '10010101234';");
    // Cleared so that values from the first lookup cannot pass for the result of this one.
    dev = dev_config_info{};
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", "SN0001", &dev));
    EXPECT_STREQ("usable-2", dev.reg_password);
    EXPECT_STREQ("192.0.2.60", dev.cfg_ipaddr);
    EXPECT_EQ(++asked, app.password_requests());
    sqlite_cli(path, "UPDATE imported_dev_info SET reg_password = NULL WHERE reg_name = '10010101234';");
    // dev still holds "usable-2" here, so the lookup itself has to empty the field.
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", &dev));
    EXPECT_STREQ("", dev.reg_password); // nothing stored: nothing asked
    EXPECT_EQ(asked, app.password_requests());
    sqlite_cli(path, "DELETE FROM imported_dev_info WHERE reg_name = '10010101234';");
    EXPECT_EQ(-1, db->inquire_specific_dev_config_info("10010101234", &dev));
}

TEST_F(ImportedDevices, ColumnsAreReadByNameWhateverTheTableLooksLike)
{
    // The main application rebuilds its table, columns in another order, one
    // of them gone and one added: the lookup prepared before still reads by name.
    test_main_app::instance().set_password("stored-7", "usable-7");
    dev_config_info dev{};
    // Reads the table once in its old shape, so that the same lookup meets the new shape later.
    ASSERT_EQ(0, db->inquire_specific_dev_config_info("10010101234", &dev));
    sqlite_cli(path, "DROP TABLE imported_dev_info;"
                     "CREATE TABLE imported_dev_info (reg_password TEXT, note TEXT, reg_name TEXT, device_sn TEXT,"
                     " indoor_floor int, channel_id int, cfg_ipaddr TEXT);"
                     "INSERT INTO imported_dev_info VALUES ('stored-7', 'x', '10010101234', 'SN0007', '7 floors',"
                     " 42, NULL);");
    // Both lookups, the one that read the table before it was rebuilt too.
    for (const char* sn : {"SN0007", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(sn ? "by name and serial" : "by name, read before");
        dev = dev_config_info{};
        // A null serial selects the overload that goes by name alone.
        ASSERT_EQ(0, sn ? db->inquire_specific_dev_config_info("10010101234", sn, &dev)
                        : db->inquire_specific_dev_config_info("10010101234", &dev));
        EXPECT_STREQ("usable-7", dev.reg_password);
        EXPECT_STREQ("SN0007", dev.device_sn);
        EXPECT_EQ(7, dev.indoor_floor); // the leading decimal number
        EXPECT_EQ(42, dev.channel_id);
        EXPECT_EQ(0, dev.cfg_port);       // no such column
        EXPECT_STREQ("", dev.cfg_ipaddr); // NULL
        EXPECT_STREQ("", dev.login_name); // no such column
    }
}

TEST_F(ImportedDevices, OtherQueriesGoOnWhileThePasswordIsAsked)
{
    // The main application, before it answers, has sipregsrv's other threads
    // query the database: none of them waits for the exchange to end.
    test_main_app& app = test_main_app::instance();
    app.set_password("stored-1", "usable-1");
    ASSERT_EQ(0, insert(make_user("10010101234", "192.0.2.9", 5060)));
    std::atomic<int> found{0};
    // The first lookup is waiting for its answer while this runs, and the answer is not sent until
    // the other thread has finished. If the lookup kept the database locked meanwhile, that thread
    // could not get its rows.
    app.on_password_request([&] {
        std::thread other([&] {
            reg_user_info u{};
            std::strcpy(u.user_name, "10010101234");
            // The device asked for here has no stored password. One that needed a password would
            // have to be answered by the bus thread, which is itself waiting in join().
            dev_config_info imported{};
            if (db->inquire_specific_user_info(&u) == 0 &&
                db->inquire_specific_dev_config_info("10010101235", &imported) == 0)
                ++found;
        });
        other.join();
    });
    dev_config_info dev{};
    const int rc = db->inquire_specific_dev_config_info("10010101234", &dev);
    // Removed before the assertion, which may leave the test early: the application lives on, and
    // the hook refers to local variables of this test.
    app.on_password_request(nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("usable-1", dev.reg_password);
    EXPECT_EQ(1, found.load());
}

} // namespace
