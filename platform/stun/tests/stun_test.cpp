// STUN client against coturn on loopback, and against a scripted server
// for the answers a real server does not give on demand.
#include <stun/stun.h>
#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::localPort;

int udpSocket(uint16_t port = 0)
{
    return testsupport::loopbackSocket(SOCK_DGRAM, port);
}

sockaddr_in loopback(uint16_t port)
{
    return testsupport::loopbackAddress(port);
}

uint16_t freeUdpPort()
{
    return testsupport::freePort(testsupport::Transport::Udp);
}

// coturn answering binding requests on a free loopback port.
class CoturnServer {
public:
    // Starts the server and probes it with real binding requests until one succeeds. At most five
    // ports are tried, and a failure other than an occupied port ends the attempts early.
    bool start()
    {
        stun::BindOptions quick;
        // Keeps each probe short, so that a server process that has exited is noticed soon after.
        quick.timeoutMs = 200;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // coturn listens on TCP as well as UDP.
            m_port = testsupport::freePort(testsupport::Transport::UdpAndTcp);
            if (!m_proc.start({"turnserver", "-n", "--stun-only", "--listening-ip=127.0.0.1",
                               "--listening-port=" + std::to_string(m_port), "--no-tls", "--no-dtls", "--no-cli",
                               "--log-file=stdout", "--simple-log", "--pidfile=" + m_proc.path("turn.pid"),
                               "--db=" + m_proc.path("turndb")},
                              "turn.log"))
                return false;
            sockaddr_in mapped{};
            if (testsupport::waitUntil(
                    [&] {
                        // Also true when the process has exited, which ends the wait early; the
                        // running() check after it tells that case from a server that answers.
                        return stun::bindingRequest(-1, 0, loopback(m_port), mapped, quick) == 0 || !m_proc.running();
                    },
                    std::chrono::seconds(60)) &&
                m_proc.running())
                return true;
            m_proc.stop();
            // Only a port another process took meanwhile is worth another try.
            if (m_proc.log().find("Address already in use") == std::string::npos)
                return false;
        }
        return false;
    }
    uint16_t port() const { return m_port; }
    std::string log() const { return m_proc.log(); }

private:
    testsupport::PeerProcess m_proc{"stun_test"};
    uint16_t m_port = 0;
};

// The tests of this suite share one server process, started before the first of them and stopped
// after the last.
class CoturnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new CoturnServer;
        ASSERT_TRUE(s_server->start()) << "turnserver did not answer: " << s_server->log();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    static sockaddr_in server() { return loopback(s_server->port()); }
    static CoturnServer* s_server;
};
CoturnServer* CoturnTest::s_server = nullptr;

TEST_F(CoturnTest, OwnSocketOnTheLocalPortIsClosedAgain)
{
    uint16_t port = freeUdpPort();
    sockaddr_in mapped{};
    ASSERT_EQ(stun::bindingRequest(-1, port, server(), mapped), 0);
    EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), INADDR_LOOPBACK);
    // There is no address translation on loopback, so the mapped port has to be the port the
    // client bound.
    EXPECT_EQ(ntohs(mapped.sin_port), port);
    // Binding the same port again is how the test sees that the client has closed its socket.
    int again = udpSocket(port);
    EXPECT_GE(again, 0) << "the client's own socket was left open";
    ::close(again);
}

TEST_F(CoturnTest, GivenSocketIsReturnedWithItsMapping)
{
    int sock = udpSocket();
    sockaddr_in mapped{};
    ASSERT_EQ(stun::bindingRequest(sock, 0, server(), mapped), sock);
    EXPECT_EQ(ntohs(mapped.sin_port), localPort(sock));
    ::close(sock);
}

// A socket read by a receive loop: the loop hands the STUN answer over and
// keeps the media that arrives meanwhile.
TEST_F(CoturnTest, ServicedSocketTellsStunFromMedia)
{
    int sock = udpSocket();
    std::atomic<bool> stop{false};
    std::atomic<int> media{0};
    std::thread loop([&] {
        uint8_t buf[1500];
        while (!stop) {
            pollfd pfd{sock, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop regularly even when nothing arrives.
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t flen = sizeof(from);
            ssize_t n = ::recvfrom(sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
            // A datagram counts as media unless it both looks like STUN and is claimed by the
            // pending request.
            if (n > 0 && !(stun::isStunMessage(buf, size_t(n)) && stun::deliverAnswer(buf, size_t(n), from)))
                ++media;
        }
    });
    int sender = udpSocket();
    sockaddr_in to = loopback(localPort(sock));
    // Version 2 in the first byte sets a top bit that a STUN type must have clear, and 12 bytes
    // are also fewer than a STUN header. Sent before the request, it is already queued when the
    // answer arrives, so the loop has to handle both.
    const uint8_t rtp[12] = {0x80, 0x00, 0x00, 0x01};
    ::sendto(sender, rtp, sizeof(rtp), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));

    stun::BindOptions serviced;
    serviced.serviced = true;
    sockaddr_in mapped{};
    EXPECT_EQ(stun::bindingRequest(sock, 0, server(), mapped, serviced), sock);
    EXPECT_EQ(ntohs(mapped.sin_port), localPort(sock));
    stop = true;
    // Joined before the sockets are closed, since the loop still polls sock until it sees stop.
    loop.join();
    EXPECT_EQ(media.load(), 1);
    ::close(sender);
    ::close(sock);
}

// Gives up after its timeout (a hang would end the whole test program).
TEST(StunClient, NoServerFails)
{
    stun::BindOptions quick;
    quick.timeoutMs = 300;
    sockaddr_in mapped{};
    // With nobody answering, requests go out at about 0 and 100 ms, and the second wait uses up
    // the remaining 200 ms.
    EXPECT_EQ(stun::bindingRequest(-1, 0, loopback(freeUdpPort()), mapped, quick), -1);
}

// A scripted server: takes the request and answers it as the case says.
struct ScriptedCase {
    const char* name;
    bool fromOtherSocket;
    uint16_t type;
    std::vector<uint8_t> attributes;
    int expected; // 1: the socket, -1: failure
};

TEST(StunClient, ScriptedAnswers)
{
    // Type 0x0001, length 8, an unused byte, family 1 (IPv4), port 0x1234, address 192.0.2.7.
    const std::vector<uint8_t> mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 192, 0, 2, 7};
    // Announces 8 value bytes but carries 4, so the parser has to stop without reading the
    // address.
    const std::vector<uint8_t> truncated = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34};
    // A 4-byte attribute of type 0x8022 comes first; the parser must step over its 8 bytes to
    // reach the address.
    const std::vector<uint8_t> unknownFirst = {0x80, 0x22, 0x00, 0x04, 'a',  'b',  'c', 'd', 0x00, 0x01,
                                               0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 192, 0,   2,    7};
    const ScriptedCase cases[] = {
        {"mapped address", false, 0x0101, mapped, 1},
        {"after an unknown attribute", false, 0x0101, unknownFirst, 1},
        {"answer from another socket", true, 0x0101, mapped, -1},
        {"error answer", false, 0x0111, {}, -1},
        {"attribute longer than the message", false, 0x0101, truncated, -1},
        {"no mapped address", false, 0x0101, {}, -1},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int server = udpSocket();
        int other = udpSocket();
        // Answers a single request. The server socket is bound before the thread starts, so a
        // request sent before the thread reaches poll waits in the socket's queue.
        std::thread peer([&] {
            uint8_t req[1500];
            sockaddr_in from{};
            socklen_t flen = sizeof(from);
            pollfd pfd{server, POLLIN, 0};
            // Bounded, so that peer.join() returns even if no request ever arrives.
            if (::poll(&pfd, 1, 30000) <= 0)
                return;
            ssize_t n = ::recvfrom(server, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&from), &flen);
            // A binding request is a bare header without attributes, which makes exactly 20 bytes.
            if (n != 20)
                return;
            // Starting from a copy of the request keeps its id in bytes 4 to 19, without which the
            // client would ignore the answer whatever the case is meant to show.
            std::vector<uint8_t> answer(req, req + 20);
            answer[0] = uint8_t(c.type >> 8);
            answer[1] = uint8_t(c.type);
            size_t len = c.attributes.size();
            answer[2] = uint8_t(len >> 8);
            answer[3] = uint8_t(len);
            answer.insert(answer.end(), c.attributes.begin(), c.attributes.end());
            // The length field counts what the case gives, padded to 4 as STUN wants.
            while (answer.size() % 4)
                answer.push_back(0);
            // Setting the low byte is enough, as the longest body in the table is 20 bytes.
            answer[3] = uint8_t(answer.size() - 20);
            ::sendto(c.fromOtherSocket ? other : server, answer.data(), answer.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), flen);
        });
        int sock = udpSocket();
        // A wrong answer fails whenever it comes; a good one must not lose the race with a short timeout.
        stun::BindOptions quick;
        quick.timeoutMs = c.expected == 1 ? 30000 : 400;
        // As long as the whole timeout of the failing cases, so these normally send one request,
        // which is all the scripted server reads.
        quick.firstRetryMs = 400;
        sockaddr_in result{};
        int got = stun::bindingRequest(sock, 0, loopback(localPort(server)), result, quick);
        // The thread uses the sockets and the case by reference, so it has to end before the
        // sockets are closed and the next case begins.
        peer.join();
        EXPECT_EQ(got, c.expected == 1 ? sock : -1);
        // The result is filled only on success; the failing cases have no address to compare.
        if (got == sock) {
            EXPECT_EQ(ntohs(result.sin_port), 0x1234);
            EXPECT_STREQ(inet_ntoa(result.sin_addr), "192.0.2.7");
        }
        ::close(sock);
        ::close(other);
        ::close(server);
    }
}

TEST(StunClient, ServerNames)
{
    struct {
        const char* name;
        bool ok;
        int port;
    } cases[] = {
        {"127.0.0.1", true, 3478},
        {"localhost:3479", true, 3479},
        {"127.0.0.1:65535", true, 65535},
        {"localhost:", false, 0},
        {"localhost:0", false, 0},
        {"localhost:70000", false, 0},
        {"localhost:34x", false, 0},
        {":3478", false, 0},
        {"", false, 0},
        {"no-such-host.invalid", false, 0},
    };
    // The failing names cover an empty, zero, too large or non-numeric port, an empty host and a
    // host that does not resolve. Their port column is not looked at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in server{};
        ASSERT_EQ(stun::parseServerName(c.name, server), c.ok);
        if (c.ok) {
            EXPECT_EQ(ntohs(server.sin_port), c.port);
            EXPECT_EQ(ntohl(server.sin_addr.s_addr), INADDR_LOOPBACK);
        }
    }
    sockaddr_in unused{};
    // A null name is refused before anything is resolved.
    EXPECT_FALSE(stun::parseServerName(nullptr, unused));
}

TEST(StunClient, TellsStunFromSipAndRtp)
{
    uint8_t binding[20] = {0x01, 0x01, 0x00, 0x00};
    uint8_t withAttribute[28] = {0x01, 0x01, 0x00, 0x08};
    // Length 0 in 20 bytes would fit a STUN header, so only the top bits of 0x80 give this one
    // away.
    uint8_t rtp[20] = {0x80, 0x08, 0x00, 0x00};
    // The letter S is 0x53, which has bit 0x40 set and so cannot start a STUN type.
    const char sip[] = "SIP/2.0 200 OK\r\nVia: x\r\n\r\n";
    // Claims a body of 8, but only 4 bytes follow the header.
    uint8_t badLength[24] = {0x01, 0x01, 0x00, 0x08};
    EXPECT_TRUE(stun::isStunMessage(binding, sizeof(binding)));
    EXPECT_TRUE(stun::isStunMessage(withAttribute, sizeof(withAttribute)));
    EXPECT_FALSE(stun::isStunMessage(rtp, sizeof(rtp)));
    EXPECT_FALSE(stun::isStunMessage(sip, sizeof(sip) - 1));
    EXPECT_FALSE(stun::isStunMessage(badLength, sizeof(badLength)));
    // The same valid header cut to 12 bytes is too short to be examined.
    EXPECT_FALSE(stun::isStunMessage(binding, 12));
}

} // namespace
