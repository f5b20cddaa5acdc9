// The DSP rings as voipbridge reads and writes them, against what the other
// process may leave in the segment: hostile lengths and indexes must never
// make a read or write leave the ring, and the reader finds its way back.
#include "dsp_segment.h"
#include "virtual_dsp.h"

#include <gtest/gtest.h>
#include <testsupport/peer_process.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using dsptest::rtp;

// One segment serves the whole suite, because creating and attaching shared memory is a
// per-process affair. SetUp puts back ring lengths and indexes but leaves old packet bytes in the
// areas, so a test must not expect zeroed memory there.
class DspRing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_segment = new dsptest::Segment; }
    static void TearDownTestSuite()
    {
        delete s_segment;
        s_segment = nullptr;
    }
    void SetUp() override
    {
        // This has to come before reset(), which writes through the creator's mapping. That
        // pointer is null when the segment could not be created.
        ASSERT_TRUE(s_segment->ok());
        s_segment->reset();
    }

    // The pool is looked up through voipbridge's own mapping, while s_segment->net(1) goes through
    // the creator's. Tests change state through one and read through the other.
    static dsp_net_pool* mainPool() { return vdif_get_net_pool(1, 0); }
    // voipbridge's read of the main ring into a buffer of its own.
    static int32_t read(uint32_t& readIdx, std::string* packet = nullptr)
    {
        // The string is assigned only for a positive result, so after a failed read the caller's
        // packet keeps its former content.
        unsigned char buf[DSP_RTP_MAX];
        const int32_t n = vdif_get_rtp_packet(mainPool(), &readIdx, buf, sizeof buf);
        if (packet && n > 0)
            packet->assign(reinterpret_cast<char*>(buf), size_t(n));
        return n;
    }
    // The length is the second half of the 4-byte entry header, in host byte order, and counts
    // that header: a 172-byte packet has length 176. The caller must keep at + 4 inside the pool.
    static void setEntryLength(uint32_t at, uint16_t len) { memcpy(s_segment->netArea(1) + at + 2, &len, sizeof len); }

    static dsptest::Segment* s_segment;
};
dsptest::Segment* DspRing::s_segment = nullptr;

TEST_F(DspRing, HostileNetRingsAreSkippedAndTheReaderResynchronises)
{
    // Expected when the descriptor itself is unusable, as with length 4097 in a 4096-byte pool.
    // The reader then has no valid position to keep. With a sound descriptor and a bad entry it
    // moves to the write index instead.
    constexpr uint32_t unsynced = VDIF_READ_UNSYNCED;
    const struct {
        const char* name;
        uint32_t length, write, read;
        uint16_t entryLen; // written at the read index when it lies in the pool
        int32_t result;
        uint32_t readAfter;
    } cases[] = {
        {"empty ring: the read index stays", 4096, 100, 100, 0, -1, 100},
        {"ring length 0", 0, 0, 0, 176, -1, unsynced},
        {"ring longer than its pool", 4097, 200, 0, 176, -1, unsynced},
        {"write index at the ring's end", 4096, 4096, 0, 176, -1, unsynced},
        {"write index inside the pool but past the ring", 1024, 2000, 0, 176, -1, unsynced},
        {"read index past the ring moves to the write index", 1024, 200, 1500, 176, -1, 200},
        {"entry length 3 (below its own header)", 4096, 2000, 0, 3, -1, 2000},
        {"entry length 1505 (packet above 1500)", 4096, 2000, 0, 1505, -1, 2000},
        {"packet shorter than an RTP header", 4096, 400, 0, 4 + 11, -1, 400},
        {"entry running past the write index", 4096, 100, 0, 200, -1, 100},
        {"entry longer than the ring", 256, 100, 200, 300, -1, 100},
        {"entry header cut at the ring's end", 1024, 50, 1022, 176, -1, 50},
        {"less than a header written", 1024, 2, 0, 176, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_net_pool& pool = s_segment->net(1);
        pool.length = c.length;
        pool.writeIdx = c.write;
        // The bound is the pool, not the ring. In the case with the header cut at 1022, the length
        // lands on bytes 1024 and 1025, beyond the 1024-byte ring but still within the 4096-byte
        // pool.
        if (c.read + 4 <= s_segment->netPoolLen(1))
            setEntryLength(c.read, c.entryLen);
        uint32_t readIdx = c.read;
        EXPECT_EQ(read(readIdx), c.result);
        EXPECT_EQ(readIdx, c.readAfter);

        // Once the ring is sound again the next packet written comes out whole.
        if (c.length == 0 || c.length > s_segment->netPoolLen(1) || c.write >= c.length)
            pool.length = s_segment->netPoolLen(1);
        // Equal indexes make the ring empty, so the next packet starts exactly where the reader
        // stands. Sound lengths stay as the case set them: in the 256-byte ring an entry of 176
        // bytes starting at 100 has to wrap and ends at 20.
        pool.writeIdx = readIdx == unsynced ? 0 : readIdx;
        // An unsynced reader spends one read on taking over the write index and returns nothing.
        // That read has to precede the put, or the new packet would be passed over.
        if (readIdx == unsynced) {
            EXPECT_EQ(read(readIdx), -1);
            EXPECT_EQ(readIdx, 0u);
        }
        const std::string sent = rtp(8, 77, 172);
        ASSERT_TRUE(s_segment->put(1, sent));
        std::string got;
        EXPECT_EQ(read(readIdx, &got), 172);
        EXPECT_EQ(got, sent);
    }
}

TEST_F(DspRing, PacketsComeOutWholeAcrossTheRingsEnd)
{
    // At start 4000 the header takes 4 bytes, 92 packet bytes fit before 4096 and 80 go to the
    // front. At 4092 the header fills the end exactly, so the packet begins at index 0 and its
    // marker byte lies at 1.
    const struct {
        const char* name;
        uint32_t start;
        uint8_t typeAndMarker;
        uint8_t secondByteOut; // read out and left in the ring
    } cases[] = {
        {"packet split inside its payload", 4000, 8, 8},
        {"PCMU marker cleared where it wrapped to the ring's start", 4092, 0x80, 0x00},
        {"PCMA keeps its marker", 4092, 0x88, 0x88},
        {"video keeps its marker", 4000, 0x80 | 96, 0x80 | 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both indexes are set to the same start, so what the previous case left in the ring is
        // out of the reader's way and no reset is needed.
        s_segment->net(1).writeIdx = c.start;
        std::string sent = rtp(c.typeAndMarker, 9, 172);
        ASSERT_TRUE(s_segment->put(1, sent));
        uint32_t readIdx = c.start;
        std::string got;
        ASSERT_EQ(read(readIdx, &got), 172);
        EXPECT_EQ(readIdx, (c.start + 176) % 4096);
        sent[1] = char(c.secondByteOut);
        EXPECT_EQ(got, sent);
        // Four header bytes plus the first packet byte lead to the marker byte. Looking at it
        // through the creator's mapping shows that the marker was changed in the shared ring too,
        // not just in the copy handed out.
        const uint32_t second = (c.start + 5) % 4096;
        EXPECT_EQ(s_segment->netArea(1)[second], c.secondByteOut);
    }
}

TEST_F(DspRing, LookupsNameOnlyTheDescriptorsThatExist)
{
    // Expected addresses are built on voipbridge's base, since the creator's mapping of the same
    // segment has other addresses.
    const unsigned char* base = vdif_get_virtual_dsp();
    const struct {
        uint8_t stream, channel;
        const unsigned char* expected;
    } cases[] = {
        {1, 0, base + DSP_NET_POOL_MAIN},
        {2, 0, base + DSP_NET_POOL_SUB},
        {3, 0, base + DSP_NET_POOL_THIRD},
        {1, 1, base + DSP_NET_POOL_MAIN + DSP_NET_POOL_SIZE},
        {0, 0, nullptr},
        {4, 0, nullptr},
        {1, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << int(c.stream) << " channel " << int(c.channel));
        EXPECT_EQ(reinterpret_cast<unsigned char*>(vdif_get_net_pool(c.stream, c.channel)), c.expected);
    }
    EXPECT_EQ(reinterpret_cast<unsigned char*>(vdif_get_dec_share_buff(0)), base + DSP_DEC_SHARE_BUFF);
    EXPECT_EQ(vdif_get_dec_share_buff(1), nullptr);

    // Channel 1 has a descriptor but no pool: nothing is read through it.
    unsigned char buf[DSP_RTP_MAX];
    uint32_t readIdx = 0;
    EXPECT_EQ(vdif_get_rtp_packet(vdif_get_net_pool(1, 1), &readIdx, buf, sizeof buf), -1);
    EXPECT_EQ(vdif_get_rtp_packet(mainPool(), &readIdx, buf, DSP_RTP_MAX - 1), -1);
}

TEST_F(DspRing, ReceivedPacketsAreFramedForTheDecoder)
{
    std::string pcma = rtp(8, 0x1234, 160);
    std::string pcmaMarked = pcma;
    pcmaMarked[1] = char(0x88);
    std::string pcmu = rtp(0, 2, 172);
    std::string pcmuMarked = pcmu;
    pcmuMarked[1] = char(0x80);
    const std::string video = rtp(0x80 | 96, 3, 1400, 'v');
    const struct {
        const char* name;
        std::string packet;
        int32_t result;
        // Byte 0 is 0x24, byte 1 is 2 for audio and 0 for video, and the packet length follows
        // high byte first: 0x05 0x78 is 1400. The explicit count of 4 is needed because the zero
        // bytes would end a plain C string early.
        std::string header; // of the entry in the ring; empty: nothing written
        std::string body;
    } cases[] = {
        {"PCMA of 160 bytes, marker set", pcma, 0, std::string("\x24\x02\x00\xA0", 4), pcmaMarked},
        {"PCMU, marker set", pcmu, 0, std::string("\x24\x02\x00\xAC", 4), pcmuMarked},
        {"video of 1400 bytes unchanged", video, 0, std::string("\x24\x00\x05\x78", 4), video},
        {"payload type 101 is not decoded", rtp(101, 4, 16), 0, "", ""},
        {"shorter than an RTP header", rtp(8, 5, 12).substr(0, 11), -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at index 0 makes the bytes up to writeIdx exactly what this one call wrote. The
        // largest entry, 1404 bytes, fits the 2048-byte ring without wrapping. A payload type that
        // is not decoded returns 0 and leaves writeIdx at 0.
        s_segment->reset();
        EXPECT_EQ(
            vdif_dec_rtp_packet(reinterpret_cast<const unsigned char*>(c.packet.data()), int32_t(c.packet.size())),
            c.result);
        const std::string ring(reinterpret_cast<char*>(s_segment->decArea()), s_segment->dec().writeIdx);
        EXPECT_EQ(ring, c.header + c.body);
    }
    EXPECT_EQ(vdif_dec_rtp_packet(nullptr, 12), -1);
    EXPECT_EQ(write_data_to_dec_share_buff(nullptr, 4), -1);
}

TEST_F(DspRing, DecoderRingStatesDecideWhatIsWritten)
{
    // The marker is already set, so the packet passes through unchanged and can be compared
    // directly with what take() returns.
    const std::string packet = rtp(0x88, 6, 160); // a 164-byte entry
    // One byte stays free, since equal indexes mean empty. A 164-byte entry in a 164-byte ring
    // would bring the write index back to 0 and look like nothing, while in 165 bytes it ends at
    // 164. With write 10 and read 11 no byte is free.
    const struct {
        const char* name;
        uint32_t length, write, read;
        bool written;
    } cases[] = {
        {"ring length 0", 0, 0, 0, false},
        {"ring longer than its pool", 2049, 0, 0, false},
        {"write index past the ring", 1024, 1024, 0, false},
        {"read index past the ring", 1024, 0, 1500, false},
        {"an entry as long as the ring never fits", 164, 0, 0, false},
        {"one byte less than the ring fits", 165, 0, 0, true},
        {"an entry wraps at the ring's end", 1000, 900, 900, true},
        {"a full ring drops the entry after its waits", 2048, 10, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_dec_share_buff& dec = s_segment->dec();
        dec.length = c.length;
        dec.writeIdx = c.write;
        dec.readIdx = c.read;
        EXPECT_EQ(vdif_dec_rtp_packet(reinterpret_cast<const unsigned char*>(packet.data()), int32_t(packet.size())),
                  c.written ? 0 : -1);
        if (!c.written) {
            // A refused entry must not move the index, or the decoder side would take unwritten
            // bytes for an entry.
            EXPECT_EQ(dec.writeIdx, c.write);
            continue;
        }
        // For the wrapping case, 100 bytes go before the end and 64 after it: (900 + 164) % 1000
        // is 64.
        EXPECT_EQ(dec.writeIdx, (c.write + 164) % c.length);
        unsigned char channel = 0xff;
        EXPECT_EQ(s_segment->take(&channel), packet);
        EXPECT_EQ(channel, DSP_DEC_AUDIO_CHANNEL);
    }
}

// The media side in a process of its own writes the main ring while this
// process forwards each packet into the decoder ring, as a call does; the
// peer checks every packet that comes back.
TEST_F(DspRing, TwoProcessesPassEveryPacketWholeAndInOrder)
{
    constexpr uint32_t count = 10000;
    const dsp_shm_cfg& cfg = s_segment->cfg();
    testsupport::PeerProcess peer("dsp_ring_peer");
    // The peer takes these by position. Path and attribute give it the same key, and it adds the
    // first five lengths to find the decoder area, so the order must match its usage line.
    ASSERT_TRUE(peer.start({DSP_RING_PEER, cfg.shmPath, std::to_string(cfg.shmAttr), std::to_string(cfg.mainLen),
                            std::to_string(cfg.subLen), std::to_string(cfg.thirdLen), std::to_string(cfg.recMainLen),
                            std::to_string(cfg.recSubLen), std::to_string(cfg.decBuffLen), std::to_string(count)}));
    // SetUp left the write index at 0 as well, so packets written before the first read here are
    // not missed.
    uint32_t readIdx = 0;
    uint32_t forwarded = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop does not stop at count. It ends when the peer has exited or the deadline passes,
    // and idle polls are counted over the whole run, with the peer looked at on every 1024th.
    for (unsigned idle = 0; std::chrono::steady_clock::now() < deadline;) {
        std::string packet;
        if (read(readIdx, &packet) > 0) {
            ASSERT_EQ(
                vdif_dec_rtp_packet(reinterpret_cast<const unsigned char*>(packet.data()), int32_t(packet.size())), 0);
            ++forwarded;
            continue;
        }
        if (++idle % 1024 == 0 && !peer.running())
            break;
        usleep(20);
    }
    EXPECT_EQ(peer.wait(std::chrono::seconds(5)), 0) << peer.log();
    EXPECT_EQ(forwarded, count);
    // The text holds the value of count and must be changed along with it.
    EXPECT_NE(peer.log().find("ok 10000"), std::string::npos) << peer.log();
}

} // namespace
