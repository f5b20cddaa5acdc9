// sipregsrv's SIP server as a process of its own, against sipp on loopback:
// registrations, MESSAGE queries and relays, the settings push and the
// requests an attacker on the building network would send.
#include "sip_udp_peer.h"
#include "sipp_scenario.h"
#include "test_main_app.h"
#include "test_support.h"

#include "sipregsrv/sips_sip_settings.h"

#include <testsupport/free_port.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using testsupport::waitUntil;

const char* const kOwnNumber = "10010100000";
const char* const kDoorImported = "10010100002";
const char* const kDoorNotImported = "10010100001";

std::string v2_body()
{
    return "<regXML><version>V2.0.0</version><regDevName>Room</regDevName><lockNum>1</lockNum></regXML>";
}

std::string v1_body()
{
    return "<regXML><version>V1.0.0</version></regXML>";
}

std::string password_of(const std::string& user)
{
    return "p" + user.substr(8);
}

sip_request register_request(const std::string& user, const std::string& headers = "",
                             const std::string& body = v2_body())
{
    sip_request r;
    r.from_user = user;
    r.headers = headers;
    r.body = body;
    return r;
}

// sipregsrv with a database of imported devices: 10010101201 to ...230
// with passwords, ...221 and ...222 with none, one imported door; expired rows of the
// device types that used to stay, and two door stations registered before
// the start, of which only the second is imported.
class SipServer : public ::testing::Test {
public:
    static void SetUpTestSuite() { start(1); }
    // digital: whether the building is a digital system (start parameter).
    static void start(uint8_t digital)
    {
        s_app = &test_main_app::instance();
        ASSERT_TRUE(s_app->registered());
        s_dir = std::make_unique<temp_dir>();
        s_db = s_dir->file("dorin.bin");
        s_push_port = testsupport::freePort();
        std::string sql = shared_db_schema();
        for (int n = 201; n <= 230; ++n) {
            const std::string user = "10010101" + std::to_string(n);
            if (n == 221 || n == 222) {
                sql += imported_device_row(user, "");
                continue;
            }
            sql += imported_device_row(user, "s" + std::to_string(n));
            s_app->set_password("s" + std::to_string(n), password_of(user));
        }
        sql += imported_device_row(kDoorImported, "sd2");
        s_app->set_password("sd2", "pd2");
        const std::string now = std::to_string(time(nullptr));
        for (int type : {2, 4, 5, 7})
            sql += "INSERT INTO reg_user VALUES (" + std::to_string(type) + ", 'old" + std::to_string(type) +
                   "', '127.0.0.1', 5060, '1', '1', " + std::to_string(type) + ", 0, 2, '', '', 1, '');";
        sql += "INSERT INTO reg_user VALUES (50, '" + std::string(kDoorNotImported) + "', '127.0.0.1', " +
               std::to_string(testsupport::freePort()) + ", '" + now + "', '3600', 1, 0, 2, '', '', 1, '');";
        sql += "INSERT INTO reg_user VALUES (51, '" + std::string(kDoorImported) + "', '127.0.0.1', " +
               std::to_string(s_push_port) + ", '" + now + "', '3600', 1, 0, 2, '', '', 1, '');";
        sqlite_cli(s_db, sql);

        // The imported door station waits for the push of the first tick.
        s_push = std::make_unique<testsupport::PeerProcess>("sipregsrv-push");
        sipp_scenario push;
        push.answer("MESSAGE", 200,
                    {"/SIP/Control/CommInfo", "<phoneNo>" + std::string(kOwnNumber) + "</phoneNo>",
                     "<body>[A-Za-z0-9+/=]+</body>"});
        ASSERT_TRUE(start_sipp(*s_push, push, 0, s_push_port, 60));

        s_port = testsupport::freePort();
        s_sipc_port = testsupport::freePort();
        sips_init_param param = unit_station_param(s_port, s_sipc_port, kOwnNumber);
        param.key_supplied = 1;
        for (int i = 0; i < 16; ++i)
            param.random_key[i] = uint8_t(0x30 + i);
        param.digital_system = digital;
        param.need_verification = 1;
        s_app->set_init_param(param, true);
        s_registrar = std::make_unique<testsupport::PeerProcess>("sipregsrv-sip");
        ASSERT_TRUE(s_registrar->start({SIPREGSRV_BIN}, "sipregsrv.log",
                                       {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                                        {"SIPS_DB_PATH", s_db},
                                        {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                                        {"SIPS_ETH_IF", "lo"},
                                        {"SIPS_MANAGER_TICK_MS", "2000"}}));
        ASSERT_TRUE(waitUntil([] { return testsupport::portInUse(s_port, testsupport::Transport::Udp); },
                              std::chrono::seconds(30)))
            << s_registrar->log();
    }

    static void TearDownTestSuite()
    {
        if (s_registrar)
            expect_clean_stop(*s_registrar);
        s_registrar.reset();
        s_push.reset();
        s_dir.reset();
    }

protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "--- sipregsrv ---\n" << s_registrar->log().substr(0, 20000) << "\n--- sipp ---\n" << trace;
    }

    // Registers a version-2 device with its password from local_port.
    int register_v2(const std::string& user, int local_port = 0)
    {
        sipp_scenario sc;
        sc.send(register_request(user, "Expires: 600\n"))
            .recv(401, {}, true)
            .send(register_request(user, "Expires: 600\n"), user, password_of(user))
            .recv(200);
        return run_sipp(sc, s_port, local_port, &trace);
    }

    // req from user: challenged, sent again with the user's password, then
    // answered code with the patterns.
    int run_challenged(const sip_request& req, const std::string& user, int code,
                       const std::vector<std::string>& patterns = {})
    {
        return run_sipp(
            sipp_scenario().send(req).recv(401, {}, true).send(req, user, password_of(user)).recv(code, patterns),
            s_port, 0, &trace);
    }

    static std::string registrations()
    {
        return sqlite_cli(s_db, "SELECT user_name, user_ip, user_port, protocol_version FROM reg_user"
                                " ORDER BY user_name;");
    }
    static bool registered(const std::string& user)
    {
        return sqlite_cli(s_db, "SELECT count(*) FROM reg_user WHERE user_name = '" + user + "';") == "1\n";
    }

    std::string trace;
    static test_main_app* s_app;
    static std::unique_ptr<temp_dir> s_dir;
    static std::unique_ptr<testsupport::PeerProcess> s_registrar;
    static std::unique_ptr<testsupport::PeerProcess> s_push;
    static std::string s_db;
    static uint16_t s_port;
    static uint16_t s_sipc_port;
    static uint16_t s_push_port;
};

test_main_app* SipServer::s_app = nullptr;
std::unique_ptr<temp_dir> SipServer::s_dir;
std::unique_ptr<testsupport::PeerProcess> SipServer::s_registrar;
std::unique_ptr<testsupport::PeerProcess> SipServer::s_push;
std::string SipServer::s_db;
uint16_t SipServer::s_port = 0;
uint16_t SipServer::s_sipc_port = 0;
uint16_t SipServer::s_push_port = 0;

struct register_case {
    const char* name;
    std::string user;
    std::string headers;
    std::string contact_params;
    std::string body;
    // Answer of the first REGISTER: 401 to be answered with the device's password.
    int first;
    int code;
    std::vector<std::string> patterns;
    bool stored;
};

TEST_F(SipServer, RegisterAnswersByVersionDigestAndExpiry)
{
    const register_case cases[] = {
        {"version 2 with digest and qop: cipher in the answer",
         "10010101201",
         "Expires: 600\n",
         "",
         v2_body(),
         401,
         200,
         {"Expires: 600", "Contact: <sip:10010101201@127.0.0.1:[0-9]+>;expires=600",
          "Date: ", "<random>[A-Za-z0-9+/=]+</random>"},
         true},
        {"wrong password: challenged again", "10010101202", "Expires: 600\n", "", v2_body(), 401, 401, {}, false},
        {"unknown device: refused", "10010109999", "Expires: 600\n", "", v2_body(), 403, 403, {}, false},
        {"expiry too short", "10010101203", "Expires: 30\n", "", v2_body(), 401, 423, {"Min-Expires: 60"}, false},
        {"expiry above the maximum",
         "10010101204",
         "Expires: 7200\n",
         "",
         v2_body(),
         401,
         200,
         {"Expires: 3600"},
         true},
        {"no expiry", "10010101205", "", "", v2_body(), 401, 200, {"Expires: 600"}, true},
        {"expiry of the Contact", "10010101206", "", ";expires=120", v2_body(), 401, 200, {"Expires: 120"}, true},
        // Decimal: read with automatic base it would be 64 seconds.
        {"expiry with a leading zero",
         "10010101207",
         "Expires: 0100\n",
         "",
         v2_body(),
         401,
         200,
         {"Expires: 100"},
         true},
        {"version 1 without password: no digest, no cipher",
         "10010101221",
         "Expires: 600\n",
         "",
         v1_body(),
         200,
         200,
         {"<regXML><version>V2.0.0</version><isSummerTime>0</isSummerTime></regXML>"},
         true},
        {"version 1 not imported, verification on",
         "10010109998",
         "Expires: 600\n",
         "",
         v1_body(),
         403,
         403,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sip_request req = register_request(c.user, c.headers, c.body);
        req.contact_params = c.contact_params;
        sipp_scenario sc;
        sc.send(req);
        if (c.first == 401) {
            sc.recv(401, {"WWW-Authenticate: Digest realm=\"FUMF_O\".*qop=\"auth\""}, true);
            const std::string pw = c.code == 401 ? "wrong" : password_of(c.user);
            sc.send(req, c.user, pw);
        }
        sc.recv(c.code, c.patterns);
        EXPECT_EQ(0, run_sipp(sc, s_port, 0, &trace)) << trace;
        EXPECT_EQ(c.stored, registered(c.user));
    }

    // Expires 0 from the device itself, authenticated: the registration goes.
    const std::string leaving = "10010101208";
    ASSERT_EQ(0, register_v2(leaving)) << trace;
    ASSERT_TRUE(registered(leaving));
    const sip_request remove = register_request(leaving, "Expires: 0\n");
    EXPECT_EQ(
        0,
        run_sipp(sipp_scenario().send(remove).recv(401, {}, true).send(remove, leaving, password_of(leaving)).recv(200),
                 s_port, 0, &trace))
        << trace;
    EXPECT_FALSE(registered(leaving));
}

struct attack_case {
    const char* name;
    sipp_scenario scenario;
};

// Each attack is refused and leaves every registration as it was.
TEST_F(SipServer, AttacksAreRefusedAndChangeNothing)
{
    const std::string victim = "10010101210", other = "10010101211", replayer = "10010101213";
    const int replay_port = testsupport::freePort();
    ASSERT_EQ(0, register_v2(victim)) << trace;
    ASSERT_EQ(0, register_v2(replayer, replay_port)) << trace;
    // The credentials the replayer's REGISTER carried, as someone on the network saw them.
    const size_t at = trace.find("Authorization: Digest");
    ASSERT_NE(std::string::npos, at) << trace;
    const std::string captured = trace.substr(at, trace.find('\n', at) - at) + "\n";
    const sip_request remove_v1 = register_request(victim, "Expires: 0\n", v1_body());
    const sip_request remove_v2 = register_request(victim, "Expires: 0\n");
    const sip_request renew_v1 = register_request(victim, "Expires: 600\n", v1_body());
    const sip_request renew_none = register_request(victim, "Expires: 600\n", "");
    const sip_request empty_pw = register_request("10010101222", "Expires: 600\n");
    const sip_request replay = register_request(replayer, "Expires: 0\n" + captured);
    attack_case cases[] = {
        {"de-register another device", sipp_scenario().send(remove_v1).recv(401)},
        {"de-register with another device's credentials",
         sipp_scenario().send(remove_v2).recv(401, {}, true).send(remove_v2, other, password_of(other)).recv(401)},
        {"From and digest user differ",
         sipp_scenario().send(renew_v1).recv(401, {}, true).send(renew_v1, other, password_of(other)).recv(401)},
        {"version-1 body for a version-2 device", sipp_scenario().send(renew_v1).recv(401)},
        {"no body for a version-2 device", sipp_scenario().send(renew_none).recv(401)},
        {"empty password", sipp_scenario().send(empty_pw).recv(403)},
        // The credentials of a REGISTER taken (same nonce and count) for a removal.
        {"replayed nonce", sipp_scenario().send(replay).recv(401)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = registrations();
        ASSERT_NE(std::string::npos, before.find(victim));
        // Each attack comes from a port of its own: an attacker need not share the
        // replayer's, and a port held for the whole table could be taken meanwhile.
        EXPECT_EQ(0, run_sipp(c.scenario, s_port, 0, &trace)) << trace;
        EXPECT_EQ(before, registrations());
    }
}

// Credentials on a nonce the server never gave (its time and an empty MAC)
// are refused, an empty response included.
TEST_F(SipServer, CredentialsOnAForgedNonceAreRefused)
{
    const std::string user = "10010101223";
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%llx", (unsigned long long)time(nullptr));
    for (const char* response : {"", "00000000000000000000000000000000"}) {
        SCOPED_TRACE(response);
        const sip_request req = register_request(
            user, "Expires: 600\nAuthorization: Digest username=\"" + user + "\", realm=\"FUMF_O\", nonce=\"" + stamp +
                      ".\", uri=\"sip:127.0.0.1:" + std::to_string(s_port) + "\", response=\"" + response + "\"\n");
        EXPECT_EQ(0, run_sipp(sipp_scenario().send(req).recv(401), s_port, 0, &trace)) << trace;
        EXPECT_FALSE(registered(user));
    }
}

TEST_F(SipServer, MessageQueriesTheDoorsAndRelaysBetweenRegisteredDevices)
{
    const std::string sender = "10010101215", target = "10010101214";
    const int target_port = testsupport::freePort();
    ASSERT_EQ(0, register_v2(sender)) << trace;
    ASSERT_EQ(0, register_v2(target, target_port)) << trace;

    sip_request query;
    query.method = "MESSAGE";
    query.from_user = sender;
    query.to_user = kOwnNumber;
    query.body = "<sipMsg><header><msgId>7</msgId><uri>/SIP/Query/OutdoorInfo</uri></header></sipMsg>";
    EXPECT_EQ(
        0, run_challenged(query, sender, 200, {"Content-Type: text/plain", "/SIP/Response/OutdoorInfo", kDoorImported}))
        << trace;

    // The target answers with a body of its own type; the sender gets it as text/xml.
    testsupport::PeerProcess target_uas("sipregsrv-target");
    ASSERT_TRUE(start_sipp(
        target_uas, sipp_scenario().answer("MESSAGE", 200, {"<uri>/SIP/Control/Unlock</uri>"}, "<answer>done</answer>"),
        0, target_port));
    sip_request relay = query;
    relay.to_user = target;
    relay.body = "<sipMsg><header><msgId>8</msgId><uri>/SIP/Control/Unlock</uri></header></sipMsg>";
    EXPECT_EQ(0, run_challenged(relay, sender, 200, {"Content-Type: text/xml", "<answer>done</answer>"})) << trace;
    EXPECT_EQ(0, target_uas.wait(std::chrono::seconds(20))) << target_uas.log();

    struct {
        const char* name;
        std::string to_user;
        std::string body;
        int code;
    } refused[] = {
        {"not XML", target, "hello", 603},
        {"target not registered", "10010101229", relay.body, 404},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        sip_request req = relay;
        req.to_user = c.to_user;
        req.body = c.body;
        EXPECT_EQ(0, run_challenged(req, sender, c.code)) << trace;
    }
    sip_request empty = relay;
    empty.body.clear();
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(empty).recv(405), s_port, 0, &trace)) << trace;
}

TEST_F(SipServer, OptionsAreAnsweredByTheirAcceptHeader)
{
    sip_request options;
    options.method = "OPTIONS";
    options.from_user = "10010101201";
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(options).recv(200), s_port, 0, &trace)) << trace;
    options.headers = "Accept: application/sdp\n";
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(options).recv(200), s_port, 0, &trace)) << trace;
    options.headers = "Accept: application/sdp, text/plain\n";
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(options).recv(415), s_port, 0, &trace)) << trace;
    // Well past one Ethernet frame: the whole datagram is read.
    options.headers = "X-Padding: " + std::string(6000, 'x') + "\n";
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(options).recv(200), s_port, 0, &trace)) << trace;
}

// A softphone sends no regXML body: a version-1 device, challenged because
// its imported record has a password.
TEST_F(SipServer, SoftphoneRegistersAsAVersionOneDevice)
{
    const std::string user = "10010101230";
    testsupport::PeerProcess phone("sipregsrv-baresip");
    const uint16_t sip_port = testsupport::freePort(testsupport::Transport::UdpAndTcp);
    phone.write("config", "sip_listen 127.0.0.1:" + std::to_string(sip_port) +
                              "\nsip_trans_def udp\nnet_interface 127.0.0.1\n"
                              "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule_app account.so\n");
    phone.write("accounts", "<sip:" + user + "@127.0.0.1:" + std::to_string(s_port) +
                                ">;auth_pass=" + password_of(user) + ";regint=600\n");
    ASSERT_TRUE(phone.start({"stdbuf", "-oL", "-eL", "baresip", "-f", phone.dir()}, "baresip.log"));
    EXPECT_TRUE(waitUntil([&] { return phone.log().find("200 OK") != std::string::npos; }, std::chrono::seconds(20)))
        << phone.log();
    EXPECT_TRUE(waitUntil([&] { return registered(user); }, std::chrono::seconds(10)));
    EXPECT_EQ("1\n", sqlite_cli(s_db, "SELECT protocol_version FROM reg_user WHERE user_name = '" + user + "';"));
    // sipregsrv writes its log out in blocks.
    EXPECT_TRUE(waitUntil(
        [&] {
            return s_registrar->log().find("age=0,s_auth_register=1,is_need_user_auth=1,uri.getUser().c_str():" +
                                           user) != std::string::npos;
        },
        std::chrono::seconds(5)));
}

// A REGISTER of user written by hand: one Call-ID per user, a branch of its own per CSeq.
std::string raw_register(const sip_udp_peer& peer, const std::string& user, int cseq, const std::string& headers = "",
                         const std::string& contact = "")
{
    const std::string host = peer.addr() + ":" + std::to_string(peer.port());
    const std::string body = v2_body();
    return "REGISTER sip:127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP " + host + ";branch=z9hG4bK-" + user + "-" +
           std::to_string(cseq) + "-" + std::to_string(peer.port()) + "\nFrom: <sip:" + user +
           "@127.0.0.1>;tag=" + user + "\nTo: <sip:" + user + "@127.0.0.1>\nCall-ID: reg-" + user + "-" +
           std::to_string(peer.port()) + "\nCSeq: " + std::to_string(cseq) +
           " REGISTER\nContact: " + (contact.empty() ? "<sip:" + user + "@" + host + ">" : contact) +
           "\nMax-Forwards: 70\n" + headers + "Content-Type: text/xml\nContent-Length: " + std::to_string(body.size()) +
           "\n\n" + body;
}

// The answer to one hand-written REGISTER.
std::string exchange(const sip_udp_peer& peer, uint16_t port, const std::string& request)
{
    return peer.send(port, request) ? peer.final_answer() : "";
}

TEST_F(SipServer, DigestRealmQopAndNonceCountsAreChecked)
{
    const std::string user = "10010101216";
    sip_udp_peer peer;
    int cseq = 0;
    const std::string challenge = exchange(peer, s_port, raw_register(peer, user, ++cseq, "Expires: 600\n"));
    ASSERT_EQ(401, sip_code(challenge)) << challenge;
    digest_answer right{user, password_of(user), "FUMF_O", challenge_param(challenge, "nonce"), "sip:127.0.0.1"};
    struct {
        const char* name;
        digest_answer credentials;
        int code;
        const char* stale;
    } cases[] = {
        {"a response for another realm", right, 401, "FALSE"},  {"a response for an empty realm", right, 401, "FALSE"},
        {"no qop though it was offered", right, 401, "FALSE"},  {"the right response", right, 200, ""},
        {"the same nonce with a higher count", right, 200, ""}, {"the same nonce and count again", right, 401, "TRUE"},
    };
    cases[0].credentials.realm = "other.realm";
    cases[1].credentials.realm = "";
    cases[2].credentials.nc = "";
    cases[4].credentials.nc = cases[5].credentials.nc = "00000002";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer =
            exchange(peer, s_port, raw_register(peer, user, ++cseq, "Expires: 600\n" + c.credentials.header()));
        EXPECT_EQ(c.code, sip_code(answer)) << answer;
        if (c.code == 401) {
            EXPECT_EQ(c.stale, challenge_param(answer, "stale")) << answer;
        }
    }
    EXPECT_TRUE(registered(user));

    // Past its age the nonce is stale: the device retries without asking for a password.
    std::this_thread::sleep_for(std::chrono::seconds(SIPS_NONCE_MAX_AGE_S + 1));
    right.nc = "00000003";
    const std::string stale =
        exchange(peer, s_port, raw_register(peer, user, ++cseq, "Expires: 600\n" + right.header()));
    EXPECT_EQ(401, sip_code(stale)) << stale;
    EXPECT_EQ("TRUE", challenge_param(stale, "stale")) << stale;
    right.nonce = challenge_param(stale, "nonce");
    right.nc = "00000001";
    const std::string renewed =
        exchange(peer, s_port, raw_register(peer, user, ++cseq, "Expires: 600\n" + right.header()));
    EXPECT_EQ(200, sip_code(renewed)) << renewed;
}

// "*" removes the owner's bindings, with Expires 0 and no other Contact only.
TEST_F(SipServer, WildcardContactRemovesTheBindingsWithExpiresZeroOnly)
{
    const std::string user = "10010101220";
    ASSERT_EQ(0, register_v2(user)) << trace;
    sip_udp_peer peer;
    int cseq = 0;
    const auto answer = [&](const std::string& expires, const std::string& contact) {
        const std::string challenge = exchange(peer, s_port, raw_register(peer, user, ++cseq, expires, contact));
        const digest_answer credentials{user, password_of(user), "FUMF_O", challenge_param(challenge, "nonce"),
                                        "sip:127.0.0.1"};
        return sip_code(
            exchange(peer, s_port, raw_register(peer, user, ++cseq, expires + credentials.header(), contact)));
    };
    struct {
        const char* name;
        std::string expires;
        std::string contact;
        int code;
        bool stays;
    } cases[] = {
        {"another expiry", "Expires: 600\n", "*", 400, true},
        {"no Expires header", "", "*", 400, true},
        {"with another contact", "Expires: 0\n", "*\nContact: <sip:" + user + "@127.0.0.1:5070>", 400, true},
        {"Expires 0 from the owner", "Expires: 0\n", "*", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, answer(c.expires, c.contact));
        EXPECT_EQ(c.stays, registered(user));
    }
}

// An OPTIONS request of the peer, its Call-ID "options-" + call.
std::string raw_options(const sip_udp_peer& peer, const std::string& branch, const std::string& call,
                        const std::string& accept = "")
{
    const std::string host = peer.addr() + ":" + std::to_string(peer.port());
    return "OPTIONS sip:127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP " + host + ";branch=z9hG4bK-" + branch +
           "\nFrom: <sip:10010101201@127.0.0.1>;tag=" + peer.addr() + "\nTo: <sip:127.0.0.1>\nCall-ID: options-" +
           call + "\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n" + accept + "Content-Length: 0\n\n";
}

// A request from another address that carries a branch already seen is a
// transaction of its own: each address gets its own answer.
TEST_F(SipServer, TransactionsAreTheirsByBranchSentByAndMethod)
{
    const sip_udp_peer first("127.0.0.2"), second("127.0.0.3");
    const auto options = [](const sip_udp_peer& peer, const std::string& accept) {
        return raw_options(peer, "shared-branch", peer.addr(), accept);
    };
    const std::string a = exchange(first, s_port, options(first, ""));
    EXPECT_EQ(200, sip_code(a)) << a;
    // Another answer to tell them apart: the first transaction would repeat its 200.
    const std::string b = exchange(second, s_port, options(second, "Accept: text/plain\n"));
    EXPECT_EQ(415, sip_code(b)) << b;
    EXPECT_NE(std::string::npos, b.find("Call-ID: options-127.0.0.3")) << b;
    EXPECT_EQ("", first.recv(500));
}

// Datagrams that queue up while the server is busy are all read and
// answered, the ones it must drop (too short, not SIP) among them.
TEST_F(SipServer, EveryRequestOfABurstIsAnswered)
{
    // Within the default socket buffers, so none is lost on the way.
    constexpr int kRequests = 100;
    const sip_udp_peer peer("127.0.0.5");
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(peer.send(s_port, raw_options(peer, "burst-" + std::to_string(i), std::to_string(i))));
        if (i % 10 == 0) {
            ASSERT_TRUE(peer.send(s_port, "OPTIONS"));
            ASSERT_TRUE(peer.send(s_port, std::string(200, '\x01')));
        }
    }
    std::set<std::string> answered;
    while (answered.size() < kRequests) {
        const std::string a = peer.recv();
        if (a.empty())
            break;
        EXPECT_EQ(200, sip_code(a)) << a;
        EXPECT_TRUE(answered.insert(header_of(a, "Call-ID")).second) << "answered twice: " << a;
    }
    EXPECT_EQ(kRequests, int(answered.size()));
    EXPECT_EQ("", peer.recv(200));
}

// Resident memory of a process in kB, 0 when it cannot be read.
long rss_kb(pid_t pid)
{
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// Unauthenticated REGISTERs as fast as a peer can send them are answered
// without state: memory stays where it was, and devices still register.
TEST_F(SipServer, ARegisterFloodHoldsNoMemoryPerRequest)
{
    constexpr int kRequests = 10000;
    sip_udp_peer flooder("127.0.0.4");
    const long before = rss_kb(s_registrar->pid());
    ASSERT_GT(before, 0);
    // At most a window of requests unanswered, so the flood goes at the server's pace.
    int sent = 0, answered = 0, challenged = 0;
    while (sent < kRequests) {
        for (; sent < kRequests && sent - answered < 100; ++sent)
            flooder.send(
                s_port, raw_register(flooder, "100101012" + std::to_string(17 + sent % 2), sent + 1, "Expires: 600\n"));
        const std::string a = flooder.recv(500);
        if (a.empty()) {
            answered = sent; // the rest of the window was lost
            continue;
        }
        ++answered;
        challenged += sip_code(a) == 401;
    }
    EXPECT_GT(challenged, kRequests * 9 / 10);
    // Each transaction kept for Timer J would hold several kB: 10,000 of them
    // would be near 70 MB.
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer keeps freed memory in quarantine
    const long after = rss_kb(s_registrar->pid());
    EXPECT_LT(after - before, 20 * 1024) << before << " kB before, " << after << " kB after";
#endif
    EXPECT_EQ(0, register_v2("10010101219")) << trace;
}

TEST_F(SipServer, FirstTickPushesTheKeyToImportedDoorsAndExpiresEveryType)
{
    // The door that is not imported comes first and is skipped.
    EXPECT_EQ(0, s_push->wait(std::chrono::seconds(40))) << s_push->log() << s_registrar->log();
    EXPECT_TRUE(waitUntil(
        [] { return sqlite_cli(s_db, "SELECT count(*) FROM reg_user WHERE user_name LIKE 'old%';") == "0\n"; },
        std::chrono::seconds(40)));
}

} // namespace

namespace {

// A building that is not a digital system: relays go to the client port of
// the target's registered address, and only to a registered target.
class SipServerNotDigital : public SipServer {
public:
    static void SetUpTestSuite() { start(0); }
};

TEST_F(SipServerNotDigital, MessagesGoToTheClientPortOfRegisteredDevices)
{
    const std::string sender = "10010101216", target = "10010101217";
    ASSERT_EQ(0, register_v2(sender)) << trace;
    ASSERT_EQ(0, register_v2(target, testsupport::freePort())) << trace;
    testsupport::PeerProcess client("sipregsrv-client");
    ASSERT_TRUE(start_sipp(
        client, sipp_scenario().answer("MESSAGE", 200, {"<uri>/SIP/Control/Unlock</uri>"}, "<answer>done</answer>"), 0,
        s_sipc_port));
    sip_request relay;
    relay.method = "MESSAGE";
    relay.from_user = sender;
    relay.to_user = target;
    relay.body = "<sipMsg><header><msgId>9</msgId><uri>/SIP/Control/Unlock</uri></header></sipMsg>";
    EXPECT_EQ(0, run_challenged(relay, sender, 200, {"<answer>done</answer>"})) << trace;
    EXPECT_EQ(0, client.wait(std::chrono::seconds(20))) << client.log();
    // Nobody registered under that number: nothing is sent to the host it names.
    relay.to_user = "10010101229";
    EXPECT_EQ(0, run_challenged(relay, sender, 404)) << trace;
}

} // namespace
