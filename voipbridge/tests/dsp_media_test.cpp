// The media nodes on the engine's own call legs and RTP streams: what the
// source takes out of the network ring reaches the far end's socket, what
// the far end sends reaches the decoder ring, by the client's flags.
#include "dsp_media.h"
#include "dsp_segment.h"

#include <gtest/gtest.h>
#include <telengine/CallEndpoint.h>
#include <telengine/Client.h>
#include <telengine/Engine.h>
#include <telengine/client/rtp.h>
#include <telengine/client/sip_driver.h>
#include <testsupport/wait.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace TelEngine;
using dsptest::rtp;

namespace {

constexpr auto k_wait = std::chrono::seconds(10);

// Keeps the sequence numbers and bytes of every packet it is given.
class Recorder : public DataConsumer {
public:
    unsigned long Consume(const DataBlock& data, unsigned long, unsigned long) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.emplace_back(reinterpret_cast<const char*>(data.data()), data.length());
        return invalidStamp();
    }
    std::vector<std::string> packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::vector<int> sequences() const
    {
        std::vector<int> seqs;
        for (const std::string& p : packets())
            seqs.push_back(uint8_t(p[2]) << 8 | uint8_t(p[3]));
        return seqs;
    }
    bool has(int seq) const
    {
        for (int s : sequences())
            if (s == seq)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_packets;
};

// One media stream between the station and the far end on loopback.
struct Link {
    explicit Link(const char* media) : station(new RtpStream(media)), far(new RtpStream(media))
    {
        ok = station->bind("127.0.0.1", 0) && far->bind("127.0.0.1", 0) &&
             station->setRemote("127.0.0.1", far->localPort()) && far->setRemote("127.0.0.1", station->localPort()) &&
             station->start() && far->start();
        far->attach(&received);
    }
    ~Link()
    {
        far->detach(&received);
        far->stop();
        station->stop();
        far->deref();
        station->deref();
    }
    RtpStream* station;
    RtpStream* far;
    Recorder received; // what reached the far end
    bool ok = false;
};

class DspMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_segment = new dsptest::Segment;
        s_client = new Client("dsp-media-test");
        Client::s_client = s_client;
        s_audio = new Link("audio");
        s_video = new Link("video");
    }
    static void TearDownTestSuite()
    {
        CallSender::audio().bind(nullptr);
        CallSender::video().bind(nullptr);
        delete s_audio;
        delete s_video;
        Client::s_client = nullptr;
        delete s_client;
        delete s_segment;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_segment->ok());
        ASSERT_TRUE(s_audio->ok && s_video->ok);
        s_segment->reset();
        s_audio->received.clear();
        s_video->received.clear();
        forwardEverything();
        s_client->m_streamType = 1;
        s_client->m_audioDecode = 1;
        s_client->m_videoDecode = 1;
    }
    void TearDown() override
    {
        // A source still running sees the 0 and ends.
        setDspSourceRunning(0);
        EXPECT_TRUE(testsupport::waitUntil([] { return getDspSourceLive() == 0; }, k_wait));
    }

    static void forwardEverything()
    {
        CallSender::audio().bind(s_audio->station->sender());
        CallSender::video().bind(s_video->station->sender());
        s_client->m_audioSender = &CallSender::audio();
        s_client->m_videoSender = &CallSender::video();
        s_client->m_audioForward = 1;
        s_client->m_videoForward = 1;
        Engine::s_audioActionType = 0;
        Engine::s_videoActionType = 0;
    }
    // A call leg, held by the test alone.
    static RefPointer<CallEndpoint> leg(const char* id)
    {
        RefPointer<CallEndpoint> call = new CallEndpoint(id);
        call->deref();
        return call;
    }
    // A source on the audio endpoint of a call leg, as the attach handler sets it.
    static dspSource* attachSource(CallEndpoint* call)
    {
        dspSource* source = dspSource::create("dsp/", call, false, false, nullptr);
        if (source) {
            call->setSource(source, "audio");
            source->deref();
        }
        return source;
    }
    static void put(uint8_t typeAndMarker, uint16_t seq)
    {
        ASSERT_TRUE(s_segment->put(1, rtp(typeAndMarker, seq, 172)));
    }
    // A PCMA packet through every flag set: once it is out, the source has
    // dealt with everything written before it.
    static bool sentinelPasses(uint16_t seq)
    {
        forwardEverything();
        put(8, seq);
        return testsupport::waitUntil([seq] { return s_audio->received.has(seq); }, k_wait);
    }

    // The source takes only what is written after its thread began reading:
    // packets go in until one comes out, then the copies drain.
    static bool reading(uint16_t seq)
    {
        return testsupport::waitUntil(
                   [seq] {
                       forwardEverything();
                       put(8, seq);
                       return s_audio->received.has(seq);
                   },
                   k_wait) &&
               sentinelPasses(seq + 1);
    }

    // The sequence numbers a case wrote (1 to 5) that arrived.
    static std::vector<int> caseSequences(const Recorder& r)
    {
        std::vector<int> seqs;
        for (int seq : r.sequences())
            if (seq >= 1 && seq <= 5)
                seqs.push_back(seq);
        return seqs;
    }

    static dsptest::Segment* s_segment;
    static Client* s_client;
    static Link* s_audio;
    static Link* s_video;
};
dsptest::Segment* DspMedia::s_segment = nullptr;
Client* DspMedia::s_client = nullptr;
Link* DspMedia::s_audio = nullptr;
Link* DspMedia::s_video = nullptr;

TEST_F(DspMedia, TheSourceForwardsByTheClientsFlags)
{
    const struct {
        const char* name;
        uint8_t audioForward, videoForward;
        int audioAction, videoAction;
        std::vector<int> audio, video; // sequence numbers that arrive
    } cases[] = {
        {"everything forwarded", 1, 1, 0, 0, {1, 2}, {3, 4}},
        {"video flag clear: video dropped, not sent as audio", 1, 0, 0, 0, {1, 2}, {}},
        {"audio flag clear", 0, 1, 0, 0, {}, {3, 4}},
        {"audio action type 2 drops audio and the source runs on", 1, 1, 2, 0, {}, {3, 4}},
        {"video action type 2 drops video", 1, 1, 0, 2, {1, 2}, {}},
    };
    RefPointer<CallEndpoint> call = leg("client/1");
    dspSource* source = attachSource(call);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(reading(100));
    uint16_t seq = 101;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sentinelPasses(++seq));
        s_audio->received.clear();
        s_video->received.clear();
        s_client->m_audioForward = c.audioForward;
        s_client->m_videoForward = c.videoForward;
        Engine::s_audioActionType = c.audioAction;
        Engine::s_videoActionType = c.videoAction;
        put(0x80, 1); // PCMU, marked
        put(0x88, 2); // PCMA, marked
        put(96, 3);
        put(0x80 | 96, 4);
        put(101, 5); // telephone-event: never the station's to send
        // The last packet goes by a kind the case forwards: once it is out,
        // the case's flags have decided every packet before it.
        const bool byVideo = !c.video.empty();
        put(byVideo ? 96 : 8, 6);
        Recorder& last = byVideo ? s_video->received : s_audio->received;
        ASSERT_TRUE(testsupport::waitUntil([&last] { return last.has(6); }, k_wait));
        // Each stream has its own socket: a packet of each, sent last, shows
        // that stream's earlier packets are in.
        forwardEverything();
        put(8, 50);
        put(96, 51);
        ASSERT_TRUE(
            testsupport::waitUntil([] { return s_audio->received.has(50) && s_video->received.has(51); }, k_wait));
        EXPECT_EQ(caseSequences(s_audio->received), c.audio);
        EXPECT_EQ(caseSequences(s_video->received), c.video);
    }
    // What left is the packet as written, but PCMU's marker, which the DSP sets on every packet.
    ASSERT_TRUE(sentinelPasses(++seq));
    s_audio->received.clear();
    s_video->received.clear();
    put(0x80, 7);
    put(0x88, 8);
    put(0x80 | 96, 9);
    ASSERT_TRUE(testsupport::waitUntil([] { return s_audio->received.has(8) && s_video->received.has(9); }, k_wait));
    std::string pcmu = rtp(0x00, 7, 172);
    EXPECT_EQ(s_audio->received.packets(), (std::vector<std::string>{pcmu, rtp(0x88, 8, 172)}));
    EXPECT_EQ(s_video->received.packets(), std::vector<std::string>{rtp(0x80 | 96, 9, 172)});
    EXPECT_TRUE(source->running());
}

TEST_F(DspMedia, WithoutAnAudioSenderFromTheStartAudioIsOnlyDropped)
{
    s_client->m_audioSender = nullptr;
    RefPointer<CallEndpoint> call = leg("client/7");
    dspSource* source = attachSource(call);
    ASSERT_NE(source, nullptr);
    // Video shows when the source reads; the audio before each video packet finds no sender.
    ASSERT_TRUE(testsupport::waitUntil(
        [] {
            put(8, 1);
            put(96, 2);
            return s_video->received.has(2);
        },
        k_wait));
    put(96, 4);
    ASSERT_TRUE(testsupport::waitUntil([] { return s_video->received.has(4); }, k_wait));
    ASSERT_TRUE(sentinelPasses(3));
    EXPECT_EQ(s_audio->received.sequences(), std::vector<int>{3});
    EXPECT_TRUE(source->running());
}

TEST_F(DspMedia, TheSourceEndsWhenItsAudioSenderGoesAfterAudioWasSent)
{
    RefPointer<CallEndpoint> call = leg("client/2");
    dspSource* source = attachSource(call);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(reading(1));
    s_client->m_audioSender = nullptr;
    put(8, 2);
    EXPECT_TRUE(testsupport::waitUntil([source] { return !source->running(); }, k_wait));
    EXPECT_EQ(getDspSourceRunning(), 0);
    EXPECT_EQ(s_client->m_videoSender.load(), nullptr);
}

TEST_F(DspMedia, ARunningCountOfZeroEndsTheSourceAndStaysZero)
{
    RefPointer<CallEndpoint> call = leg("client/3");
    dspSource* source = attachSource(call);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(getDspSourceRunning(), 1);
    ASSERT_TRUE(reading(1));
    setDspSourceRunning(0);
    EXPECT_TRUE(testsupport::waitUntil([source] { return !source->running(); }, k_wait));
    EXPECT_EQ(getDspSourceRunning(), 0);
    EXPECT_EQ(s_client->m_audioSender.load(), nullptr);
    // Removing the source from the call lets it go.
    call->setSource(nullptr, "audio");
    EXPECT_EQ(getDspSourceLive(), 0);
}

TEST_F(DspMedia, WithoutARingTheSourceEndsAtOnce)
{
    s_client->m_streamType = 4;
    RefPointer<CallEndpoint> call = leg("client/4");
    dspSource* source = attachSource(call);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(testsupport::waitUntil([source] { return !source->running(); }, k_wait));
    EXPECT_EQ(getDspSourceRunning(), 0);
    source->setNotify("notify-id");
    call->setSource(nullptr, "audio");
    EXPECT_EQ(getDspSourceLive(), 0);
}

TEST_F(DspMedia, TheHundredAndFirstSourceIsRefused)
{
    s_client->m_streamType = 4; // threads that end at once
    std::vector<dspSource*> sources;
    for (int i = 0; i < DSP_SOURCE_LIMIT; ++i) {
        dspSource* source = dspSource::create("dsp/", nullptr, false, false, nullptr);
        ASSERT_NE(source, nullptr) << i;
        sources.push_back(source);
    }
    EXPECT_EQ(getDspSourceLive(), DSP_SOURCE_LIMIT);
    EXPECT_EQ(dspSource::create("dsp/", nullptr, false, false, nullptr), nullptr);
    EXPECT_EQ(getDspSourceLive(), DSP_SOURCE_LIMIT);
    sources.back()->deref();
    sources.pop_back();
    ASSERT_TRUE(testsupport::waitUntil([] { return getDspSourceLive() == DSP_SOURCE_LIMIT - 1; }, k_wait));
    dspSource* again = dspSource::create("dsp/", nullptr, false, false, nullptr);
    EXPECT_NE(again, nullptr);
    if (again)
        sources.push_back(again);
    for (dspSource* source : sources)
        source->deref();
    EXPECT_TRUE(testsupport::waitUntil([] { return getDspSourceLive() == 0; }, k_wait));
}

TEST_F(DspMedia, ConsumersRouteByTheirDecodeFlag)
{
    const std::string audio = rtp(8, 21, 172);
    std::string audioMarked = audio;
    audioMarked[1] = char(0x88);
    const std::string video = rtp(96, 22, 1000);
    const struct {
        const char* name;
        bool video;
        int32_t flag;
        bool routed;
    } cases[] = {
        {"audio decoded", false, 1, true},
        {"audio flag 0", false, 0, false},
        {"audio flag 2 (only 1 decodes)", false, 2, false},
        {"video decoded", true, 1, true},
        {"video flag 0", true, 0, false},
    };
    RefPointer<CallEndpoint> call = leg("client/5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_segment->reset();
        dspDecodeConsumer* consumer;
        if (c.video) {
            s_client->m_videoDecode = c.flag;
            consumer = new videoConsumer("dsp/", call, 0);
        } else {
            s_client->m_audioDecode = c.flag;
            consumer = new dspConsumer("dsp/", call, 0);
        }
        const std::string& packet = c.video ? video : audio;
        EXPECT_EQ(consumer->Consume(DataBlock(packet.data(), unsigned(packet.size())), 0, 0), DataNode::invalidStamp());
        unsigned char channel = 0xff;
        EXPECT_EQ(s_segment->take(&channel), c.routed ? (c.video ? video : audioMarked) : std::string());
        if (c.routed) {
            EXPECT_EQ(channel, c.video ? DSP_DEC_VIDEO_CHANNEL : DSP_DEC_AUDIO_CHANNEL);
        }
        const int32_t audioFlag = s_client->m_audioDecode;
        consumer->deref();
        // Only the video consumer's end stops decoding, until the next call sets the flag.
        EXPECT_EQ(s_client->m_videoDecode.load(), c.video ? 0 : 1);
        EXPECT_EQ(s_client->m_audioDecode.load(), audioFlag);
        s_client->m_videoDecode = 1;
    }
}

// The far end's packets through the engine: the SIP leg's RTP streams feed
// the consumers on the client leg it is connected to.
TEST_F(DspMedia, TheFarEndsPacketsReachTheDecoderRingUnchangedAndInOrder)
{
    RefPointer<CallEndpoint> sip = leg("sip/1");
    RefPointer<CallEndpoint> client = leg("client/6");
    dspConsumer* audio = new dspConsumer("dsp/", client, 0);
    client->setConsumer(audio, "audio");
    audio->deref();
    videoConsumer* video = new videoConsumer("dsp/", client, 0);
    client->setConsumer(video, "video");
    video->deref();
    ASSERT_TRUE(sip->connect(client));
    sip->setSource(s_audio->station, "audio");
    sip->setSource(s_video->station, "video");

    for (uint16_t seq = 0; seq < 50; ++seq) {
        const bool isVideo = seq % 5 == 4;
        const std::string p = isVideo ? rtp(seq % 10 == 9 ? 0x80 | 96 : 96, seq, 1200, 'v') : rtp(8, seq, 172, 'a');
        RtpSender* sender = (isVideo ? s_video : s_audio)->far->sender();
        ASSERT_EQ(sender->send(p.data(), unsigned(p.size())), int(p.size()));
        // One stream's packets may overtake the other's on the way; each waits its turn.
        unsigned char channel = 0xff;
        std::string got;
        ASSERT_TRUE(testsupport::waitUntil([&] { return !(got = s_segment->take(&channel)).empty(); }, k_wait)) << seq;
        std::string want = p;
        if (!isVideo)
            want[1] = char(uint8_t(want[1]) | 0x80);
        EXPECT_EQ(got, want) << seq;
        EXPECT_EQ(channel, isVideo ? DSP_DEC_VIDEO_CHANNEL : DSP_DEC_AUDIO_CHANNEL);
    }
    sip->setSource(nullptr, "audio");
    sip->setSource(nullptr, "video");
    sip->disconnect();
}

} // namespace
