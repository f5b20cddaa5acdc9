/*
 * Checks how XML bodies of SIP requests are read and how the answers and pushes to door stations
 * are built. The parsers fill a sips_protocol_info, and some of the builders take their values,
 * such as the message id, from that same structure. Parsing is tested with tables of cases, each
 * on a fresh structure, so that fields a body does not set show their defaults. The builders are
 * compared with the expected text or handed to xmllint. The tests of the door list and the key
 * push share a fixture that sets this station's identity first, because the builders read it from
 * the process-wide configuration.
 */
#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_protocol_parse.h"
#include "sipregsrv/sips_xml_parse.h"
#include "test_main_app.h"
#include "test_support.h"
#include "xmllint_check.h"

#include <gtest/gtest.h>
#include <syskit/dev_debug.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One registration body with the return value and the fields expected after parsing. Empty strings
// and zeros stand for fields that keep their defaults.
struct reg_case {
    const char* name;
    const char* body;
    int result;
    // 2 only for the exact text V2.0.0; a different number, another letter case or no version at
    // all gives 1.
    int marker;
    const char* dev_name;
    const char* serial;
    const char* mac;
    int floor;
    // Numbers are read from the leading digits: "3abc" gives 3 and "x9" gives 0.
    int lock;
};

// Only the empty body is an error. Text that is not XML, or has another root element, still
// returns 0 and leaves the defaults, so a caller cannot tell from the result alone that nothing
// was read. The version is found at any depth, as the nested case shows.
const reg_case kRegCases[] = {
    {"full version 2",
     "<regXML><version>V2.0.0</version><regDevName>Room 1</regDevName><lockNum>2</lockNum>"
     "<regDevSerial>SN0001</regDevSerial><floorNum>12</floorNum>"
     "<regDevMacAddr>aa:bb</regDevMacAddr></regXML>",
     0, 2, "Room 1", "SN0001", "aa:bb", 12, 2},
    {"declaration and nesting",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><regXML><a><version>V2.0.0</version></a>"
     "</regXML>",
     0, 2, "", "", "", 0, 0},
    {"other version", "<regXML><version>V2.0.1</version></regXML>", 0, 1, "", "", "", 0, 0},
    {"version letter case", "<regXML><version>v2.0.0</version></regXML>", 0, 1, "", "", "", 0, 0},
    {"no version", "<regXML><lockNum>3abc</lockNum><floorNum>x9</floorNum></regXML>", 0, 1, "", "", "", 0, 3},
    {"not xml", "Hello <regXML", 0, 1, "", "", "", 0, 0},
    {"foreign body", "<other><version>V2.0.0</version></other>", 0, 1, "", "", "", 0, 0},
    {"empty", "", -1, 1, "", "", "", 0, 0},
};

TEST(RegBody, ParsesAsATableOfCases)
{
    for (const auto& c : kRegCases) {
        sips_protocol_info info;
        // EXPECT rather than ASSERT, so one failing case does not hide those after it; the case
        // name tells them apart.
        EXPECT_EQ(c.result, sips_reg_body_parse(&info, c.body, static_cast<int>(std::strlen(c.body)))) << c.name;
        EXPECT_EQ(c.marker, info.version_marker) << c.name;
        EXPECT_EQ(c.dev_name, info.m_sipc_dev_name) << c.name;
        EXPECT_EQ(c.serial, info.dev_serial) << c.name;
        EXPECT_EQ(c.mac, info.mac) << c.name;
        EXPECT_EQ(c.floor, info.floor_num) << c.name;
        EXPECT_EQ(c.lock, info.lock_num) << c.name;
    }
}

TEST(RegBody, ReadsOnlyTheGivenLength)
{
    const std::string body = "<regXML><version>V2.0.0</version></regXML>";
    // The extra text follows the closing tag with no terminator between them. A parser that ran
    // past the given length would see text after the root, refuse the body and leave the marker at
    // 1.
    const std::string area = body + "garbage that is not part of the body";
    sips_protocol_info info;
    ASSERT_EQ(0, sips_reg_body_parse(&info, area.data(), static_cast<int>(body.size())));
    EXPECT_EQ(2, info.version_marker);
}

TEST(RegBody, FieldReadersRefuseTextThatDoesNotFit)
{
    sips_protocol_info info;
    // 19 characters and the terminator fill the 20 bytes exactly. One more character below needs
    // 21 bytes, and the reader then returns -1 instead of cutting the address short.
    info.mac = std::string(19, 'm');
    char area[20];
    EXPECT_EQ(0, get_sipc_mac(&info, area, sizeof(area)));
    EXPECT_EQ(info.mac, area);
    info.mac += "m";
    EXPECT_EQ(-1, get_sipc_mac(&info, area, sizeof(area)));
    EXPECT_EQ(-1, get_sipc_sn(&info, area, sizeof(area))); // empty
    info.m_sipc_dev_name = "Room";
    EXPECT_EQ(0, get_sipc_devname(&info, area, sizeof(area)));
    EXPECT_EQ(-1, get_sipc_devname(&info, nullptr, 20));
}

// Without a cipher the random element is left out altogether, not sent empty; with one it stands
// between the version and the summer time flag.
TEST(RegAnswer, CarriesTheCipherOnlyWhenGiven)
{
    sips_protocol_info info;
    char area[SIPS_REG_RSP_BODY_LEN];
    ASSERT_EQ(0, sips_assemble_reg_rsp_body(&info, nullptr, area, sizeof(area)));
    EXPECT_STREQ("<regXML><version>V2.0.0</version><isSummerTime>0</isSummerTime></regXML>", area);
    EXPECT_TRUE(xmllintAccepts(area));
    ASSERT_EQ(0, sips_assemble_reg_rsp_body(&info, "EDJUdpi63P4BI0VniavN7w==", area, sizeof(area)));
    EXPECT_STREQ("<regXML><version>V2.0.0</version><random>EDJUdpi63P4BI0VniavN7w==</random>"
                 "<isSummerTime>0</isSummerTime></regXML>",
                 area);
    EXPECT_TRUE(xmllintAccepts(area));
    // The text up to the end of the random element alone takes 33 + 41 = 74 characters, so 64
    // bytes cannot hold the answer and the builder reports -1.
    EXPECT_EQ(-1, sips_assemble_reg_rsp_body(&info, "EDJUdpi63P4BI0VniavN7w==", area, 64));
}

// The counterpart of reg_case for sipMsg bodies, whose values sit in a header element.
struct msg_case {
    const char* name;
    const char* body;
    int result;
    int marker;
    const char* msg_id;
    const char* uri;
    // Set only by the lower-case text "true"; "TRUE" leaves it false.
    bool encrypt;
    const char* serial;
};

// A header inside sipMsg is required, though it may be empty. Unlike the registration parser, this
// one returns -1 for broken XML and for a foreign root, because without a header there is nothing
// to answer.
const msg_case kMsgCases[] = {
    {"query",
     "<sipMsg><header><version>V2.0.0</version><msgId>17</msgId><encrypt>true</encrypt>"
     "<uri>/SIP/Query/OutdoorInfo</uri><from><deviceSN>DS1</deviceSN><ipAddr>192.0.2.5</ipAddr>"
     "<phoneNo>10010101234</phoneNo></from></header><body/></sipMsg>",
     0, 2, "17", "/SIP/Query/OutdoorInfo", true, "DS1"},
    {"encrypt in capitals", "<sipMsg><header><encrypt>TRUE</encrypt></header></sipMsg>", 0, 1, "", "", false, ""},
    {"empty header", "<sipMsg><header/></sipMsg>", 0, 1, "", "", false, ""},
    {"no header", "<sipMsg><body/></sipMsg>", -1, 1, "", "", false, ""},
    {"no sipMsg", "<regXML><header/></regXML>", -1, 1, "", "", false, ""},
    {"not xml", "<sipMsg><header>", -1, 1, "", "", false, ""},
};

// Only the text of the secret elements is replaced. Tags, attributes and other elements stay as
// they were, so the logged body can still be read, and names match in any letter case.
TEST(RegBody, SecretsAreMaskedForTheLog)
{
    const struct {
        const char* name;
        const char* xml;
        const char* masked;
    } cases[] = {
        {"nothing secret", "<regXML><version>2.0</version><regDevSerial>SN1</regDevSerial></regXML>",
         "<regXML><version>2.0</version><regDevSerial>SN1</regDevSerial></regXML>"},
        {"password and cipher", "<regXML><regPassword>door1pass</regPassword><random a=\"1\">QUJD</random></regXML>",
         "<regXML><regPassword>***</regPassword><random a=\"1\">***</random></regXML>"},
        {"names in any case", "<x><PWD>p</PWD><AesKey>k</AesKey></x>", "<x><PWD>***</PWD><AesKey>***</AesKey></x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.masked, sips_mask_secrets(c.xml));
    }
}

// The failing cases compare the fields too: a refused body must leave the structure at its
// defaults.
TEST(MsgBody, ParsesAsATableOfCases)
{
    for (const auto& c : kMsgCases) {
        sips_protocol_info info;
        EXPECT_EQ(c.result, sips_msg_info_parse(&info, c.body, static_cast<int>(std::strlen(c.body)))) << c.name;
        EXPECT_EQ(c.marker, info.version_marker) << c.name;
        EXPECT_EQ(c.msg_id, info.msg_id) << c.name;
        EXPECT_EQ(c.uri, info.uri) << c.name;
        EXPECT_EQ(c.encrypt, info.encrypt) << c.name;
        EXPECT_EQ(c.serial, info.dev_serial) << c.name;
    }
}

// IXML leaks the node it makes for text after the root element, and reads
// past the end of text that stops inside character data or a cut CDATA
// section: such bodies are refused before IXML sees them.
TEST(XmlBody, TextAfterTheRootAndUnreadableEndsAreRefusedAsBadXml)
{
    // Each tail is put after a complete root element. Comments and processing instructions are
    // allowed there, so in "<?done?>&amp;" it is the reference that counts. The last tail carries
    // no risk for the scan, yet the body is still refused, since a document has one root element.
    const struct {
        const char* tail;
        sips_xml_risk risk;
    } tails[] = {
        {">", sips_xml_risk::leak},
        {"\n<!-- end -->text", sips_xml_risk::leak},
        {"<?done?>&amp;", sips_xml_risk::leak},
        {"<![CDATA[x]]>", sips_xml_risk::leak},
        {"<![CDATA[]]>", sips_xml_risk::leak},
        {"x&#", sips_xml_risk::leak},
        {"<!-- end --> <b/>", sips_xml_risk::none},
    };
    // Both openings contain V2.0.0, so a marker of 1 afterwards proves that nothing was taken from
    // the body. The refused column differs because the registration parser reports bad XML as 0
    // and the message parser as -1.
    const struct {
        int (*parse)(sips_protocol_info*, const char*, int);
        const char* open;
        const char* root;
        int refused;
    } docs[] = {{sips_reg_body_parse, "<regXML><version>V2.0.0</version>", "</regXML>", 0},
                {sips_msg_info_parse, "<sipMsg><header><version>V2.0.0</version></header>", "</sipMsg>", -1}};
    // The test looks for the parser's error line in the output, so the module's level has to let
    // errors through, whatever an earlier test set.
    set_debug_para(RT_ERROR, MOD_NETPRO_IF, DEBUG_PARA_UNCHANGED);
    for (const auto& d : docs) {
        std::vector<std::pair<std::string, sips_xml_risk>> bodies;
        for (const auto& t : tails)
            bodies.emplace_back(std::string(d.open) + d.root + t.tail, t.risk);
        // These ends follow the opening part directly, with the root never closed, so the text
        // stops in the middle of character data or a CDATA section.
        for (const char* end : {"&#", "&#x4", "V2\n", "<![CDATA[xy\x01"})
            bodies.emplace_back(d.open + std::string(end), sips_xml_risk::overrun);
        for (const auto& [body, risk] : bodies) {
            SCOPED_TRACE(body);
            EXPECT_EQ(risk, sips_xml_risk_of(body.c_str()));
            sips_protocol_info info;
            const int len = static_cast<int>(body.size());
            // Googletest allows one capture at a time, so each one started here must be ended by
            // GetCapturedStdout in the same round.
            testing::internal::CaptureStdout();
            const int rc = d.parse(&info, body.data(), len);
            EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("parse sip xml error\n"));
            EXPECT_EQ(d.refused, rc);
            EXPECT_EQ(1, info.version_marker);
        }
    }
}

// Where the root ends is where IXML's reading of the markup ends it; text that
// only looks like an end tag or content after it is taken as IXML takes it.
TEST(XmlBody, TakesWhatIxmlTakes)
{
    // Quotes, comments, processing instructions, CDATA and the DOCTYPE can all contain "</a>" or
    // ">" without ending the root. The scan must skip them as units, or it would take the rest of
    // the root for text after it and refuse a good body.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"<a/>", true},
        {" \r\n\t", true},
        {"", false},
        {"<a/>\n<!-- end -->\n<?pi x?>\n", true},
        {"><a/>", true},
        {"<a b=\"x>y\" c='1>2'>t</a>", true},
        {"<a b=\"</a>x\">t</a>", false},
        {"<a><!--</a>x--><?p </a>x?><![CDATA[</a>x]]></a >", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"</a>x\">]><a/>", true},
        {"<a><b\n/></a><!-- -->", true},
        {"<a/><!---->", false},
        {"<a/><!-- end -- >x", false},
        {"<a/><b/>", false},
    };
    // Left to IXML, which takes it where `char` is unsigned.
    EXPECT_EQ(sips_xml_risk::none, sips_xml_risk_of("<a>R\xe9sidence</a>"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.taken, sips_xml_parse(c.text) != nullptr);
        // The risk is checked only for accepted texts, because a refusal may come from the scan or
        // from IXML itself.
        if (c.taken) {
            EXPECT_EQ(sips_xml_risk::none, sips_xml_risk_of(c.text));
        }
    }
}

// Makes a registered door. The name contains angle brackets so that the built answers show whether
// they are escaped. Version 2 is written out as V2.0.0 and version 1 as V1.0.0.
reg_user_info door(const char* name, const char* ip, int version)
{
    reg_user_info d{};
    std::snprintf(d.user_name, sizeof(d.user_name), "%s", name);
    std::snprintf(d.user_ip, sizeof(d.user_ip), "%s", ip);
    std::snprintf(d.devName, sizeof(d.devName), "%s", "Door <A>");
    d.lock_num = 2;
    d.protocol_version = version;
    d.dev_type = SIPS_DEV_DOOR;
    return d;
}

class OutdoorInfo : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The environment and the configuration belong to the
    // process and are not restored, so later tests see these values too.
    void SetUp() override
    {
        setenv(SIPS_ETH_IF_SETTING, "lo", 1);
        device_id_param id{};
        id.zoneNo = 1;
        id.buildingNo = 1;
        id.unitNo = 1;
        std::strcpy(id.own_number, "10010100000");
        std::strcpy(id.dev_name, "Main & Door");
        get_config_file()->set_device_id_param(&id);
        get_config_file()->set_acive_net_if(0);
        get_config_file()->set_dev_lock_num(1);
    }
};

TEST_F(OutdoorInfo, AnswerListsTheDoorsAndThisStation)
{
    sips_protocol_info query;
    const char* q = "<sipMsg><header><msgId>42</msgId><uri>/SIP/Query/OutdoorInfo</uri></header></sipMsg>";
    ASSERT_EQ(0, sips_msg_info_parse(&query, q, static_cast<int>(std::strlen(q))));
    char area[2048];
    ASSERT_EQ(0, sips_assemble_sub_door_info(&query, {}, "10010100000", "192.0.2.1", area, sizeof(area)));
    EXPECT_STREQ("<sipMsg><header><version>V2.0.0</version><msgId>42</msgId><encrypt>false</encrypt>"
                 "<uri>/SIP/Response/OutdoorInfo</uri><from><deviceSN>123456789</deviceSN>"
                 "<ipAddr>192.0.2.1</ipAddr><phoneNo>10010100000</phoneNo></from></header>"
                 "<body><num>1</num><list><info><id>1</id><addr>127.0.0.1</addr><devLongNum>10010100000"
                 "</devLongNum><devName>Main &amp; Door</devName><lockNum>1</lockNum><version>V2.0.0</version>"
                 "</info></list></body></sipMsg>",
                 area);
    EXPECT_TRUE(xmllintAccepts(area));

    const std::vector<reg_user_info> doors{door("10010100001", "192.0.2.11", 2), door("10010100002", "192.0.2.12", 1)};
    ASSERT_EQ(0, sips_assemble_sub_door_info(&query, doors, "10010100000", "192.0.2.1", area, sizeof(area)));
    EXPECT_TRUE(xmllintAccepts(area));
    // Two doors and the station make three. The doors come first, so id 2 is the second door and
    // id 3 the station.
    EXPECT_NE(nullptr, std::strstr(area, "<num>3</num>"));
    EXPECT_NE(nullptr, std::strstr(area, "<info><id>2</id><addr>192.0.2.12</addr><devLongNum>10010100002</devLongNum>"
                                         "<devName>Door &lt;A&gt;</devName><lockNum>2</lockNum>"
                                         "<version>V1.0.0</version></info>"));
    EXPECT_NE(nullptr, std::strstr(area, "<info><id>3</id>"));
}

// The answer has to repeat the id of the query, and a fresh structure has none.
TEST_F(OutdoorInfo, QueryWithoutMsgIdCannotBeAnswered)
{
    sips_protocol_info query;
    char area[2048];
    EXPECT_EQ(-1, sips_assemble_sub_door_info(&query, {}, "10010100000", "192.0.2.1", area, sizeof(area)));
}

TEST_F(OutdoorInfo, EntriesThatDoNotFitAreLeftOutAndTheAnswerStaysWellFormed)
{
    sips_protocol_info query;
    query.msg_id = "1";
    // One such entry takes about 160 characters once the name is escaped, so 20 of them need some
    // 3200 and cannot fit in 1024. The builder must leave out whole entries and still close the
    // list.
    std::vector<reg_user_info> doors(20, door("10010100001", "192.0.2.11", 2));
    char area[1024];
    ASSERT_EQ(0, sips_assemble_sub_door_info(&query, doors, "10010100000", "192.0.2.1", area, sizeof(area)));
    EXPECT_TRUE(xmllintAccepts(area));
}

// The counter is shared by the whole process, so the test compares two calls in a row instead of
// expecting a fixed first number.
TEST(MsgId, CountsFromOneAndNeverUsesZero)
{
    char id[8];
    ASSERT_EQ(0, sips_next_msg_id(id, sizeof(id)));
    const long first = std::strtol(id, nullptr, 10);
    ASSERT_EQ(0, sips_next_msg_id(id, sizeof(id)));
    EXPECT_EQ(first + 1, std::strtol(id, nullptr, 10));
}

TEST_F(OutdoorInfo, CommInfoPushCarriesTheKeyEncryptedForTheDoor)
{
    ASSERT_TRUE(test_main_app::instance().registered());
    // Static, so the folder outlives the test: the environment variable set below keeps pointing
    // at the database in it.
    static temp_dir dir;
    const std::string path = dir.file("dorin.bin");
    sqlite_cli(path, std::string(shared_db_schema()) + imported_device_row("10010100001", "st"));
    setenv(SIPS_DB_PATH_SETTING, path.c_str(), 1);
    setenv(SIPS_CIPHER_IV_SETTING, "000102030405060708090a0b0c0d0e0f", 1);
    test_main_app::instance().set_password("st", "door-pass");
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(0, set_random_key(key, sizeof(key)));
    char key_b64[32];
    ASSERT_EQ(0, get_random_key(SIPS_RANDOM_KEY_BASE64, key_b64, sizeof(key_b64)));

    sips_protocol_info info;
    char push[SIPS_COMM_INFO_LEN];
    ASSERT_EQ(0, sips_assemble_comm_info(&info, "10010100000", key_b64, door("10010100001", "192.0.2.11", 2), push,
                                         sizeof(push)));
    EXPECT_TRUE(xmllintAccepts(push));
    EXPECT_NE(nullptr, std::strstr(push, "<encrypt>true</encrypt><uri>/SIP/Control/CommInfo</uri>"));
    EXPECT_NE(nullptr, std::strstr(push, "<ipAddr>127.0.0.1</ipAddr>"));

    // The body decrypts under the door's first-level key to the inner document.
    const char* start = std::strstr(push, "</header><body>");
    ASSERT_NE(nullptr, start);
    start += std::strlen("</header><body>");
    const std::string body(start, std::strstr(start, "</body>") - start);
    EXPECT_EQ(64u, body.size());
    unsigned char cipher[64], first[16], plain[64];
    // 48 bytes are three AES blocks, and 48 / 3 * 4 gives the 64 base64 characters checked above,
    // with no padding signs.
    ASSERT_EQ(48, utkBase64Decode(body.c_str(), static_cast<int>(body.size()), cipher, sizeof(cipher)));
    ASSERT_EQ(0, generate_first_level_cipher({"10010100001", "door-pass"}, first, sizeof(first)));
    // The same bytes as the hex text in the cipher setting above; if one is changed, the other
    // must follow or the decryption fails.
    const unsigned char iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(0, utkAes128CbcDecrypt(cipher, 48, first, iv, plain, sizeof(plain)));
    EXPECT_EQ("<commInfo>" + std::string(key_b64) + "</commInfo>", std::string(reinterpret_cast<char*>(plain)));

    // A door that is not imported cannot get a push.
    EXPECT_EQ(-1, sips_assemble_comm_info(&info, "10010100000", key_b64, door("10010100009", "192.0.2.19", 2), push,
                                          sizeof(push)));
}

} // namespace
