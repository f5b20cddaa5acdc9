// SDP offers, answers and the parsing of peers' bodies.
#include <telengine/client/sdp.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace TelEngine;

namespace {

// Our side of the call. It prefers PCMA while the peer's offer lists PCMU first, so the tests can
// tell whose order won.
SdpSettings station()
{
    SdpSettings s;
    s.localAddr = "127.0.0.1";
    s.audioPort = 20000;
    s.videoPort = 20002;
    s.audioFormat = "PCMA";
    s.videoFormat = "H264";
    return s;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
// parse the test goes on with whatever the session holds, and the message shows the body.
SdpSession parsed(const std::string& text)
{
    SdpSession sdp;
    EXPECT_TRUE(parseSdp(text.data(), text.size(), sdp)) << text;
    return sdp;
}

// A softphone's offer: PCMU, PCMA, telephone-event, video it cannot send.
const char* const kPeerOffer = "v=0\r\n"
                               "o=peer 3344 7 IN IP4 127.0.0.2\r\n"
                               "s=call\r\n"
                               "c=IN IP4 127.0.0.2\r\n"
                               "t=0 0\r\n"
                               "m=audio 30000 RTP/AVP 0 8 101\r\n"
                               "a=rtpmap:101 telephone-event/8000\r\n"
                               "a=fmtp:101 0-15\r\n"
                               "m=video 30002 RTP/AVP 100\r\n"
                               "c=IN IP4 127.0.0.3\r\n"
                               "a=rtpmap:100 H264/90000\r\n";

TEST(Sdp, OfferFromTheCallSettingsParsesBack)
{
    SdpSettings s = station();
    // The extra lines are joined by a bare line feed, yet the built body must end each with CR LF,
    // as the last check of this test demands.
    s.extra = "a=x-door:1\nb=AS:512";
    SdpSession sdp = parsed(buildSdp(makeOffer(s, 42, 1)));
    EXPECT_EQ(sdp.id, 42u);
    EXPECT_EQ(sdp.version, 1u);
    EXPECT_EQ(sdp.addr, "127.0.0.1");
    const SdpMedia* audio = sdp.find("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->port, 20000);
    // PCMU is offered too, although the settings name only PCMA; the preferred codec just comes
    // first.
    ASSERT_EQ(audio->formats.size(), 3u);
    EXPECT_EQ(audio->formats[0].name, "PCMA");
    EXPECT_EQ(audio->formats[0].payload, 8);
    EXPECT_EQ(audio->formats[1].name, "PCMU");
    EXPECT_EQ(audio->formats[2].name, "telephone-event");
    EXPECT_EQ(audio->formats[2].payload, kTelephoneEventPayload);
    const SdpMedia* video = sdp.find("video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->port, 20002);
    EXPECT_EQ(video->formats.at(0).name, "H264");
    EXPECT_EQ(video->formats.at(0).payload, kVideoPayload);
    std::string text = buildSdp(makeOffer(s, 42, 1));
    EXPECT_NE(text.find("a=x-door:1\r\nb=AS:512\r\n"), std::string::npos);
}

TEST(Sdp, OfferWithoutVideoPortHasAudioOnly)
{
    SdpSettings s = station();
    // Port 0 leaves the video stream out of an offer altogether, unlike in an answer, where a
    // refused stream keeps its place with port 0.
    s.videoPort = 0;
    // "mulaw" is accepted as another name for PCMU.
    s.audioFormat = "mulaw";
    SdpSession sdp = makeOffer(s, 1, 1);
    ASSERT_EQ(sdp.media.size(), 1u);
    EXPECT_EQ(sdp.media[0].formats[0].name, "PCMU");
}

TEST(Sdp, AnswerKeepsThePeersPayloadNumbers)
{
    SdpSession offer = parsed(kPeerOffer);
    EXPECT_EQ(offer.version, 7u);
    EXPECT_EQ(offer.mediaAddr(*offer.find("audio")), "127.0.0.2");
    // The video stream has a connection line of its own, which wins over the session's 127.0.0.2.
    EXPECT_EQ(offer.mediaAddr(*offer.find("video")), "127.0.0.3");
    EXPECT_EQ(offer.find("audio")->formats[0].name, "PCMU"); // static, no rtpmap

    // The offer lists payloads 0, 8 and 101. The answer puts PCMA before PCMU by our preference
    // but keeps the peer's numbers, so events stay at 101 and H264 at 100 whatever numbers our own
    // offers use.
    SdpSession answer = parsed(buildSdp(makeAnswer(offer, station(), 9, 1)));
    const SdpMedia* audio = answer.find("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->port, 20000);
    ASSERT_EQ(audio->formats.size(), 3u);
    EXPECT_EQ(audio->formats[0].name, "PCMA"); // ours first
    EXPECT_EQ(audio->formats[2].payload, 101);
    const SdpMedia* video = answer.find("video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->port, 20002);
    EXPECT_EQ(video->formats.at(0).payload, 100);
}

// Audio offers only payload 18 and telephone events, and events alone don't make a usable stream.
// Video offers VP8 against our H264.
TEST(Sdp, AnswerRefusesStreamsWithNothingInCommon)
{
    const std::string offer = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                              "m=audio 30000 RTP/AVP 18 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                              "m=video 30002 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\n";
    SdpSession answer = makeAnswer(parsed(offer), station(), 1, 1);
    // Both refused streams stay in the answer, since an answer must match the offer's m= lines one
    // for one.
    ASSERT_EQ(answer.media.size(), 2u);
    for (const SdpMedia& m : answer.media) {
        SCOPED_TRACE(m.type);
        EXPECT_EQ(m.port, 0);
        // One format remains because an m= line without formats is malformed; the parser refuses
        // it too.
        EXPECT_EQ(m.formats.size(), 1u);
    }
    EXPECT_EQ(buildSdp(answer).find("a=sendrecv"), std::string::npos);
}

TEST(Sdp, MalformedBodiesAreRefused)
{
    // Each body breaks the rule named beside it, so that one check is what refuses it.
    const char* const cases[] = {
        "",
        "o=- 1 1 IN IP4 1.2.3.4\r\nm=audio 1 RTP/AVP 0\r\n",   // no v=
        "v=0\r\nm=audio 70000 RTP/AVP 0\r\n",                  // port
        "v=0\r\nm=audio 1 RTP/AVP 0 x\r\n",                    // payload
        "v=0\r\nm=audio 1 RTP/AVP 200\r\n",                    // payload range
        "v=0\r\nm=audio 1 RTP/AVP\r\n",                        // no formats
        "v=0\r\nm=audio 1 RTP/AVP 96\r\na=rtpmap:96 H264\r\n", // rate
        "v=0\r\nc=IN\r\n",                                     // connection
        "v=0\r\no=- x 1 IN IP4 1.2.3.4\r\n",                   // origin
        "v=0\r\nno equals sign\r\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        SdpSession sdp;
        // A marker value: a failed parse must leave the caller's session as it was, even when the
        // fault comes after lines that were fine.
        sdp.version = 55;
        EXPECT_FALSE(parseSdp(text, std::strlen(text), sdp));
        EXPECT_EQ(sdp.version, 55u);
    }
}

// Ten formats meet eight slots. The telephone-event entry is skipped without using a slot, so the
// long name lands in slot 1, F3 in slot 2 and F8 in slot 7, and F9 no longer fits.
TEST(Sdp, FormatNamesFillEightSlotsOfSixteen)
{
    SdpMedia m;
    m.port = 30000;
    for (int i = 0; i < 10; ++i) {
        SdpFormat f;
        f.payload = 96 + i;
        f.name = i == 1 ? "telephone-event" : (i == 2 ? "A-NAME-LONGER-THAN-SIXTEEN" : "F" + std::to_string(i));
        m.formats.push_back(f);
    }
    char names[128];
    // Filling with 'x' exposes a name that isn't terminated, as the string comparison would run on
    // into the filler.
    std::memset(names, 'x', sizeof(names));
    formatNames(&m, names);
    EXPECT_STREQ(names, "F0");
    // 15 characters and the terminating zero fill a slot of 16.
    EXPECT_STREQ(names + 16, "A-NAME-LONGER-T");
    EXPECT_STREQ(names + 16 * 7, "F8");
    // Without a media the names are emptied, so those of the earlier call don't linger.
    formatNames(nullptr, names);
    EXPECT_EQ(names[0], 0);
    // A refused stream (port 0) has no formats, whatever its m= line lists.
    m.port = 0;
    formatNames(&m, names);
    EXPECT_EQ(names[0], 0);
    EXPECT_TRUE(formatList(&m).null());
}

TEST(Sdp, AnswerTelephoneEventAtTheChosenCodecsRate)
{
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n";
    const struct {
        const char* name;
        const char* audio;
        int eventPayload; // -1: no telephone-event in the answer
    } cases[] = {
        // A wide-band softphone offers events at each of its clock rates.
        {"three rates",
         "m=audio 30000 RTP/AVP 96 0 101 100 102\r\na=rtpmap:96 opus/48000/2\r\n"
         "a=rtpmap:101 telephone-event/48000\r\na=rtpmap:100 telephone-event/16000\r\n"
         "a=rtpmap:102 telephone-event/8000\r\n",
         102},
        {"no 8000", "m=audio 30000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/48000\r\n", -1},
        {"events only at 16000", "m=audio 30000 RTP/AVP 8 100\r\na=rtpmap:100 telephone-event/16000\r\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdpSession answer = parsed(buildSdp(makeAnswer(parsed(head + c.audio), station(), 1, 1)));
        const SdpMedia* audio = answer.find("audio");
        ASSERT_TRUE(audio);
        const SdpFormat* events = audio->find("telephone-event");
        // A missing format is turned into -1, so one comparison covers both kinds of case.
        EXPECT_EQ(events ? events->payload : -1, c.eventPayload);
        if (events) {
            EXPECT_EQ(events->rate, 8000);
        }
    }
}

TEST(Sdp, AnswerMirrorsTheOfferedDirection)
{
    // A direction is answered from our point of view: a peer that only sends gets recvonly, and
    // the reverse. sendrecv and inactive answer themselves, and no direction at all counts as
    // sendrecv.
    const struct {
        const char* session;
        const char* media;
        const char* answered;
    } cases[] = {
        {"", "", "sendrecv"},
        {"", "a=sendonly\r\n", "recvonly"},
        {"", "a=recvonly\r\n", "sendonly"},
        {"", "a=inactive\r\n", "inactive"},
        {"a=sendonly\r\n", "", "recvonly"},               // session level
        {"a=inactive\r\n", "a=sendrecv\r\n", "sendrecv"}, // the stream's own wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session) + "|" + c.media);
        // What stands before the m= line applies to the whole session, what follows it to that
        // stream alone, so the two strings go on either side of it.
        std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n") +
                            c.session + "m=audio 30000 RTP/AVP 0\r\n" + c.media;
        std::string answer = buildSdp(makeAnswer(parsed(offer), station(), 1, 1));
        EXPECT_NE(answer.find(std::string("a=") + c.answered + "\r\n"), std::string::npos) << answer;
        // Checks that the parser reads back the same direction that was found in the text.
        EXPECT_EQ(parsed(answer).mediaDirection(*parsed(answer).find("audio")), c.answered);
    }
}

} // namespace
