// A call's media end to end: mainapp-sim as the device's media side feeds
// the DSP segment with a 1 kHz PCMU tone, voipbridge carries it to baresip
// and what baresip plays back into the decoder ring. tcpdump on loopback
// shows what crossed the wire; both directions must arrive bit-exact.
#include "peers.h"
#include "station.h"

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Bounds each single wait, not a whole test: one call passes several of these waits in turn.
constexpr auto kCallDeadline = std::chrono::seconds(30);
// One 20 ms PCMU packet of the simulator's tone (1 kHz, half of full scale):
// 20 periods of these 8 samples.
const std::string kTonePeriod("\xff\x99\x8f\x99\xff\x19\x0f\x19", 8);

// A file that does not exist yet reads as an empty string, so the polling loops below can call
// this before the simulator or tcpdump has written anything.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Network byte order, as in the UDP and RTP headers: bytes 12 34 give 0x1234. The casts through
// uint8_t keep a byte such as 0xff from being sign-extended over the other one. The caller makes
// sure that both bytes exist.
uint32_t be16(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]);
}

// Serves the pcap record headers and the WAV chunk sizes. pcap uses the byte order of the host
// that wrote it, so this reading relies on a little-endian machine.
uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Header fields in host order. seq keeps the 16-bit value in a wider type, so arithmetic on it has
// to be masked to wrap; payload starts after the fixed 12-byte RTP header.
struct RtpPacket {
    int srcPort, dstPort;
    int type;
    bool marker;
    uint32_t seq;
    std::string payload;
};

// The RTP datagrams of a tcpdump capture on loopback (Ethernet framing).
std::vector<RtpPacket> readCapture(const std::string& path)
{
    const std::string pcap = readFile(path);
    std::vector<RtpPacket> out;
    // A pcap file has a 24-byte header, then records of a 16-byte header, with the captured length
    // at offset 8, and the frame.
    for (size_t at = 24; at + 16 <= pcap.size();) {
        const uint32_t len = le32(pcap, at + 8);
        const size_t frame = at + 16;
        // The position moves to the next record before any check, so each continue below skips
        // exactly one frame. A record that tcpdump has only partly written ends past the file and
        // stops the loop, which lets a capture be read while it still grows.
        at = frame + len;
        if (at > pcap.size())
            break;
        // Ethernet, the shortest IPv4 header, UDP and the fixed RTP header take 54 bytes; shorter
        // frames would be indexed past their end.
        if (len < 14 + 20 + 8 + 12)
            continue;
        const size_t ip = frame + 14;
        // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. IP options make it
        // longer, hence the second length check with the real offset.
        const size_t udp = ip + 4 * (uint8_t(pcap[ip]) & 0x0f);
        if (pcap[ip + 9] != 17 || udp + 8 + 12 > at)
            continue;
        const size_t rtp = udp + 8;
        // The UDP length includes its own 8-byte header, so a length of 180 means 172 bytes of RTP
        // and a payload of 160.
        const size_t end = udp + be16(pcap, udp + 4);
        if ((uint8_t(pcap[rtp]) >> 6) != 2 || end > at)
            continue;
        // The second RTP byte holds the marker in its top bit and the type below it: 0x88 is type
        // 8 with the marker set.
        out.push_back({int(be16(pcap, udp)), int(be16(pcap, udp + 2)), uint8_t(pcap[rtp + 1]) & 0x7f,
                       (uint8_t(pcap[rtp + 1]) & 0x80) != 0, be16(pcap, rtp + 2),
                       pcap.substr(rtp + 12, end - rtp - 12)});
    }
    return out;
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> readWavSamples(const std::string& path)
{
    const std::string wav = readFile(path);
    std::vector<int16_t> samples;
    // Chunks start after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size that
    // does not count those 8 bytes.
    for (size_t at = 12; at + 8 <= wav.size(); at += 8 + le32(wav, at + 4)) {
        if (wav.compare(at, 4, "data") != 0)
            continue;
        // Samples are taken up to the end of the file, not up to the chunk's stated size, so a
        // recording still being written yields what is there so far. A last odd byte is left out.
        for (size_t i = at + 8; i + 1 < wav.size(); i += 2)
            samples.push_back(int16_t(uint16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8)));
        break;
    }
    return samples;
}

// The share of the signal's energy at hz (Goertzel), 0 to 1.
double energyShare(const std::vector<int16_t>& x, double hz)
{
    // The 8000 is the sample rate, so the signal has to be 8 kHz audio.
    const double w = 2 * M_PI * hz / 8000, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (int16_t v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        total += double(v) * v;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // A sine of amplitude A over N samples has power (A * N / 2)² and total N * A² / 2, so the
    // quotient is 1 when hz matches and whole periods fit. Silence and empty input give 0 instead
    // of a division by zero.
    return total > 0 ? 2 * power / (double(x.size()) * total) : 0;
}

// Level relative to a full scale of 32768: a constant 16384 gives about -6. The input must not be
// empty, as the sum is divided by its size.
double rmsDbfs(const std::vector<int16_t>& x)
{
    double sum = 0;
    for (int16_t v : x)
        sum += double(v) * v;
    return 20 * std::log10(std::sqrt(sum / double(x.size())) / 32768);
}

// Sequence numbers follow each other without a gap or a step back.
::testing::AssertionResult inOrderWithoutLoss(const std::vector<uint32_t>& seqs)
{
    // The mask lets 65535 be followed by 0. A repeated number fails like a gap, but an empty or
    // one-element list passes, so the callers check the count first.
    for (size_t i = 1; i < seqs.size(); ++i)
        if (seqs[i] != ((seqs[i - 1] + 1) & 0xffff))
            return ::testing::AssertionFailure() << "packet " << i << ": " << seqs[i - 1] << " then " << seqs[i];
    return ::testing::AssertionSuccess();
}

// One line of the simulator's decoder packet list, by its fields.
std::map<std::string, std::string> fieldsOf(const std::string& line)
{
    std::map<std::string, std::string> f;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
        // Splits at the first equals sign, so a value may contain more of them. Words without one
        // are ignored, and a repeated key keeps its last value.
        const size_t eq = w.find('=');
        if (eq != std::string::npos)
            f[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return f;
}

// 32-bit FNV-1a; the multiplication is meant to wrap. It has to stay the same hash as the
// simulator prints in its packet list, since checkMedia compares the two as text.
uint32_t fnv1a(const std::string& bytes)
{
    uint32_t h = 2166136261u;
    for (char c : bytes)
        h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

// Registrar and softphone are shared by the suite, while station and capture are new for each
// test. A test calls startStation, sets up a call, then talkAndHangUp, which finishes the capture,
// and only then examines the packets.
class DoorMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_peers = new peers::RegisteredSoftphone;
        std::string why;
        // s_peers is already set here, so the suite's teardown frees it even if the start fails.
        ASSERT_TRUE(s_peers->start(why)) << why;
        s_registrar = &s_peers->registrar;
        s_phone = &s_peers->phone;
    }
    static void TearDownTestSuite()
    {
        delete s_peers;
        s_peers = nullptr;
    }
    void TearDown() override
    {
        // Stopping comes first, so that an unclean stop also counts as a failure and brings out
        // the three logs.
        EXPECT_TRUE(m_station.stopCleanly()) << m_station.log();
        if (HasFailure())
            ADD_FAILURE() << "voipbridge:\n"
                          << m_station.log() << "\nsimulator:\n"
                          << m_station.simLog() << "\nbaresip:\n"
                          << s_phone->log();
    }

    // Its assertions only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end the test as well.
    void startStation(int callReplyCode, bool video = false)
    {
        station::Options options;
        options.callReplyCode = callReplyCode;
        options.media = std::string(R"({"audio": {"payloadType": 0, "toneHz": 1000, "amplitude": 0.5}, "video": )") +
                        (video ? R"({"fps": 25, "packetsPerFrame": 4, "packetBytes": 1000})" : "false") +
                        R"(, "decoderAudioFile": "decoded.g711", "decoderPacketList": "decoded.txt"})";
        ASSERT_TRUE(m_station.start(options)) << m_station.log();
        // Counted before the request goes out, so that the wait can start after the reports that
        // were already there.
        size_t before = m_station.reports("RegStatus").size();
        m_station.send("reginfo", station::regInfo(1, "1001", "door-secret", s_registrar->port(), "line1"));
        ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline, before),
                  0);
        // The capture covers eight ports from rtpLow on; talkAndHangUp and checkMedia use the same
        // range to tell the directions apart.
        const std::string low = std::to_string(s_phone->rtpLow()), high = std::to_string(s_phone->rtpLow() + 7);
        ASSERT_TRUE(m_capture.start({"tcpdump", "-i", "lo", "-n", "--immediate-mode", "-U", "-w",
                                     m_capture.path("call.pcap"), "udp", "portrange", low + "-" + high},
                                    "tcpdump.log"));
        // Waits for tcpdump's own message, as packets sent before it listens would be missing. The
        // wait also ends if tcpdump exits, and the next assertion then shows its log without
        // sitting out the deadline.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return m_capture.log().find("listening on") != std::string::npos || !m_capture.running(); },
            kCallDeadline));
        ASSERT_TRUE(m_capture.running()) << m_capture.log();
        // The softphone outlives a single test, so recordings of an earlier call must go, or
        // recording() could pick one of them.
        removeRecordings();
    }

    // Lets the call run until two seconds of the far end's audio were
    // decoded, then ends it from the softphone.
    void talkAndHangUp(size_t answered)
    {
        const std::string list = m_station.simPath("decoded.txt");
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const std::string text = readFile(list);
                // One line per packet of 20 ms, so 100 lines are two seconds. Counting newlines
                // leaves out a line that is only half written.
                return std::count(text.begin(), text.end(), '\n') >= 100;
            },
            kCallDeadline))
            << readFile(list);
        ASSERT_TRUE(s_phone->command("hangup"));
        ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}}, kCallDeadline, answered), 0);
        // Every packet decoded crossed loopback first: tcpdump must have it before it ends.
        const std::string text = readFile(list);
        // The search starts before the final newline: in "a\nb\n" it begins at index 2, finds the
        // newline at 1 and leaves "b\n".
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        const uint32_t lastSeq = uint32_t(std::stoul(fieldsOf(last)["seq"]));
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                // The source port is compared too, because a packet of the other direction may
                // carry the same sequence number.
                for (const RtpPacket& p : readCapture(m_capture.path("call.pcap")))
                    if (p.seq == lastSeq && p.srcPort >= s_phone->rtpLow() && p.srcPort <= s_phone->rtpLow() + 7)
                        return true;
                return false;
            },
            kCallDeadline));
        m_capture.stop();
    }

    // Expects a finished capture and an ended call, so talkAndHangUp has to come first.
    void checkMedia()
    {
        std::vector<RtpPacket> toPhone, fromPhone;
        const int low = s_phone->rtpLow();
        for (RtpPacket& p : readCapture(m_capture.path("call.pcap"))) {
            // The type tests also keep out RTCP, whose packet types 200 to 204 read as 72 to 76
            // here, and the type 96 video.
            if (p.dstPort >= low && p.dstPort <= low + 7 && p.type == 0)
                toPhone.push_back(p);
            else if (p.srcPort >= low && p.srcPort <= low + 7 && p.type <= 8)
                fromPhone.push_back(p);
        }

        // The station's tone: every packet as the media side wrote it, none lost or reordered.
        ASSERT_GE(toPhone.size(), 50u);
        std::vector<uint32_t> seqs;
        std::string tone;
        for (int i = 0; i < 20; ++i)
            tone += kTonePeriod;
        // At 8000 samples a second, 1 kHz repeats every 8 samples, so each 160-sample packet
        // begins at the same phase and one expected string fits them all.
        for (const RtpPacket& p : toPhone) {
            seqs.push_back(p.seq);
            EXPECT_EQ(p.payload, tone) << "seq " << p.seq;
        }
        EXPECT_TRUE(inOrderWithoutLoss(seqs));

        // ... and the softphone heard 1 kHz at about -9 dBFS.
        // The recording may still be on its way to the file when the call has ended.
        const std::string file = recording();
        std::vector<int16_t> heard;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                // Each poll reads the whole file again, so the list starts over. Quiet samples are
                // dropped only until the first one above 1000; later ones stay, as a tone passes
                // through zero.
                heard.clear();
                for (int16_t v : readWavSamples(file))
                    if (!heard.empty() || std::abs(v) > 1000)
                        heard.push_back(v);
                return heard.size() >= 8000u + 1600;
            },
            kCallDeadline))
            << heard.size() << " samples in " << file;
        // Skips the first 0.1 s of the tone and takes exactly one second. 900, 1000 and 1100 Hz
        // all fit whole periods into it, so a clean 1 kHz tone adds next to nothing at its
        // neighbours.
        const std::vector<int16_t> second(heard.begin() + 800, heard.begin() + 800 + 8000);
        EXPECT_GT(energyShare(second, 1000), 0.95);
        EXPECT_LT(energyShare(second, 900), 0.02);
        EXPECT_LT(energyShare(second, 1100), 0.02);
        // A sine with a peak of 0.5 has an RMS of 0.5 / √2, about 0.354, which is -9.03 dBFS.
        EXPECT_NEAR(rmsDbfs(second), 20 * std::log10(0.5 / std::sqrt(2.0)), 1.0);

        // The softphone's packets reached the decoder ring unchanged and in order.
        std::map<uint32_t, const RtpPacket*> sent;
        // The map points into fromPhone, which must not grow from here on.
        for (const RtpPacket& p : fromPhone)
            sent[p.seq] = &p;
        std::istringstream lines(readFile(m_station.simPath("decoded.txt")));
        std::vector<uint32_t> decoded;
        std::string payloads;
        for (std::string line; std::getline(lines, line);) {
            auto f = fieldsOf(line);
            ASSERT_EQ(f["channel"], "2") << line;
            // The marker is expected on every line, whatever the packet on the wire had.
            EXPECT_EQ(f["marker"], "1") << line;
            const uint32_t seq = uint32_t(std::stoul(f["seq"]));
            decoded.push_back(seq);
            // Must be fatal: for an unknown number, sent[seq] would insert a null pointer that is
            // then dereferenced.
            ASSERT_TRUE(sent.count(seq)) << line;
            std::ostringstream hash;
            hash << std::hex;
            // Pads to eight digits, so that 0xabc is compared as 00000abc.
            hash.width(8);
            hash.fill('0');
            hash << fnv1a(sent[seq]->payload);
            EXPECT_EQ(f["payload"], hash.str()) << line;
            payloads += sent[seq]->payload;
        }
        ASSERT_GE(decoded.size(), 100u);
        EXPECT_TRUE(inOrderWithoutLoss(decoded));
        // The payloads were joined in decoding order, so the raw audio file has to equal them byte
        // for byte, with nothing added or missing.
        EXPECT_EQ(readFile(m_station.simPath("decoded.g711")), payloads);
    }

    // What the softphone decoded on the call (one recording per call).
    static std::string recording()
    {
        std::string found;
        // The result of the wait is not looked at: on a timeout the name stays empty, and the
        // caller then finds no samples and reports that.
        testsupport::waitUntil(
            [&] {
                for (const std::string& name : recordings())
                    if (name.find("-dec.wav") != std::string::npos)
                        found = s_phone->dir() + "/" + name;
                return !found.empty();
            },
            kCallDeadline);
        return found;
    }
    static std::vector<std::string> recordings()
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(s_phone->dir().c_str())) {
            while (const dirent* e = readdir(dir))
                if (std::string(e->d_name).rfind("dump-", 0) == 0)
                    names.push_back(e->d_name);
            closedir(dir);
        }
        return names;
    }
    static void removeRecordings()
    {
        // recordings() has closed the directory before the first file is removed, so nothing is
        // deleted while the listing runs.
        for (const std::string& name : recordings())
            ::unlink((s_phone->dir() + "/" + name).c_str());
    }

    // Owns the registrar and the softphone; the two pointers below lead into it and are not freed
    // separately.
    static peers::RegisteredSoftphone* s_peers;
    static peers::Registrar* s_registrar;
    static peers::Softphone* s_phone;
    station::Station m_station;
    testsupport::PeerProcess m_capture{"door_media_capture"};
};
peers::RegisteredSoftphone* DoorMediaTest::s_peers = nullptr;
peers::Registrar* DoorMediaTest::s_registrar = nullptr;
peers::Softphone* DoorMediaTest::s_phone = nullptr;

TEST_F(DoorMediaTest, TheStationsCallCarriesAudioBothWaysBitExact)
{
    ASSERT_NO_FATAL_FAILURE(startStation(180));
    m_station.send("callinfo", station::callInfo(1, "1002", s_registrar->port()));
    // The position of this report is handed to talkAndHangUp, which looks for the end of the call
    // from there on.
    const int answered = m_station.waitReport("CallStatus", {{"reqType", "5"}}, kCallDeadline);
    ASSERT_GE(answered, 0);
    ASSERT_NO_FATAL_FAILURE(talkAndHangUp(size_t(answered)));
    checkMedia();
}

TEST_F(DoorMediaTest, AnAnsweredIncomingCallCarriesAudioBothWaysBitExact)
{
    ASSERT_NO_FATAL_FAILURE(startStation(200));
    // The softphone calls the station's number, 1001, through the registrar, so this works only
    // after startStation has seen the registration.
    ASSERT_TRUE(s_phone->command("dial", "sip:1001@127.0.0.1:" + std::to_string(s_registrar->port())));
    const int offered = m_station.waitReport("CallStatus", {{"reqType", "4"}}, kCallDeadline);
    ASSERT_GE(offered, 0);
    ASSERT_TRUE(s_phone->waitLog("Call established"));
    ASSERT_NO_FATAL_FAILURE(talkAndHangUp(size_t(offered)));
    checkMedia();
}

// The station's video (payload type 96) leaves through the same source and
// reaches the softphone's video port as the media side wrote it.
TEST_F(DoorMediaTest, TheStationsVideoReachesTheFarEndUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(startStation(180, true));
    // A port chosen here gives the station's video a known source port, by which the capture is
    // filtered below.
    const uint16_t videoPort = testsupport::freePort(testsupport::Transport::Udp);
    std::string call = station::callInfo(1, "1002", s_registrar->port());
    // 14 is the length of the text being replaced, including the 0. Both edits depend on the exact
    // spelling in callInfo: if the text is not found, replace throws.
    call.replace(call.find(R"("videoPort": 0)"), 14, R"("videoPort": )" + std::to_string(videoPort));
    call.replace(call.find(R"("streamType")"), 0, R"("videoType": ["VP8"], )");
    m_station.send("callinfo", call);
    const int answered = m_station.waitReport("CallStatus", {{"reqType", "5"}}, kCallDeadline);
    ASSERT_GE(answered, 0);
    ASSERT_NO_FATAL_FAILURE(talkAndHangUp(size_t(answered)));

    std::vector<RtpPacket> video;
    for (RtpPacket& p : readCapture(m_capture.path("call.pcap")))
        if (p.srcPort == videoPort && p.type == 96)
            video.push_back(p);
    ASSERT_GE(video.size(), 40u) << "2 s at 25 frames of 4 packets";
    std::vector<uint32_t> seqs;
    for (const RtpPacket& p : video) {
        seqs.push_back(p.seq);
        // The media side's fill: byte i of packet s is s + i.
        std::string fill;
        // The first 12 of the 1000 bytes are the RTP header, so the payload begins with i = 12.
        // Sums wrap at 256: in packet 250 the first byte is 262 - 256 = 6.
        for (uint32_t i = 12; i < 1000; ++i)
            fill += char(uint8_t(p.seq + i));
        EXPECT_EQ(p.payload, fill) << "seq " << p.seq;
        // The last of a frame's four packets is marked: 3, 7, 11 and so on. This holds across the
        // wrap, since 65536 is a multiple of 4.
        EXPECT_EQ(p.marker, p.seq % 4 == 3) << "seq " << p.seq;
    }
    EXPECT_TRUE(inOrderWithoutLoss(seqs));
}

} // namespace
