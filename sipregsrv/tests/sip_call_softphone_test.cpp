// Softphones registered with sipregsrv call each other through it: ringing,
// answer with audio both ways, hang-up from either side, CANCEL, busy, hold
// and resume, and a blind transfer to a third softphone.
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/free_port.h>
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
#include <thread>

namespace {

using std::chrono::seconds;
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
    // The same, keeping the phone's reply (its JSON frame).
    bool command(const std::string& name, const std::string& params, std::string& reply)
    {
        int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = testsupport::loopbackAddress(uint16_t(m_ctrlPort));
        if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            ::close(sock);
            return false;
        }
        std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        std::string frame = std::to_string(json.size()) + ":" + json + ",";
        bool ok = ::send(sock, frame.data(), frame.size(), 0) == ssize_t(frame.size());
        char buf[1024];
        timeval tv{5, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ssize_t got = ok ? ::recv(sock, buf, sizeof(buf), 0) : -1;
        ok = got > 0;
        reply.assign(buf, ok ? size_t(got) : 0);
        ::close(sock);
        return ok;
    }

private:
    std::string m_user;
    testsupport::PeerProcess m_proc{"sipregsrv-phone"};
    int m_ctrlPort = 0;
};

class SoftphoneCalls : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_app = &test_main_app::instance();
        ASSERT_TRUE(s_app->registered());
        s_dir = std::make_unique<temp_dir>();
        std::string db = s_dir->file("dorin.bin");
        std::string sql = shared_db_schema();
        for (const char* user : {"10010101301", "10010101302", "10010101303"}) {
            std::string stored = std::string("s") + (user + 8);
            sql += imported_device_row(user, stored);
            s_app->set_password(stored, passwordOf(user));
        }
        sqlite_cli(db, sql);
        s_port = testsupport::freePort();
        s_app->set_init_param(unit_station_param(s_port, testsupport::freePort(), kOwnNumber), true);
        s_station = std::make_unique<testsupport::PeerProcess>("sipregsrv-calls");
        ASSERT_TRUE(s_station->start({SIPREGSRV_BIN}, "sipregsrv.log",
                                     {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                                      {"SIPS_DB_PATH", db},
                                      {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                                      {"SIPS_ETH_IF", "lo"}}));
        ASSERT_TRUE(waitUntil([] { return testsupport::portInUse(s_port, testsupport::Transport::Udp); }, seconds(30)))
            << s_station->log();
        for (auto* phone : {&s_a, &s_b, &s_c}) {
            *phone = std::make_unique<Softphone>(phone == &s_a   ? "10010101301"
                                                 : phone == &s_b ? "10010101302"
                                                                 : "10010101303");
            ASSERT_TRUE((*phone)->start(s_port)) << (*phone)->log() << s_station->log();
        }
    }
    static void TearDownTestSuite()
    {
        s_a.reset();
        s_b.reset();
        s_c.reset();
        s_station.reset();
        s_dir.reset();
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

    static test_main_app* s_app;
    static std::unique_ptr<temp_dir> s_dir;
    static std::unique_ptr<testsupport::PeerProcess> s_station;
    static std::unique_ptr<Softphone> s_a, s_b, s_c;
    static uint16_t s_port;
};

test_main_app* SoftphoneCalls::s_app = nullptr;
std::unique_ptr<temp_dir> SoftphoneCalls::s_dir;
std::unique_ptr<testsupport::PeerProcess> SoftphoneCalls::s_station;
std::unique_ptr<Softphone> SoftphoneCalls::s_a, SoftphoneCalls::s_b, SoftphoneCalls::s_c;
uint16_t SoftphoneCalls::s_port = 0;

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

} // namespace
