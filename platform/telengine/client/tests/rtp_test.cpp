// RTP streams on loopback: whole packets both ways, RFC 2833 events,
// strangers dropped, and senders that outlive their call.
#include <telengine/client/rtp.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TelEngine;

namespace {

// Keeps a copy of each block it is given. The mutex lets blocks arrive on another thread while the
// test polls for them.
class Collector : public DataConsumer {
public:
    Collector() : DataConsumer("rtp") {}
    unsigned long Consume(const DataBlock& data, unsigned long, unsigned long) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.emplace_back(data.data(), data.data() + data.length());
        return invalidStamp();
    }
    // The blocks so far, once there are atLeast of them (or the wait gave up).
    std::vector<std::vector<uint8_t>> blocks(size_t atLeast)
    {
        // The lock is taken inside the condition and released between polls; held across the wait,
        // it would keep Consume from adding the blocks waited for.
        testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_blocks.size() >= atLeast;
            },
            std::chrono::seconds(30));
        // The result can hold more blocks than asked for, or fewer after a timeout, so callers
        // compare contents or size themselves.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_blocks;
};

// Builds a 12-byte RTP header, version 2 without extras, followed by the payload. Numbers are
// big-endian, so stamp 160 becomes 00 00 00 A0, and the source identifier is fixed at 1, 2, 3, 4.
// The payload type fills its byte unmasked, so a caller sets the marker by adding 0x80.
std::vector<uint8_t> rtpPacket(uint8_t payloadType, uint16_t seq, uint32_t stamp, std::vector<uint8_t> payload)
{
    const uint8_t header[12] = {0x80,
                                payloadType,
                                uint8_t(seq >> 8),
                                uint8_t(seq),
                                uint8_t(stamp >> 24),
                                uint8_t(stamp >> 16),
                                uint8_t(stamp >> 8),
                                uint8_t(stamp),
                                1,
                                2,
                                3,
                                4};
    std::vector<uint8_t> p(header, header + sizeof(header));
    p.resize(sizeof(header) + payload.size());
    std::copy(payload.begin(), payload.end(), p.begin() + sizeof(header));
    return p;
}

// Two streams of one kind wired to each other, as the two ends of a call.
struct StreamPair : public ::testing::Test {
    // Both ends are bound before either gets its remote, because port 0 lets the system choose and
    // localPort() is known only after that. The collectors are attached before the start so that
    // the first packet isn't missed.
    void SetUp() override
    {
        ASSERT_TRUE(a->bind("127.0.0.1", 0));
        ASSERT_TRUE(b->bind("127.0.0.1", 0));
        ASSERT_TRUE(a->setRemote("127.0.0.1", b->localPort()));
        ASSERT_TRUE(b->setRemote("127.0.0.1", a->localPort()));
        a->attach(&atA);
        b->attach(&atB);
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
    }
    // Streams stop before their consumers are cleared, and both happen while the collectors,
    // members of this fixture, still exist. It runs even when an ASSERT in SetUp failed, so the
    // streams may never have started.
    void TearDown() override
    {
        a->stop();
        b->stop();
        a->clear();
        b->clear();
        a->deref();
        b->deref();
    }
    RtpStream* a = new RtpStream("audio");
    RtpStream* b = new RtpStream("audio");
    Collector atA, atB;
};

TEST_F(StreamPair, WholePacketsFlowBothWaysUnchanged)
{
    std::vector<std::vector<uint8_t>> sentAB, sentBA;
    // The fill byte changes with each packet and the sizes differ by direction, so a lost, swapped
    // or misdirected packet shows up. The sizes sent include the header: 160 + 12 = 172 and 1200 +
    // 12 = 1212.
    for (uint16_t i = 0; i < 20; ++i) {
        sentAB.push_back(rtpPacket(0, i, 160u * i, std::vector<uint8_t>(160, uint8_t(i))));
        sentBA.push_back(rtpPacket(96, i, 3000u * i, std::vector<uint8_t>(1200, uint8_t(0xff - i))));
        ASSERT_EQ(a->sender()->send(sentAB.back().data(), unsigned(sentAB.back().size())), 172);
        ASSERT_EQ(b->sender()->send(sentBA.back().data(), unsigned(sentBA.back().size())), 1212);
    }
    EXPECT_EQ(atB.blocks(20), sentAB);
    EXPECT_EQ(atA.blocks(20), sentBA);
    EXPECT_EQ(b->packetsReceived(), 20u);
}

TEST_F(StreamPair, TelephoneEventsReportOneToneEach)
{
    std::mutex mutex;
    std::string tones;
    b->setEventPayload(101, [&](char tone) {
        std::lock_guard<std::mutex> lock(mutex);
        tones += tone;
    });
    // Packets of one event share its stamp and add up to 11. Codes 10 and 11 are * and #, while
    // 200 stands for no tone and must leave no trace in the result.
    struct {
        uint8_t event;
        uint32_t stamp;
        int repeats;
    } events[] = {{5, 1000, 3}, {10, 2000, 1}, {11, 3000, 4}, {200, 4000, 1}, {1, 5000, 2}};
    uint16_t seq = 0;
    for (const auto& e : events) {
        for (int r = 0; r < e.repeats; ++r) {
            // The end bit is set only in the last packet of an event; an event with one packet
            // carries it at once.
            uint8_t flags = r == e.repeats - 1 ? 0x80 : 0x00;
            // 0xe5 is payload type 101 with the marker bit, set on the first packet of an event,
            // so the stream has to mask the marker to recognise the type.
            auto p = rtpPacket(r == 0 ? 0xe5 : 101, seq++, e.stamp, {e.event, flags, 0x01, 0x40});
            a->sender()->send(p.data(), unsigned(p.size()));
        }
    }
    atB.blocks(11); // every event packet reaches the consumer too
    std::lock_guard<std::mutex> lock(mutex);
    // Three packets of event 5 still give one "5".
    EXPECT_EQ(tones, "5*#1");
}

TEST_F(StreamPair, DatagramsFromOtherHostsAndStrayStunAreDropped)
{
    int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(b->localPort()));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A well-formed packet, so its source address is the only reason to drop it.
    auto p = rtpPacket(0, 1, 1, {1, 2, 3});
    ::sendto(stranger, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // This one comes from the right far end, so it must be dropped for its content: the top two
    // bits of its first byte are 00, where RTP version 2 has 10.
    uint8_t stun[20] = {0x01, 0x01, 0x00, 0x00};
    a->sender()->send(stun, sizeof(stun));
    // Sent last, so that once it is collected the two unwanted datagrams have been through the
    // stream as well.
    auto good = rtpPacket(0, 2, 2, {4, 5, 6});
    a->sender()->send(good.data(), unsigned(good.size()));
    auto got = atB.blocks(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], good);
    EXPECT_EQ(b->packetsDropped(), 2u);
    ::close(stranger);
}

// A sender held by someone else stays valid after its stream is gone, and
// refuses to send from the moment the stream stopped.
TEST(RtpSender, OutlivesItsStreamAndRefusesAfterStop)
{
    RtpStream* stream = new RtpStream("video");
    EXPECT_EQ(stream->sender(), nullptr);
    ASSERT_TRUE(stream->bind("127.0.0.1", 0));
    auto early = rtpPacket(96, 0, 0, {1});
    EXPECT_EQ(stream->sender()->send(early.data(), unsigned(early.size())), -1) << "no far end yet";
    // The stream is its own far end, which spares a second one.
    ASSERT_TRUE(stream->setRemote("127.0.0.1", stream->localPort()));
    // The reference held here keeps the sender alive after the stream is released.
    RefPointer<RtpSender> held = stream->sender();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->socket(), stream->socket());
    std::atomic<bool> running{true};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    // The thread sends without pause through start, stop and release, so those calls are tested
    // against a sender in use. The counters are atomic because both threads touch them.
    std::thread user([&] {
        auto p = rtpPacket(96, 0, 0, std::vector<uint8_t>(100, 7));
        while (running) {
            if (held->send(p.data(), unsigned(p.size())) < 0)
                ++refused;
            else
                ++sent;
        }
    });
    ASSERT_TRUE(stream->start());
    // Stopping only after a successful send makes sure that a later refusal comes from the stop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return sent > 0; }, std::chrono::seconds(30)));
    stream->stop();
    EXPECT_FALSE(held->attached());
    stream->deref();
    // The user goes on sending into the stopped stream.
    EXPECT_TRUE(testsupport::waitUntil([&] { return refused > 0; }, std::chrono::seconds(30)));
    // The flag must be cleared before the join, or the thread's loop would never end.
    running = false;
    user.join();
    auto p = rtpPacket(96, 0, 0, {1});
    EXPECT_EQ(held->send(p.data(), unsigned(p.size())), -1);
}

// The order of calls matters: the first refusals need an unbound stream, and the failed bind must
// leave it unbound so that the next one can succeed.
TEST(RtpStream, RefusesBadSettings)
{
    RtpStream s;
    EXPECT_FALSE(s.setRemote("127.0.0.1", 4000)); // not bound yet
    EXPECT_FALSE(s.start());
    EXPECT_FALSE(s.bind("not-an-address", 0));
    ASSERT_TRUE(s.bind("127.0.0.1", 0));
    EXPECT_FALSE(s.bind("127.0.0.1", 0));
    EXPECT_FALSE(s.setRemote("127.0.0.1", 0));
    // Cut to 16 bits, 70000 would become the valid port 4464, so the range has to be checked
    // before any narrowing.
    EXPECT_FALSE(s.setRemote("127.0.0.1", 70000));
    EXPECT_FALSE(s.setRemote("host.invalid", 4000));
    // 16 is the highest event that gives a tone; values on either side of the range give 0.
    EXPECT_EQ(rtpEventTone(16), 'F');
    EXPECT_EQ(rtpEventTone(17), 0);
    EXPECT_EQ(rtpEventTone(-1), 0);
}

} // namespace
