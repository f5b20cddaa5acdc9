/*
 * Checks the register cipher and SIP message encoding against values computed separately by the
 * python3 and openssl command lines. A name and password give a first-level key, that key encrypts
 * the 16-byte random key, and the Base64 result is kept in a table under the name. The random key,
 * the table and the IV environment setting are shared by the whole process, so the fixture sets
 * them again before each test. Later tests cover key copies, key renewal by time of day, message
 * encoding and the table's refill from a database.
 */
#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_user_info_db.h"
#include "test_main_app.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Hex text, 32 digits for one 16-byte AES block, because the same string goes into the environment
// setting and to openssl's -iv.
const char kIv[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const unsigned char kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Lower-case digits, as python's hex() prints them, so keys from both sides compare as plain
// strings.
std::string hex_of(const unsigned char* bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Command output may end in a line break, which would make an equal value compare as different.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The first-level key as python's hashlib computes it.
std::string python_first_level(const std::string& name, const std::string& pwd)
{
    // The input goes through stdin, so the shell never interprets a name or password. The cut to
    // 63 counts bytes, not characters, and zeros then fill the block to 64. The salt is empty.
    return trimmed(run_command("python3 -c \"import hashlib,sys; b=sys.stdin.buffer.read()[:63]; b+=bytes(64-len(b)); "
                               "print(hashlib.pbkdf2_hmac('sha256', b, b'', 5000, 16).hex())\"",
                               name + "_" + pwd));
}

// AES-128-CBC without padding and Base64, as the openssl command line computes them.
std::string openssl_cbc_base64(const std::string& plain, const std::string& key_hex)
{
    // With -nopad openssl takes whole 16-byte blocks only, so callers pass plain text through
    // zero_filled or give exactly 16 bytes. -A keeps the Base64 on one line.
    return trimmed(run_command(
        "openssl enc -aes-128-cbc -nopad -nosalt -K " + key_hex + " -iv " + kIv + " | openssl base64 -A", plain));
}

std::string zero_filled(std::string text)
{
    // Rounds up to whole blocks: 24 bytes become (24 + 15) / 16 * 16 = 32, while 48 stay 48.
    text.resize((text.size() + 15) / 16 * 16, '\0');
    return text;
}

class Cipher : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv(SIPS_CIPHER_IV_SETTING, kIv, 1);
        ASSERT_EQ(0, sip_server_cipher_table_init());
        // A table entry is returned without recomputing, so one left by an earlier test for the
        // same name would hide a wrong result.
        sip_server_cipher_table_reset();
        ASSERT_EQ(0, set_random_key(kKey, sizeof(kKey)));
    }
    void TearDown() override { unsetenv(SIPS_CIPHER_IV_SETTING); }

    static std::string first_level_hex(const cipher_manager& dev)
    {
        unsigned char key[16];
        // A failure gives an empty string, which cannot match the 32 digits expected and so fails
        // the comparison.
        return generate_first_level_cipher(dev, key, sizeof(key)) == 0 ? hex_of(key, sizeof(key)) : "";
    }
};

TEST_F(Cipher, FirstLevelKeyMatchesPythonPbkdf2)
{
    // The second case is 35 + 1 + 30 = 66 bytes, so the last three characters of the password drop
    // out. The third has a password of non-ASCII bytes, used as they are.
    const cipher_manager cases[] = {
        {"10010101234", "reg-pass-01"},
        {std::string(35, 'n'), std::string(30, 'p')}, // "name_password" cut to 63 characters
        {"x", "\xe4\xbd\xa0\xe5\xa5\xbd"},
    };
    for (const auto& dev : cases)
        EXPECT_EQ(python_first_level(dev.regist_name, dev.regist_pwd), first_level_hex(dev)) << dev.regist_name;
    EXPECT_EQ(first_level_hex(cases[0]), first_level_hex(cases[0]));
}

TEST_F(Cipher, RegisterCipherMatchesOpensslAndIsKeptInTheTable)
{
    cipher_manager dev{"10010101234", "reg-pass-01"};
    const std::string expected = openssl_cbc_base64(std::string(reinterpret_cast<const char*>(kKey), 16),
                                                    python_first_level(dev.regist_name, dev.regist_pwd));
    // 16 bytes encrypt to one block without padding, and 16 bytes take 24 Base64 characters.
    ASSERT_EQ(24u, expected.size());
    char cipher[64] = {};
    ASSERT_EQ(0, generate_register_cipher(dev, cipher, sizeof(cipher)));
    EXPECT_EQ(expected, cipher);
    // The table's copy is compared by length, as it holds just the cipher's characters with no
    // terminator.
    char stored[SIPS_CIPHER_LEN];
    ASSERT_EQ(0, sip_server_cipher_table_get(dev.regist_name.c_str(), stored));
    EXPECT_EQ(expected, std::string(stored, sizeof(stored)));

    // The table answers until the next restore, even for a changed password.
    dev.regist_pwd = "changed";
    ASSERT_EQ(0, generate_register_cipher(dev, cipher, sizeof(cipher)));
    EXPECT_EQ(expected, cipher);

    // The given-key form computes afresh and leaves the table alone.
    const std::string fresh = openssl_cbc_base64(std::string(reinterpret_cast<const char*>(kKey), 16),
                                                 python_first_level(dev.regist_name, dev.regist_pwd));
    // The text is kKey in Base64, as get_random_key returns it in a later test, so only the
    // changed password makes this result differ from the stored one.
    ASSERT_EQ(0, generate_register_cipher(dev, "EDJUdpi63P4BI0VniavN7w==", cipher, sizeof(cipher)));
    EXPECT_EQ(fresh, cipher);
    ASSERT_EQ(0, sip_server_cipher_table_get(dev.regist_name.c_str(), stored));
    EXPECT_EQ(expected, std::string(stored, sizeof(stored)));
}

TEST_F(Cipher, RefusesMissingInputsAndAnUnsetIv)
{
    char cipher[64];
    EXPECT_EQ(-1, generate_register_cipher({"", "p"}, cipher, sizeof(cipher)));
    EXPECT_EQ(-1, generate_register_cipher({"n", ""}, cipher, sizeof(cipher)));
    // 24 bytes would hold the characters but not the terminator.
    EXPECT_EQ(-1, generate_register_cipher({"n", "p"}, cipher, 24));
    // The IV is looked up at the time of the call: SetUp had set it, yet removing it now makes the
    // same request fail.
    unsetenv(SIPS_CIPHER_IV_SETTING);
    EXPECT_EQ(-1, generate_register_cipher({"n", "p"}, cipher, sizeof(cipher)));
    char stored[SIPS_CIPHER_LEN];
    // The refused calls above must not have left an entry for this name.
    EXPECT_EQ(-1, sip_server_cipher_table_get("n", stored));
    setenv(SIPS_CIPHER_IV_SETTING, "0011", 1); // too short
    EXPECT_EQ(-1, generate_register_cipher({"n", "p"}, cipher, sizeof(cipher)));
}

TEST_F(Cipher, RandomKeyCopiesAreCutToTheArea)
{
    // The 0xAA fill shows how far the copy writes: 16 key bytes, one zero after them, and nothing
    // from byte 17 on.
    unsigned char raw[20];
    std::memset(raw, 0xAA, sizeof(raw));
    ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_RAW, raw, sizeof(raw)));
    EXPECT_EQ(0, std::memcmp(raw, kKey, 16));
    EXPECT_EQ(0, raw[16]);
    EXPECT_EQ(0xAA, raw[17]);

    const std::string b64 = "EDJUdpi63P4BI0VniavN7w==";
    char text[32];
    // 23 bytes cannot hold the 24 characters. Exactly 24 is accepted without a terminator, so
    // text[24] keeps its 'z'; a larger area gets one.
    EXPECT_EQ(-1, get_random_key(SIPS_RANDOM_KEY_BASE64, text, 23));
    std::memset(text, 'z', sizeof(text));
    ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_BASE64, text, 24));
    EXPECT_EQ(b64, std::string(text, 24));
    EXPECT_EQ('z', text[24]);
    ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_BASE64, text, sizeof(text)));
    EXPECT_STREQ(b64.c_str(), text);
}

TEST_F(Cipher, ControlSetsTheKeyFromBase64)
{
    // The bytes 0..15; the refused texts below leave them in place.
    const unsigned char set[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string too_long(48, 'A'); // 36 bytes, more than a key holds
    const struct {
        const char* name;
        const char* text;
        // Order matters: the first case installs the key, and the refused ones after it check that
        // it is still there.
        int result;
    } cases[] = {
        {"16 bytes", "AAECAwQFBgcICQoLDA0ODw==", 0},
        {"not Base64", "@@@@", -1},
        {"no text", nullptr, -1},
        {"more than 32 bytes", too_long.c_str(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cipher_manager dev{"door", "pw"};
        EXPECT_EQ(c.result, sips_cipher_control(&dev, c.text, c.text ? int(std::strlen(c.text)) : 0));
        // The name and password come back empty whether the text was accepted or refused.
        EXPECT_TRUE(dev.regist_name.empty() && dev.regist_pwd.empty());
        unsigned char raw[16];
        ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_RAW, raw, sizeof(raw)));
        EXPECT_EQ(0, std::memcmp(raw, set, sizeof(set)));
    }
    set_random_key(kKey, sizeof(kKey));
}

time_t local_today(int hour, int minute, int second)
{
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving applies, so the hour stays the one asked for.
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(Cipher, KeyIsRenewedOnlyInTheDailyWindow)
{
    // The window runs from 2:00:00 up to but not including 2:00:05. Outside it the call still
    // returns 0, and only the flag and the key bytes tell the cases apart.
    struct {
        int h, m, s;
        bool renewed;
    } cases[] = {{2, 0, 0, true}, {2, 0, 4, true}, {2, 0, 5, false}, {1, 59, 59, false}, {14, 0, 0, false}};
    for (const auto& c : cases) {
        // Each case starts from kKey again, so a renewal in one cannot be mistaken for one in the
        // next.
        ASSERT_EQ(0, set_random_key(kKey, sizeof(kKey)));
        uint8_t changed = 0;
        ASSERT_EQ(0, update_random_cipher(&changed, local_today(c.h, c.m, c.s)));
        unsigned char now_key[16];
        ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_RAW, now_key, sizeof(now_key)));
        EXPECT_EQ(c.renewed, changed == 1) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(c.renewed, std::memcmp(now_key, kKey, 16) != 0) << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST_F(Cipher, MessagesEncodeUnderTheRandomKeyAndDecodeBack)
{
    const std::string plain = "<commInfo>abc</commInfo>"; // 24 bytes: two blocks
    char text[64];
    ASSERT_EQ(0, encode_sips_message(reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<int>(plain.size()), text, sizeof(text)));
    EXPECT_EQ(openssl_cbc_base64(zero_filled(plain), hex_of(kKey, 16)), text);
    unsigned char back[32] = {};
    ASSERT_EQ(0, decode_sips_message(text, static_cast<int>(std::strlen(text)), back, sizeof(back)));
    // Decoding gives back whole blocks: the 24 bytes return with eight zeros behind them, not cut
    // to their first length.
    EXPECT_EQ(zero_filled(plain), std::string(reinterpret_cast<char*>(back), 32));

    const std::string long_plain(33, 'q');
    EXPECT_EQ(-1,
              encode_sips_message(reinterpret_cast<const unsigned char*>(long_plain.data()), 33, text, sizeof(text)));
}

TEST_F(Cipher, FirstLevelEncoderTakesUpToSixtyFourBytes)
{
    const cipher_manager dev{"10010101234", "reg-pass-01"};
    const std::string key_hex = python_first_level(dev.regist_name, dev.regist_pwd);
    // 45 is filled up to 48, 48 gets no extra block, and 64 is the largest length accepted.
    for (size_t len : {45u, 48u, 64u}) {
        const std::string plain(len, 'c');
        char text[128];
        ASSERT_EQ(0,
                  encode_sips_message_with_first_level_cipher(dev, reinterpret_cast<const unsigned char*>(plain.data()),
                                                              static_cast<int>(len), text, sizeof(text)));
        EXPECT_EQ(openssl_cbc_base64(zero_filled(plain), key_hex), text) << len;
    }
    char text[128];
    const std::string too_long(65, 'c');
    // 65 bytes would fill up to 80 and take 108 characters, which fit in text, so it is the input
    // length that is refused.
    EXPECT_EQ(-1, encode_sips_message_with_first_level_cipher(
                      dev, reinterpret_cast<const unsigned char*>(too_long.data()), 65, text, sizeof(text)));
}

// The restore recomputes the cipher of every imported device.
TEST_F(Cipher, RestoreFillsTheTableFromTheImportedDevices)
{
    // Static, so the directory object outlives the test: TearDown leaves the database path setting
    // pointing into it.
    static temp_dir dir;
    const std::string path = dir.file("dorin.bin");
    // reg_password holds a key, not the password itself: 's2' leads to "p2" through set_password
    // below. The third row has no password at all.
    sqlite_cli(path, std::string(shared_db_schema()) +
                         "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('10010101234', 's1');"
                         "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('10010101235', 's2');"
                         "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('10010101236', NULL);");
    setenv(SIPS_DB_PATH_SETTING, path.c_str(), 1);
    test_main_app::instance().set_password("s1", "p1");
    test_main_app::instance().set_password("s2", "p2");
    // Belongs to no imported device, so it must be gone after the restore.
    sip_server_cipher_table_add("stale", std::string(24, 's').c_str());

    sip_server_cipher_table_restore();
    char stored[SIPS_CIPHER_LEN];
    EXPECT_EQ(-1, sip_server_cipher_table_get("stale", stored));
    ASSERT_EQ(0, sip_server_cipher_table_get("10010101235", stored));
    char expected[64];
    // The restored value is already copied out. Without this reset the next call would answer from
    // the table and compare that value with itself.
    sip_server_cipher_table_reset();
    ASSERT_EQ(0, generate_register_cipher({"10010101235", "p2"}, expected, sizeof(expected)));
    EXPECT_EQ(std::string(expected), std::string(stored, sizeof(stored)));
    // The flag is still set although the table was reset after the restore.
    EXPECT_EQ(1, get_sip_server_cipher_table_restore_flag());
}

} // namespace
