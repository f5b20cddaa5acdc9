// Calls to a number nobody registered, in a network namespace of the test's
// own: they go to the station's own address at port 5060, where the test
// plays a phone that stays silent, refuses or is cancelled, and never gets
// a BYE for an INVITE it did not answer. A station that listens on 5060
// itself refuses such a route as a loop.
#include "sip_udp_peer.h"
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/free_port.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;
using testsupport::waitUntil;

const char* const kOwnNumber = "10010100000";
const char* const kCaller = "10010101301";
const char* const kPassword = "pw01";
const char* const kUnregistered = "10010109876";
const char* const kStationAddr = "10.77.0.1";
const char* const kCallerAddr = "10.77.0.2";

// Moves the test program into a network namespace of its own, with the
// station's and the caller's addresses on an interface of its own; once.
bool enterOwnNetwork()
{
    static const bool entered = [] {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
            return false;
        // A veth pair, as containers may lack the dummy link type; the
        // namespace's own addresses are reached over its loopback anyway.
        return std::system("ip link set lo up && ip link add sta0 type veth peer name sta1 &&"
                           " ip addr add 10.77.0.1/24 dev sta0 && ip addr add 10.77.0.2/24 dev sta0 &&"
                           " ip link set sta1 up && ip link set sta0 up") == 0;
    }();
    return entered;
}

// A UDP socket that sends and takes whole SIP messages as text.
class UdpPeer {
public:
    UdpPeer(const char* addr, uint16_t port)
    {
        m_sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = address(addr, port);
        if (::bind(m_sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(m_sock);
            m_sock = -1;
        }
    }
    ~UdpPeer()
    {
        if (m_sock >= 0)
            ::close(m_sock);
    }
    bool ok() const { return m_sock >= 0; }
    uint16_t port() const
    {
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        ::getsockname(m_sock, reinterpret_cast<sockaddr*>(&local), &len);
        return ntohs(local.sin_port);
    }
    void send(const std::string& text, const char* addr, uint16_t port)
    {
        sockaddr_in to = address(addr, port);
        ::sendto(m_sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // Answers a request to where it came from.
    void reply(const std::string& text) { ::sendto(m_sock, text.data(), text.size(), 0, lastFrom(), sizeof(m_from)); }
    // The next message within the time; empty when none came. Every message
    // taken is kept in seen().
    std::string receive(std::chrono::milliseconds within)
    {
        pollfd p{m_sock, POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) != 1)
            return std::string();
        char buf[8192];
        socklen_t len = sizeof(m_from);
        ssize_t n = ::recvfrom(m_sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&m_from), &len);
        if (n <= 0)
            return std::string();
        m_seen.emplace_back(buf, size_t(n));
        return m_seen.back();
    }
    // The next request of that method, or answer of that code, within the time.
    std::string receive(const std::string& what, std::chrono::seconds within)
    {
        auto until = std::chrono::steady_clock::now() + within;
        for (auto now = until - within; now < until; now = std::chrono::steady_clock::now()) {
            std::string m = receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
            if (m.compare(0, what.size() + 1, what + " ") == 0 ||
                m.compare(0, what.size() + 9, "SIP/2.0 " + what + " ") == 0)
                return m;
        }
        return std::string();
    }
    const std::vector<std::string>& seen() const { return m_seen; }

private:
    static sockaddr_in address(const char* addr, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        return a;
    }
    const sockaddr* lastFrom() const { return reinterpret_cast<const sockaddr*>(&m_from); }

    int m_sock = -1;
    sockaddr_in m_from{};
    std::vector<std::string> m_seen;
};

// kCaller calling a number from kCallerAddr, with its credentials once challenged.
class Caller {
public:
    explicit Caller(uint16_t stationPort) : m_stationPort(stationPort) {}
    bool ok() const { return m_sock.ok(); }
    UdpPeer& socket() { return m_sock; }

    // The INVITE, its 401 acknowledged and the INVITE again with credentials.
    bool invite(const std::string& called)
    {
        m_uri = "sip:" + called + "@" + kStationAddr + ":" + std::to_string(m_stationPort);
        send(request("INVITE", 1, "b1", "", sdp()));
        std::string challenge = m_sock.receive("401", seconds(10));
        if (challenge.empty())
            return false;
        send(request("ACK", 1, "b1", header_of(challenge, "To")));
        send(request("INVITE", 2, "b2", "", sdp(), credentials(challenge)));
        return true;
    }
    // The first final answer to the INVITE within the time, acknowledged; its code, 0 for none.
    int finalAnswer(std::chrono::seconds within)
    {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            std::string m = m_sock.receive(std::chrono::milliseconds(200));
            int code = sip_code(m);
            if (header_of(m, "CSeq") != "2 INVITE" || code < 200)
                continue;
            if (code >= 300)
                send(request("ACK", 2, "b2", header_of(m, "To")));
            return code;
        }
        return 0;
    }
    void cancel() { send(request("CANCEL", 2, "b2")); }

private:
    static std::string sdp()
    {
        return std::string("v=0\r\no=caller 1 1 IN IP4 ") + kCallerAddr + "\r\ns=-\r\nc=IN IP4 " + kCallerAddr +
               "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    // Credentials for the 401, with a nonce count when it offered qop.
    std::string credentials(const std::string& challenge) const
    {
        digest_answer digest{
            kCaller, kPassword, challenge_param(challenge, "realm"), challenge_param(challenge, "nonce"),
            m_uri,   "INVITE"};
        if (challenge_param(challenge, "qop").find("auth") == std::string::npos)
            digest.nc.clear();
        std::string header = digest.header();
        return header.substr(0, header.size() - 1) + "\r\n";
    }
    std::string request(const std::string& method, int cseq, const std::string& branch, const std::string& to = "",
                        const std::string& body = "", const std::string& extra = "") const
    {
        std::string port = std::to_string(m_sock.port());
        return method + " " + m_uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + kCallerAddr + ":" + port + ";branch=z9hG4bK" +
               m_callId + branch + "\r\nFrom: <sip:" + kCaller + "@" + kStationAddr +
               ">;tag=caller\r\nTo: " + (to.empty() ? "<" + m_uri + ">" : to) + "\r\nCall-ID: " + m_callId +
               "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:" + kCaller + "@" + kCallerAddr +
               ":" + port + ">\r\nMax-Forwards: 70\r\n" + extra +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void send(const std::string& text) { m_sock.send(text, kStationAddr, m_stationPort); }

    UdpPeer m_sock{kCallerAddr, 0};
    uint16_t m_stationPort;
    std::string m_uri;
    std::string m_callId = "own-address-" + std::to_string(getpid()) + "-" + std::to_string(++s_calls);
    static int s_calls;
};

int Caller::s_calls = 0;

// sipregsrv on a port of the namespace, with kCaller imported.
class OwnNetworkStation : public ::testing::Test {
protected:
    static void startStation(uint16_t port)
    {
        ASSERT_TRUE(enterOwnNetwork()) << "needs root for a network namespace";
        test_main_app& app = test_main_app::instance();
        ASSERT_TRUE(app.registered());
        s_dir = std::make_unique<temp_dir>();
        std::string db = s_dir->file("dorin.bin");
        sqlite_cli(db, std::string(shared_db_schema()) + imported_device_row(kCaller, "s01"));
        app.set_password("s01", kPassword);
        app.set_init_param(unit_station_param(port, 5061, kOwnNumber), true);
        s_port = port;
        s_station = std::make_unique<testsupport::PeerProcess>("sipregsrv-own-address");
        ASSERT_TRUE(s_station->start({SIPREGSRV_BIN}, "sipregsrv.log",
                                     {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                                      {"SIPS_DB_PATH", db},
                                      {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                                      {"SIPS_ETH_IF", "sta0"}}));
        ASSERT_TRUE(waitUntil([] { return testsupport::portInUse(s_port, testsupport::Transport::Udp); }, seconds(30)))
            << s_station->log();
    }
    static void TearDownTestSuite()
    {
        if (s_station)
            expect_clean_stop(*s_station);
        s_station.reset();
        s_dir.reset();
    }
    void TearDown() override
    {
        if (HasFailure() && s_station)
            std::cout << "--- sipregsrv ---\n" << s_station->log().substr(0, 30000) << "\n";
    }
    static std::unique_ptr<temp_dir> s_dir;
    static std::unique_ptr<testsupport::PeerProcess> s_station;
    static uint16_t s_port;
};

std::unique_ptr<temp_dir> OwnNetworkStation::s_dir;
std::unique_ptr<testsupport::PeerProcess> OwnNetworkStation::s_station;
uint16_t OwnNetworkStation::s_port = 0;

// The station on 5070; the test's phone at its own address on 5060.
class RouteToOwnAddress : public OwnNetworkStation {
public:
    static void SetUpTestSuite() { startStation(5070); }

protected:
    // kCaller's INVITE to kUnregistered, as the phone takes it.
    std::string inviteAtOwnAddress()
    {
        EXPECT_TRUE(m_phone.ok() && m_caller.ok());
        EXPECT_TRUE(m_caller.invite(kUnregistered));
        return m_phone.receive("INVITE", seconds(10));
    }
    // After the call's end: no BYE came to the phone, nor comes within 2 s.
    void expectNoBye()
    {
        m_phone.receive("BYE", seconds(2));
        for (const std::string& m : m_phone.seen())
            EXPECT_NE(0, m.compare(0, 4, "BYE ")) << m;
    }

    UdpPeer m_phone{kStationAddr, 5060};
    Caller m_caller{s_port};
};

TEST_F(RouteToOwnAddress, RefusedInviteGetsNoBye)
{
    std::string invite = inviteAtOwnAddress();
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(0u, invite.find(std::string("INVITE sip:") + kUnregistered + "@" + kStationAddr + ":5060 ")) << invite;
    m_phone.reply(answer_to(invite, 486, "Busy Here"));
    EXPECT_FALSE(m_phone.receive("ACK", seconds(5)).empty());
    EXPECT_EQ(486, m_caller.finalAnswer(seconds(10)));
    expectNoBye();
}

TEST_F(RouteToOwnAddress, CancelledInviteGetsNoBye)
{
    std::string invite = inviteAtOwnAddress();
    ASSERT_FALSE(invite.empty());
    m_phone.reply(answer_to(invite, 180, "Ringing"));
    ASSERT_FALSE(m_caller.socket().receive("180", seconds(10)).empty());
    m_caller.cancel();
    std::string cancel = m_phone.receive("CANCEL", seconds(10));
    ASSERT_FALSE(cancel.empty());
    m_phone.reply(answer_to(cancel, 200, "OK"));
    m_phone.reply(answer_to(invite, 487, "Request Terminated"));
    EXPECT_FALSE(m_phone.receive("ACK", seconds(5)).empty());
    EXPECT_EQ(487, m_caller.finalAnswer(seconds(10)));
    expectNoBye();
}

TEST_F(RouteToOwnAddress, UnansweredInviteTimesOutWithoutBye)
{
    // The phone stays silent: the INVITE times out (64 T1) and the caller gets 404.
    ASSERT_FALSE(inviteAtOwnAddress().empty());
    EXPECT_EQ(404, m_caller.finalAnswer(seconds(45)));
    expectNoBye();
}

class StationOn5060 : public OwnNetworkStation {
public:
    static void SetUpTestSuite() { startStation(5060); }
};

TEST_F(StationOn5060, RouteToItsOwnSocketIsRefusedAsALoop)
{
    Caller caller(s_port);
    ASSERT_TRUE(caller.ok());
    ASSERT_TRUE(caller.invite(kUnregistered));
    EXPECT_EQ(482, caller.finalAnswer(seconds(10)));
}

} // namespace
