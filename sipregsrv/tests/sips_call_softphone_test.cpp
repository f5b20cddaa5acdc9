// Softphones registered with sipregsrv call each other through it: ringing,
// answer with audio both ways, hang-up from either side, CANCEL, busy, hold
// and resume by re-INVITE, and a blind transfer to a third softphone.
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/baresip_control.h>
#include <testsupport/free_port.h>
#include <testsupport/linphone.h>
#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace {

using std::chrono::seconds;
using testsupport::Linphone;
using testsupport::waitUntil;

const char* const kOwnNumber = "10010100000";

std::string passwordOf(const std::string& user)
{
    return "pw" + user.substr(8);
}

// 2 min of 8 kHz mono 16-bit audio of one constant level, the microphone
// (a phone ends its call when its file runs out).
std::string microphone()
{
    const uint32_t samples = 8000 * 120, bytes = samples * 2;
    const uint32_t header[] = {0x46464952, 36 + bytes, 0x45564157, 0x20746d66, 16,   0x00010001,
                               8000,       16000,      0x00100002, 0x61746164, bytes};
    std::string wav(reinterpret_cast<const char*>(header), sizeof(header));
    wav.append(bytes, '\x10');
    return wav;
}

// baresip registered with sipregsrv as user, answering on command, driven
// over its TCP control; what it hears goes into received.wav.
class Softphone {
public:
    explicit Softphone(std::string user) : m_user(std::move(user)) {}

    // baresip also takes the port above its SIP port (TLS), which the
    // look for free ports does not cover: a start that loses a port to
    // another program is tried again on others.
    bool start(int registrarPort)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (startOnce(registrarPort))
                return true;
        return false;
    }
    bool startOnce(int registrarPort)
    {
        int sipPort = testsupport::freePort(testsupport::Transport::UdpAndTcp);
        m_ctrlPort = testsupport::freePort(testsupport::Transport::Tcp);
        int rtp = testsupport::freePort(testsupport::Transport::Udp) & ~1;
        m_proc.write("config", "sip_listen 127.0.0.1:" + std::to_string(sipPort) +
                                   "\nsip_trans_def udp\nnet_interface 127.0.0.1\n"
                                   "audio_source aufile," +
                                   m_proc.write("microphone.wav", microphone()) + "\naudio_player aufile," +
                                   m_proc.path("received.wav") +
                                   "\naudio_alert aufile,/dev/null\n"
                                   "rtp_ports " +
                                   std::to_string(rtp) + "-" + std::to_string(rtp + 7) +
                                   "\nmodule_path /usr/lib/baresip/modules\n"
                                   "module g711.so\nmodule aufile.so\nmodule ctrl_tcp.so\n"
                                   "module_app account.so\nmodule_app menu.so\nctrl_tcp_listen 127.0.0.1:" +
                                   std::to_string(m_ctrlPort) + "\n");
        m_proc.write("accounts", "<sip:" + m_user + "@127.0.0.1:" + std::to_string(registrarPort) + ">;auth_pass=" +
                                     passwordOf(m_user) + ";answermode=manual;audio_codecs=PCMU;regint=600\n");
        if (!m_proc.start({"stdbuf", "-oL", "-eL", "baresip", "-f", m_proc.dir()}, "baresip.log"))
            return false;
        waitUntil(
            [&] {
                std::string l = log();
                return l.find("200 OK") != std::string::npos || l.find("init failed") != std::string::npos;
            },
            seconds(20));
        return log().find("200 OK") != std::string::npos;
    }
    const std::string& user() const { return m_user; }
    std::string log() const { return m_proc.log(); }
    // Where the log ends now: later waits look only past it.
    size_t mark() const { return log().size(); }
    // Waits until text shows up in the log after since.
    bool waitLog(const std::string& text, size_t since = 0) const
    {
        return waitUntil([&] { return log().find(text, since) != std::string::npos; }, seconds(20));
    }
    // Waits until a call of the phone ended after since: it hung up itself, or
    // the far end's BYE or CANCEL closed it.
    bool waitEnded(size_t since) const
    {
        return waitUntil(
            [&] {
                std::string l = log();
                return l.find("terminated", since) != std::string::npos ||
                       l.find("session closed", since) != std::string::npos;
            },
            seconds(20));
    }
    // Waits for a status line after since with audio sent and received ("audio=TX/RX").
    bool waitAudioBothWays(size_t since) const
    {
        return waitUntil(
            [&] {
                std::string l = log();
                for (size_t at = l.find("audio=", since); at != std::string::npos; at = l.find("audio=", at + 1)) {
                    long tx = std::atol(l.c_str() + at + 6);
                    size_t slash = l.find('/', at);
                    if (tx > 0 && slash != std::string::npos && std::atol(l.c_str() + slash + 1) > 0)
                        return true;
                }
                return false;
            },
            seconds(20));
    }
    // Waits until the phone has no call left.
    bool waitNoCall()
    {
        return waitUntil(
            [&] {
                std::string reply;
                return command("listcalls", "", reply) && reply.find("Active calls (0)") != std::string::npos;
            },
            seconds(20));
    }
    bool command(const std::string& name, const std::string& params = std::string())
    {
        std::string reply;
        return command(name, params, reply);
    }
    // The same, keeping the phone's reply (its JSON).
    bool command(const std::string& name, const std::string& params, std::string& reply)
    {
        return testsupport::BaresipControl(uint16_t(m_ctrlPort)).command(name, params, std::chrono::seconds(5), &reply);
    }

private:
    std::string m_user;
    testsupport::PeerProcess m_proc{"sipregsrv-phone"};
    int m_ctrlPort = 0;
};

// Starts sipregsrv on a free loopback port with the users imported, their
// passwords known to the main application; false when it does not listen.
bool startStation(const temp_dir& dir, const std::vector<std::string>& users, testsupport::PeerProcess& station,
                  uint16_t& port)
{
    test_main_app& app = test_main_app::instance();
    std::string db = dir.file("dorin.bin");
    std::string sql = shared_db_schema();
    for (const std::string& user : users) {
        std::string stored = "s" + user.substr(8);
        sql += imported_device_row(user, stored);
        app.set_password(stored, passwordOf(user));
    }
    sqlite_cli(db, sql);
    port = testsupport::freePort();
    app.set_init_param(unit_station_param(port, testsupport::freePort(), kOwnNumber), true);
    uint16_t listening = port;
    return station.start({SIPREGSRV_BIN}, "sipregsrv.log",
                         {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                          {"SIPS_DB_PATH", db},
                          {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                          {"SIPS_ETH_IF", "lo"}}) &&
           waitUntil([listening] { return testsupport::portInUse(listening, testsupport::Transport::Udp); },
                     seconds(30));
}

// A station and three phones A, B and C registered with it, shared by the
// cases of a group.
template <class Phone> class PhonesThroughStation : public ::testing::Test {
public:
    static void TearDownTestSuite()
    {
        s_a.reset();
        s_b.reset();
        s_c.reset();
        if (s_station)
            expect_clean_stop(*s_station);
        s_station.reset();
        s_dir.reset();
    }

protected:
    // Starts the station with the users imported; the phones are the group's to start.
    static void startStationFor(const std::vector<std::string>& users)
    {
        ASSERT_TRUE(test_main_app::instance().registered());
        s_dir = std::make_unique<temp_dir>();
        s_station = std::make_unique<testsupport::PeerProcess>("sipregsrv-calls");
        ASSERT_TRUE(startStation(*s_dir, users, *s_station, s_port)) << s_station->log();
    }

    static inline std::unique_ptr<temp_dir> s_dir;
    static inline std::unique_ptr<testsupport::PeerProcess> s_station;
    static inline std::unique_ptr<Phone> s_a, s_b, s_c;
    static inline uint16_t s_port = 0;
};

class SoftphoneCalls : public PhonesThroughStation<Softphone> {
public:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(startStationFor({"10010101301", "10010101302", "10010101303"}));
        for (auto* phone : {&s_a, &s_b, &s_c}) {
            *phone = std::make_unique<Softphone>(phone == &s_a   ? "10010101301"
                                                 : phone == &s_b ? "10010101302"
                                                                 : "10010101303");
            ASSERT_TRUE((*phone)->start(s_port)) << (*phone)->log() << s_station->log();
        }
    }

protected:
    void TearDown() override
    {
        // Nothing of a failed case may ring into the next one.
        for (Softphone* phone : {s_a.get(), s_b.get(), s_c.get()})
            phone->command("hangup");
        if (HasFailure())
            std::cout << "--- sipregsrv ---\n"
                      << s_station->log().substr(0, 30000) << "\n--- A ---\n"
                      << s_a->log() << "\n--- B ---\n"
                      << s_b->log() << "\n--- C ---\n"
                      << s_c->log();
    }
    static std::string uriOf(const Softphone& phone)
    {
        return "sip:" + phone.user() + "@127.0.0.1:" + std::to_string(s_port);
    }
    // A calls B and B answers; both are then in the call.
    static void establish(Softphone& a, Softphone& b)
    {
        size_t atA = a.mark(), atB = b.mark();
        ASSERT_TRUE(a.command("dial", uriOf(b)));
        ASSERT_TRUE(b.waitLog("Incoming call from", atB)) << b.log();
        ASSERT_TRUE(a.waitLog("180 Ringing", atA)) << a.log();
        ASSERT_TRUE(b.command("accept"));
        ASSERT_TRUE(a.waitLog("Call established", atA));
        ASSERT_TRUE(b.waitLog("Call established", atB));
    }
};

TEST_F(SoftphoneCalls, CallsRingAnswerCarryAudioAndEnd)
{
    size_t atA = s_a->mark(), atB = s_b->mark();
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    EXPECT_TRUE(s_a->waitAudioBothWays(atA)) << s_a->log();
    EXPECT_TRUE(s_b->waitAudioBothWays(atB)) << s_b->log();
    // B hangs up this time, then A calls again and hangs up itself.
    atA = s_a->mark();
    ASSERT_TRUE(s_b->command("hangup"));
    EXPECT_TRUE(s_a->waitEnded(atA)) << s_a->log();
    ASSERT_NO_FATAL_FAILURE(establish(*s_b, *s_a));
    atB = s_b->mark();
    ASSERT_TRUE(s_a->command("hangup"));
    EXPECT_TRUE(s_b->waitEnded(atB)) << s_b->log();
}

TEST_F(SoftphoneCalls, CallerHangsUpAfterItsCredentialsAged)
{
    // The caller's BYE reuses the nonce of its INVITE, past the age the
    // station accepts: it is challenged as stale, and the phone sends it
    // again with new credentials without giving up.
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    std::this_thread::sleep_for(seconds(12));
    size_t atB = s_b->mark();
    ASSERT_TRUE(s_a->command("hangup"));
    EXPECT_TRUE(s_b->waitEnded(atB)) << s_b->log();
}

TEST_F(SoftphoneCalls, HoldAndResumeReachTheOtherPhone)
{
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    // Each re-INVITE of A (held, then resumed) is offered to B and B's answer
    // comes back to A, within the digest of A's call.
    for (const char* step : {"hold", "resume"}) {
        SCOPED_TRACE(step);
        size_t atA = s_a->mark(), atB = s_b->mark();
        ASSERT_TRUE(s_a->command(step));
        EXPECT_TRUE(s_b->waitLog("got re-INVITE (SDP Offer)", atB)) << s_b->log();
        EXPECT_TRUE(s_a->waitLog("stream: update 'audio'", atA)) << s_a->log();
    }
    size_t atA = s_a->mark();
    ASSERT_TRUE(s_b->command("hangup"));
    EXPECT_TRUE(s_a->waitEnded(atA)) << s_a->log();
}

TEST_F(SoftphoneCalls, RefusedAndCancelledCalls)
{
    // B refuses while ringing: A hears busy.
    size_t atA = s_a->mark(), atB = s_b->mark();
    ASSERT_TRUE(s_a->command("dial", uriOf(*s_b)));
    ASSERT_TRUE(s_b->waitLog("Incoming call from", atB));
    ASSERT_TRUE(s_b->command("hangup"));
    EXPECT_TRUE(s_a->waitLog("486 Busy Here", atA)) << s_a->log();
    // A gives up while B rings: B's call is cancelled.
    atB = s_b->mark();
    ASSERT_TRUE(s_a->command("dial", uriOf(*s_b)));
    ASSERT_TRUE(s_b->waitLog("Incoming call from", atB));
    atB = s_b->mark();
    ASSERT_TRUE(s_a->command("hangup"));
    EXPECT_TRUE(s_b->waitEnded(atB)) << s_b->log();
}

TEST_F(SoftphoneCalls, BlindTransferHandsThePeerToAThirdPhone)
{
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    // A hands B over to C; C rings and answers, A hears the outcome by NOTIFY.
    size_t atA = s_a->mark(), atB = s_b->mark(), atC = s_c->mark();
    ASSERT_TRUE(s_a->command("transfer", uriOf(*s_c)));
    ASSERT_TRUE(s_c->waitLog("Incoming call from", atC)) << s_c->log();
    ASSERT_TRUE(s_c->command("accept"));
    EXPECT_TRUE(s_c->waitLog("Call established", atC)) << s_c->log();
    // C hears B and B hears C: B was re-INVITEd to C's media.
    EXPECT_TRUE(s_c->waitAudioBothWays(atC)) << s_c->log();
    // A's call stands until the NOTIFY of the outcome comes in its dialog; A
    // ends it then with its own BYE. A BYE of the station would show as the
    // session closed by the far end.
    EXPECT_TRUE(s_a->waitNoCall()) << s_a->log();
    EXPECT_EQ(std::string::npos, s_a->log().find("session closed", atA)) << s_a->log();
    ASSERT_TRUE(s_c->command("hangup"));
    EXPECT_TRUE(s_b->waitEnded(atB)) << s_b->log();
}

// The SIP messages a linphone debug log shows it received (or sent).
std::vector<std::string> sipMessages(const std::string& log, bool received)
{
    const std::string mark = received ? "]: received [" : "]: message sent to [";
    std::vector<std::string> messages;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t begin = log.find('\n', at);
        if (begin == std::string::npos)
            break;
        // The message ends with the next line of the log, which starts with its date.
        size_t end = log.find("\n20", begin + 1);
        messages.push_back(log.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1));
    }
    return messages;
}

// linphone phones, which register GRUU contacts, through sipregsrv: digest
// registration, calls with hold, INFO digits, hang-ups from each side and a
// blind transfer.
class LinphoneCalls : public PhonesThroughStation<Linphone> {
public:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(startStationFor({kA, kB, kC, kStranger}));
        for (auto* phone : {&s_a, &s_b, &s_c}) {
            const char* user = phone == &s_a ? kA : phone == &s_b ? kB : kC;
            *phone = std::make_unique<Linphone>(std::string("linphone-") + user);
            Linphone::Options options;
            options.user = user;
            options.password = passwordOf(user);
            options.registrarPort = s_port;
            options.dtmf = Linphone::Dtmf::Info;
            ASSERT_TRUE((*phone)->start(options)) << (*phone)->output() << s_station->log();
        }
    }

protected:
    void TearDown() override
    {
        for (Linphone* phone : {s_a.get(), s_b.get(), s_c.get()})
            phone->hangUp();
        if (HasFailure())
            std::cout << "--- sipregsrv ---\n"
                      << s_station->log().substr(0, 30000) << "\n--- A ---\n"
                      << s_a->output() << s_a->debugLog().substr(0, 60000) << "\n--- B ---\n"
                      << s_b->output() << "\n--- C ---\n"
                      << s_c->output();
    }
    // A calls B and B answers.
    static void establish(Linphone& a, Linphone& b)
    {
        size_t atA = a.output().size(), atB = b.output().size();
        ASSERT_TRUE(a.call(b.uri()));
        ASSERT_TRUE(b.waitFor("Receiving new incoming call", Linphone::kWait, atB)) << b.output();
        ASSERT_TRUE(b.answer());
        ASSERT_TRUE(a.waitFor(" connected.", Linphone::kWait, atA)) << a.output();
        ASSERT_TRUE(b.waitFor(" connected.", Linphone::kWait, atB)) << b.output();
    }
    static bool ended(const Linphone& phone, size_t since) { return phone.waitFor(" ended (", Linphone::kWait, since); }

    static constexpr const char* kA = "10010101311";
    static constexpr const char* kB = "10010101312";
    static constexpr const char* kC = "10010101313";
    static constexpr const char* kStranger = "10010101314";
};

TEST_F(LinphoneCalls, WrongPasswordIsRefused)
{
    Linphone stranger("linphone-stranger");
    ASSERT_TRUE(stranger.start({})) << stranger.output();
    ASSERT_TRUE(stranger.command(std::string("register sip:") + kStranger + "@127.0.0.1 sip:127.0.0.1:" +
                                 std::to_string(s_port) + " not-" + passwordOf(kStranger)));
    EXPECT_TRUE(stranger.waitLogged("to [LinphoneRegistrationFailed]")) << stranger.debugLog();
    EXPECT_EQ(std::string::npos, stranger.debugLog().find("to [LinphoneRegistrationOk]"));
}

TEST_F(LinphoneCalls, CallHoldResumeDigitsAndHangUpFromEachSide)
{
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    size_t atA = s_a->output().size(), atB = s_b->output().size();
    ASSERT_TRUE(s_a->command("pause"));
    ASSERT_TRUE(s_a->waitFor("is now paused", Linphone::kWait, atA)) << s_a->output();
    ASSERT_TRUE(s_b->waitFor("has been paused by", Linphone::kWait, atB)) << s_b->output();
    atB = s_b->output().size();
    ASSERT_TRUE(s_a->command("resume"));
    EXPECT_TRUE(s_b->waitFor("Media streams established", Linphone::kWait, atB)) << s_b->output();
    // Each INFO digit reaches B. The first of the call is challenged, the
    // next ones pass on their nonce's count; the delays are reported, not judged.
    for (char digit : {'1', '2', '3'}) {
        atB = s_b->output().size();
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(s_a->dtmf(digit));
        EXPECT_TRUE(s_b->waitFor(std::string("Receiving tone ") + digit, Linphone::kWait, atB)) << s_b->output();
        std::cout
            << "INFO digit " << digit << " reached the called phone after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
            << " ms\n";
    }
    // B hangs up; then B calls A and A hangs up.
    atA = s_a->output().size();
    ASSERT_TRUE(s_b->hangUp());
    EXPECT_TRUE(ended(*s_a, atA)) << s_a->output();
    ASSERT_NO_FATAL_FAILURE(establish(*s_b, *s_a));
    atB = s_b->output().size();
    ASSERT_TRUE(s_a->hangUp());
    EXPECT_TRUE(ended(*s_b, atB)) << s_b->output();
}

TEST_F(LinphoneCalls, CallerHangsUpAfterItsCredentialsAged)
{
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    std::this_thread::sleep_for(seconds(12));
    size_t atB = s_b->output().size();
    ASSERT_TRUE(s_a->hangUp());
    EXPECT_TRUE(ended(*s_b, atB)) << s_b->output();
}

TEST_F(LinphoneCalls, BlindTransferLeavesTheTransferringPhoneToEndItsCall)
{
    ASSERT_NO_FATAL_FAILURE(establish(*s_a, *s_b));
    size_t atA = s_a->output().size(), atC = s_c->output().size(), logA = s_a->debugLog().size();
    ASSERT_TRUE(s_a->command(std::string("transfer sip:") + kC + "@127.0.0.1"));
    ASSERT_TRUE(s_c->waitFor("Receiving new incoming call", Linphone::kWait, atC)) << s_c->output();
    ASSERT_TRUE(s_c->answer());
    EXPECT_TRUE(s_c->waitFor(" connected.", Linphone::kWait, atC)) << s_c->output();
    // A hears the outcome by NOTIFY in its dialog, answers it 200 and ends
    // its call with its own BYE; the station sends it none.
    EXPECT_TRUE(ended(*s_a, atA)) << s_a->output();
    EXPECT_EQ(std::string::npos, s_a->output().find("Unknown error", atA)) << s_a->output();
    std::string log = s_a->debugLog().substr(logA);
    auto has = [](const std::vector<std::string>& messages, const std::string& start, const std::string& part) {
        for (const std::string& m : messages)
            if (m.compare(0, start.size(), start) == 0 && m.find(part) != std::string::npos)
                return true;
        return false;
    };
    std::vector<std::string> in = sipMessages(log, true), out = sipMessages(log, false);
    EXPECT_TRUE(has(in, "NOTIFY ", "SIP/2.0 200 OK")) << log;
    EXPECT_TRUE(has(out, "SIP/2.0 200 ", " NOTIFY\r\n")) << log;
    EXPECT_TRUE(has(out, "BYE ", "")) << log;
    EXPECT_FALSE(has(in, "BYE ", "")) << log;
    size_t atB = s_b->output().size();
    ASSERT_TRUE(s_c->hangUp());
    EXPECT_TRUE(ended(*s_b, atB)) << s_b->output();
}

} // namespace
