// Calls through the SIP server channel between two sipp peers on loopback:
// answered calls with DTMF and hold, refusals, CANCEL, an early BYE, an
// INVITE without SDP, a refused attended transfer, a route back to the
// station, the digest check of INVITEs, re-INVITEs in both directions,
// SIP-T ISUP bodies, the peer's "osip_" parameters as answer headers, and
// SDP built from media parameters where none is forwarded.
#include "sip_call_harness.h"
#include "sip_call_scenarios.h"
#include "sip_udp_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace scenarios;
using callharness::Sipp;
using callharness::Station;
using namespace TelEngine;

namespace {

class SipCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(SIPS::SipCallSettings()); }
    static void start(const SIPS::SipCallSettings& settings)
    {
        s_engine = new EngineRunner;
        s_station = new Station(settings);
        s_station->engine().passwords["101"] = "secret101";
        ASSERT_TRUE(s_engine->started());
        ASSERT_TRUE(s_station->start());
    }
    static void TearDownTestSuite()
    {
        delete s_station;
        delete s_engine;
    }

    // Caller 101 calls 200 with the given password; both scenarios must run
    // through. during, when given, runs while they play.
    static void call(const std::string& callerSteps, const std::string& calleeSteps, const char* password = "secret101",
                     const std::function<void()>& during = nullptr,
                     const callharness::RouteTable::Params& routing = callharness::RouteTable::Params())
    {
        Sipp callee, caller;
        if (!calleeSteps.empty()) {
            ASSERT_TRUE(callee.start(wrap("callee", calleeSteps)));
            s_station->routes().set("200", callee.port(), routing);
        }
        ASSERT_TRUE(caller.start(wrap("caller", callerSteps), {"127.0.0.1:" + std::to_string(s_station->port()), "-s",
                                                               "200", "-au", "101", "-ap", password}))
            << caller.errors();
        if (during)
            during();
        EXPECT_EQ(0, caller.wait()) << caller.errors();
        if (!calleeSteps.empty()) {
            EXPECT_EQ(0, callee.wait()) << callee.errors();
        }
        // Every call ends with its dialogs: none stays behind.
        EXPECT_TRUE(testsupport::waitUntil([] { return s_station->calls() == 0; }, std::chrono::seconds(20)))
            << s_station->calls() << " calls left";
    }

    // The engine asks the caller's answered leg to renegotiate its media.
    static void initiateUpdate()
    {
        String leg;
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return s_station->answeredIncomingCall(leg); }, std::chrono::seconds(20)));
        Message update("call.update");
        update.addParam("targetid", leg.c_str());
        update.addParam("operation", "initiate");
        EXPECT_TRUE(Engine::dispatch(update));
    }

    static EngineRunner* s_engine;
    static Station* s_station;
};

// The engine's RTP for the calls: every session on 127.0.0.2:40000.
class FakeRtp : public MessageHandler {
public:
    FakeRtp() : MessageHandler("chan.rtp", 100) {}
    bool received(Message& msg) override
    {
        msg.setParam("localip", "127.0.0.2");
        msg.setParam("localport", "40000");
        msg.setParam("rtpid", "rtp/1");
        // A session started toward the far end's answered port.
        if (msg.getIntValue("remoteport") > 0 && String(msg.getValue("format")) == "mulaw")
            m_started = true;
        return true;
    }
    bool started() const { return m_started; }

private:
    std::atomic<bool> m_started{false};
};

// The party the engine connects a placed call to; it keeps the reason its
// peer left it with.
class Caller : public Channel {
public:
    Caller() : Channel(static_cast<Driver*>(nullptr), "caller/1", false) {}
    std::string peerLeftWith()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peerLeftWith;
    }

protected:
    void disconnected(bool final, const char* reason) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peerLeftWith = c_safe(reason);
        }
        Channel::disconnected(final, reason);
    }

private:
    std::mutex m_mutex;
    std::string m_peerLeftWith;
};

// An ISUP translator: decodes into "isup." parameters, encodes an IAM.
class IsupTranslator {
public:
    void install()
    {
        Engine::install(&m_decode);
        Engine::install(&m_encode);
    }
    void uninstall()
    {
        Engine::uninstall(&m_decode);
        Engine::uninstall(&m_encode);
    }
    std::string decodedType()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_type;
    }
    std::string decodedBytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

private:
    class Handler : public MessageHandler {
    public:
        Handler(const char* name, IsupTranslator& owner, bool decode)
            : MessageHandler(name, 100), m_owner(owner), m_decode(decode)
        {}
        bool received(Message& msg) override { return m_decode ? m_owner.decode(msg) : m_owner.encode(msg); }

    private:
        IsupTranslator& m_owner;
        bool m_decode;
    };
    bool decode(Message& msg)
    {
        const NamedString* raw = msg.getParam("rawdata");
        const NamedPointer* p = raw ? static_cast<const NamedPointer*>(raw->getObject("NamedPointer")) : nullptr;
        const DataBlock* data = p ? dynamic_cast<const DataBlock*>(p->userData()) : nullptr;
        if (!data)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_type = msg.getValue("isup.protocol-type", "");
        m_bytes.assign(reinterpret_cast<const char*>(data->data()), data->length());
        msg.setParam("isup.message-type", "IAM");
        return true;
    }
    bool encode(Message& msg)
    {
        if (String(msg.getValue("isup.message-type")) != "IAM")
            return false;
        msg.setParam(new NamedPointer("rawdata", new DataBlock("ENCODED-IAM", 11), "isup"));
        return true;
    }

    std::mutex m_mutex;
    std::string m_type, m_bytes;
    Handler m_decode{"isup.decode", *this, true};
    Handler m_encode{"isup.encode", *this, false};
};

EngineRunner* SipCallTest::s_engine = nullptr;
Station* SipCallTest::s_station = nullptr;

TEST_F(SipCallTest, AnsweredCallPassesDtmfAndHoldThrough)
{
    call(callerInvite(200, true, "m=audio") + callerAck(2) +
             callerInDialog("INFO", 3, "", "Signal=5\r\nDuration=160\r\n", "application/dtmf-relay") +
             recvResponse(200) + callerInDialog("INVITE", 4, "", sdp("sendonly"), "application/sdp") +
             recvResponse(100, " optional=\"true\"") + recvResponseWithBody(200, "recvonly") + callerAck(4) +
             callerBye(5),
         calleeAnswers("m=audio") + recvRequestWithBody("INFO", "Signal=5") + answer(200, "", false) +
             recvRequestWithBody("INVITE", "sendonly") + answer(200, sdp("recvonly"), false) +
             "<recv request=\"ACK\"/>\n" + calleeTakesBye());
}

TEST_F(SipCallTest, BusyCalleeGivesTheCallerItsCode)
{
    call(callerInvite(486), "<recv request=\"INVITE\"/>\n" + answer(486) + "<recv request=\"ACK\"/>\n");
}

// Each leg's start and end, announced to whoever listens for them.
class LegNotices {
public:
    LegNotices()
    {
        Engine::install(&m_startup);
        Engine::install(&m_hangup);
    }
    ~LegNotices()
    {
        Engine::uninstall(&m_startup);
        Engine::uninstall(&m_hangup);
    }
    // "name status caller>called reason" per notice, in arrival order.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    class Handler : public MessageHandler {
    public:
        Handler(const char* name, LegNotices& owner) : MessageHandler(name, 100), m_owner(owner) {}
        bool received(Message& msg) override
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_seen.push_back(
                std::string(msg.c_str()) + " " + msg.getValue("status", "") + " " + msg.getValue("caller", "") + ">" +
                msg.getValue("calledfull", msg.getValue("called", "")) + " " + msg.getValue("reason", ""));
            return false;
        }

    private:
        LegNotices& m_owner;
    };
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
    Handler m_startup{"chan.startup", *this};
    Handler m_hangup{"chan.hangup", *this};
};

TEST_F(SipCallTest, LegsAnnounceTheirStartAndHangup)
{
    LegNotices notices;
    call(callerInvite(486), "<recv request=\"INVITE\"/>\n" + answer(486) + "<recv request=\"ACK\"/>\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return notices.seen().size() >= 4; }, std::chrono::seconds(20)));
    std::vector<std::string> seen = notices.seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"chan.hangup accepted > Busy Here", "chan.hangup outgoing > Answer",
                                              "chan.startup incoming 101>200 ", "chan.startup outgoing 101>200 "}));
}

// Puts "osip_" parameters on the peer's ringing and answer on their way to
// the caller's leg.
class PeerHeaders : public MessageHandler {
public:
    explicit PeerHeaders(const char* name) : MessageHandler(name, 50) { Engine::install(this); }
    ~PeerHeaders() override { Engine::uninstall(this); }
    bool received(Message& msg) override
    {
        msg.setParam("osip_X-Peer-State", msg.c_str());
        msg.setParam("osip_X-Peer-Note", "kept");
        return false;
    }
};

// The caller's first answer with code must come, with a header line matching
// regexp (a recv step of steps, made mandatory).
std::string expectHeader(std::string steps, int code, const std::string& regexp)
{
    const std::string check =
        "<ereg regexp=\"" + regexp + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"seen\"/>";
    const size_t at = steps.find("<recv response=\"" + std::to_string(code) + "\"");
    size_t end = steps.find('>', at);
    const size_t optional = steps.find(" optional=\"true\"", at);
    if (optional < end) {
        steps.erase(optional, 16);
        end -= 16;
    }
    if (steps[end - 1] == '/')
        steps.replace(end - 1, 2, "><action>" + check + "</action></recv>");
    else
        steps.insert(steps.find("<action>", end) + 8, check);
    return steps;
}

TEST_F(SipCallTest, PeerHeaderParamsReachTheCallersAnswers)
{
    PeerHeaders ringing("call.ringing"), answered("call.answered");
    std::string caller =
        expectHeader(callerInvite(200), 180, "X-Peer-State: call.ringing[[:space:]]+X-Peer-Note: kept");
    caller = expectHeader(caller, 200, "X-Peer-State: call.answered[[:space:]]+X-Peer-Note: kept[[:space:]]");
    call(caller + callerAck(2) + callerBye(3), calleeAnswers() + calleeTakesBye());
}

TEST_F(SipCallTest, CancelledCallEndsWith487OnBothSides)
{
    call(callerInvite(0) + callerCancel(), calleeRingsUntilCancel());
}

TEST_F(SipCallTest, ByeOfAnEarlyDialogEndsTheCall)
{
    call(callerInvite(0) + callerInDialog("BYE", 3, "", "", nullptr, "[last_To:]") + recvResponse(200) +
             callerGivesUp(),
         calleeRingsUntilCancel());
}

TEST_F(SipCallTest, InviteWithoutSdpGetsTheCalleesOffer)
{
    call(callerInvite(200, false, "m=audio") + callerAck(2, sdp()) + callerBye(3), calleeAnswers() + calleeTakesBye());
}

TEST_F(SipCallTest, AnswerWithoutSdpIsRefusedWith488)
{
    // The callee answers without the SDP the caller's offer needs: the caller
    // gets 488, never a 200 without media, and the callee's call is ended.
    call(callerInvite(488),
         "<recv request=\"INVITE\"/>\n" + answer(180) + answer(200) + "<recv request=\"ACK\"/>\n" + calleeTakesBye());
}

TEST_F(SipCallTest, ReferWithReplacesIsRefused)
{
    call(callerInvite(200) + callerAck(2) +
             callerInDialog("REFER", 3,
                            "Refer-To: <sip:300@[remote_ip]?Replaces=abc%3Bto-tag%3Dx%3Bfrom-tag%3Dy>\n"
                            "Referred-By: <sip:101@[local_ip]>\n") +
             recvResponse(501) + callerBye(4),
         calleeAnswers() + calleeTakesBye());
}

TEST_F(SipCallTest, InviteWithWrongCredentialsIsChallengedAgain)
{
    // The second INVITE carries a response made with the wrong password: it is
    // challenged again and never reaches the callee.
    call(callerInvite(401), std::string(), "not-the-password");
}

TEST_F(SipCallTest, RouteBackToTheStationIsRefusedAsALoop)
{
    // Sent, the INVITE would come back as a new call that the station
    // challenges itself; it is refused at once instead.
    s_station->routes().set("200", s_station->port());
    call(callerInvite(482), std::string());
}

// The engine asks the caller's leg to renegotiate: the leg dispatches the
// request to its peer with the driver's mutex held, and the peer, a call of
// the same driver, takes that mutex again on the same thread. Both far ends
// are re-INVITEd with the other's SDP.
TEST_F(SipCallTest, UpdateStartedOnOneLegReInvitesBothEnds)
{
    auto reInvited = recvRequestWithBody("INVITE", "m=audio") + answer(200, sdp(), false) + "<recv request=\"ACK\"/>\n";
    // Once the station's re-INVITEs are answered, the caller's own hold passes.
    auto held =
        recvRequestWithBody("INVITE", "sendonly") + answer(200, sdp("recvonly"), false) + "<recv request=\"ACK\"/>\n";
    call(callerInvite(200) + callerAck(2) + reInvited +
             callerInDialog("INVITE", 3, "", sdp("sendonly"), "application/sdp") +
             recvResponse(100, " optional=\"true\"") + recvResponseWithBody(200, "recvonly") + callerAck(3) +
             callerBye(4),
         calleeAnswers() + reInvited + held + calleeTakesBye(), "secret101", [] { initiateUpdate(); });
}

// The answer to the station's own re-INVITE must keep the RTP address and
// ports the update was made for: otherwise the call ends with the BYE's
// Reason telling why, and the callee's leg ends with it.
TEST_F(SipCallTest, OwnReInviteAnswerThatChangesTheMediaEndsTheCall)
{
    const struct {
        const char* name;
        std::string answer;
        const char* reason;
    } cases[] = {
        {"moved port", answer(200, sdp(nullptr, "[media_port+2]"), false) + "<recv request=\"ACK\"/>\n",
         "cause=415;text=.Media information changed during reINVITE"},
        {"no SDP", answer(200, "", false) + "<recv request=\"ACK\"/>\n", "cause=415;text=.Missing media information"},
        {"refused", answer(486, "", false) + "<recv request=\"ACK\"/>\n", "cause=486"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string byeChecked = std::string("<recv request=\"BYE\"><action><ereg regexp=\"") + c.reason +
                                 "\" search_in=\"hdr\" header=\"Reason:\" check_it=\"true\" assign_to=\"seen\"/>"
                                 "</action></recv>\n" +
                                 answer(200, "", false);
        auto reInvited =
            recvRequestWithBody("INVITE", "m=audio") + answer(200, sdp(), false) + "<recv request=\"ACK\"/>\n";
        call(callerInvite(200) + callerAck(2) + "<recv request=\"INVITE\"/>\n" + c.answer + byeChecked,
             calleeAnswers() + reInvited + calleeTakesBye(), "secret101", [] { initiateUpdate(); });
    }
}

// SIP-T: an INVITE's ISUP part is decoded into the routing message, and an
// ISUP message the call is placed with goes out beside the SDP. Without a
// translator the call goes on with the SDP alone.
TEST_F(SipCallTest, IsupBodiesAreDecodedAndBuilt)
{
    const std::string multipart = "--b1\nContent-Type: application/sdp\n\n" + sdp() +
                                  "--b1\nContent-Type: application/isup;version=itu-t92+;base=itu-t92+\n"
                                  "Content-Disposition: signal;handling=optional\n\nIAM-BYTES\n--b1--\n";
    const char* type = "multipart/mixed;boundary=b1";
    IsupTranslator translator;
    {
        SCOPED_TRACE("no translator");
        call(callerInvite(200, true, nullptr, type, multipart) + callerAck(2) + callerBye(3),
             "<recv request=\"INVITE\"><action><ereg regexp=\"application/isup\" search_in=\"body\" "
             "check_it_inverse=\"true\" assign_to=\"seen\"/></action></recv>\n" +
                 answer(180) + answer(200, sdp()) + "<recv request=\"ACK\"/>\n" + calleeTakesBye());
        EXPECT_EQ("", translator.decodedType());
    }
    translator.install();
    {
        SCOPED_TRACE("translator");
        call(callerInvite(200, true, nullptr, type, multipart) + callerAck(2) + callerBye(3),
             calleeAnswers("m=audio(.|\n|\r)*application/isup;version=itu-t92\\+(.|\n|\r)*ENCODED-IAM") +
                 calleeTakesBye());
    }
    translator.uninstall();
    EXPECT_EQ("itu-t92+", translator.decodedType());
    EXPECT_EQ("IAM-BYTES", translator.decodedBytes().substr(0, 9));
}

// Routing that keeps the media local and asks for an update on accept: once
// the call is up the station re-INVITEs the callee with the caller's media
// (SDP built from them) and the caller with the callee's.
TEST_F(SipCallTest, AutoReInviteOnAcceptMovesTheMediaToTheFarEnds)
{
    auto reInvited = [](const char* body) {
        return recvRequestWithBody("INVITE", body) + answer(200, sdp(), false) + "<recv request=\"ACK\"/>\n";
    };
    call(callerInvite(200, true, "m=audio") + callerAck(2) + reInvited("m=audio") + callerBye(3),
         "<recv request=\"INVITE\"><action><ereg regexp=\"m=audio\" search_in=\"body\" check_it_inverse=\"true\" "
         "assign_to=\"seen\"/></action></recv>\n" +
             answer(180) + answer(200, sdp()) + "<recv request=\"ACK\"/>\n" +
             reInvited("o=FUMF_O(.|\n|\r)*m=audio [0-9]+ RTP/AVP 0") + calleeTakesBye(),
         "secret101", nullptr, {{"rtp_forward", "false"}, {"autoreinvite", "true"}});
}

// A call the engine places without an offer to forward gets its RTP from
// the engine ("chan.rtp") and offers it in SDP built from the media tables;
// tones by RFC 2833 then go to that RTP session. An update that would move
// its RTP to the peer without media to offer ends the call ("nomedia").
TEST_F(SipCallTest, PlacedCallOffersTheRtpTheEngineGives)
{
    Sipp callee;
    ASSERT_TRUE(callee.start(
        wrap("callee", calleeAnswers("o=FUMF_O(.|\n|\r)*c=IN IP4 127.0.0.2(.|\n|\r)*m=audio 40000 RTP/AVP 0 8 101"
                                     "(.|\n|\r)*a=rtpmap:8 PCMA/8000(.|\n|\r)*a=rtpmap:101 telephone-event/8000") +
                           "<recv request=\"BYE\"><action><ereg regexp=\"cause=415\" search_in=\"hdr\" "
                           "header=\"Reason:\" check_it=\"true\" assign_to=\"seen\"/></action></recv>\n" +
                           answer(200, std::string(), false))));
    FakeRtp rtp;
    Engine::install(&rtp);
    Caller* caller = new Caller;
    Message exec("call.execute");
    exec.addParam("callto", ("sip/sip:200@127.0.0.1:" + std::to_string(callee.port())).c_str());
    exec.addParam("id", caller->id().c_str());
    exec.userData(caller);
    EXPECT_TRUE(Engine::dispatch(exec));
    String leg = exec.getValue("peerid", "");
    EXPECT_TRUE(testsupport::waitUntil([&] { return rtp.started(); }, std::chrono::seconds(20)));
    Message tone("chan.dtmf");
    tone.addParam("targetid", leg.c_str());
    tone.addParam("text", "5");
    tone.addParam("method", "rfc2833");
    Engine::dispatch(tone);
    EXPECT_STREQ("rtp/1", tone.getValue("targetid"));
    Message update("call.update");
    update.addParam("targetid", leg.c_str());
    update.addParam("operation", "request");
    update.addParam("rtp_forward", "yes");
    EXPECT_FALSE(Engine::dispatch(update));
    EXPECT_STREQ("Could not build the SDP", update.getValue("reason"));
    exec.userData(nullptr);
    caller->deref();
    EXPECT_EQ(0, callee.wait()) << callee.errors();
    Engine::uninstall(&rtp);
    EXPECT_TRUE(testsupport::waitUntil([] { return s_station->calls() == 0; }, std::chrono::seconds(20)));
}

// A callee may answer a call the engine places before the engine has
// connected it to its caller (a loaded station: the answer is handled on
// the endpoint's thread while the routing thread is still placing the
// call). The INVITE leaves only once the call is connected, so whatever the
// callee answers reaches the caller: while the test holds the connection
// back, nothing reaches the callee.
TEST_F(SipCallTest, PlacedCallIsConnectedBeforeItsInviteLeaves)
{
    const std::string offer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    const struct {
        int code;
        const char* phrase;
        const char* peerLeftWith; // the reason the call leaves the caller with
    } cases[] = {{200, "OK", "hangup"}, {486, "Busy Here", "busy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sip_udp_peer callee;
        Caller* caller = new Caller;
        Message exec("call.execute");
        exec.addParam("callto", ("sip/sip:200@127.0.0.1:" + std::to_string(callee.port())).c_str());
        exec.addParam("id", caller->id().c_str());
        exec.addParam("rtp_forward", "yes");
        exec.addParam("sdp_raw", offer.c_str());
        exec.userData(caller);
        std::atomic<bool> placed{false};
        std::string early;
        std::thread router;
        {
            Lock connecting(CallEndpoint::commonMutex());
            router = std::thread([&] { placed = Engine::dispatch(exec); });
            early = callee.recv(300);
        }
        router.join();
        EXPECT_EQ("", early.substr(0, early.find('\r'))) << "the INVITE left before the call was connected";
        ASSERT_TRUE(placed);
        const std::string invite = early.empty() ? callee.recv() : early;
        ASSERT_EQ(0u, invite.rfind("INVITE ", 0)) << invite;
        const std::string contact = "Contact: <sip:200@127.0.0.1:" + std::to_string(callee.port()) + ">\r\n";
        callee.send(s_station->port(),
                    c.code == 200 ? answer_to(invite, 200, "OK", contact + "Content-Type: application/sdp\r\n", offer)
                                  : answer_to(invite, c.code, c.phrase));
        EXPECT_EQ(0u, callee.recv().rfind("ACK ", 0));
        if (c.code == 200) {
            caller->disconnect("hangup");
            const std::string bye = callee.recv();
            ASSERT_EQ(0u, bye.rfind("BYE ", 0)) << bye;
            callee.send(s_station->port(), answer_to(bye, 200, "OK"));
        }
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return caller->peerLeftWith() == c.peerLeftWith; }, std::chrono::seconds(10)))
            << caller->peerLeftWith();
        exec.userData(nullptr);
        caller->deref();
        EXPECT_TRUE(testsupport::waitUntil([] { return s_station->calls() == 0; }, std::chrono::seconds(20)));
    }
}

// Re-INVITE glare: while the station's re-INVITE to the caller is open, the
// caller's own re-INVITE gets 491; the station's is then answered as usual.
TEST_F(SipCallTest, ReInviteGlareIsAnswered491)
{
    auto keep = [](const char* header, const char* var) {
        return std::string("<ereg regexp=\".*\" search_in=\"hdr\" header=\"") + header + "\" assign_to=\"" + var +
               "\"/>";
    };
    std::string caller =
        callerInvite(200) + callerAck(2) + "<recv request=\"INVITE\"><action>" + keep("Via:", "v") +
        keep("From:", "f") + keep("To:", "t") + keep("CSeq:", "c") + "</action></recv>\n" +
        callerInDialog("INVITE", 3, "", sdp("sendonly"), "application/sdp") + recvResponse(100, " optional=\"true\"") +
        recvResponse(491) +
        send("ACK [next_url] SIP/2.0\n[last_Via:]\nFrom: <sip:101@[local_ip]:[local_port]>;tag=[pid]c[call_number]\n"
             "To:[$station_to]\nCall-ID: [call_id]\nCSeq: 3 ACK\nMax-Forwards: 70\nContent-Length: 0\n") +
        send("SIP/2.0 200 OK\nVia:[$v]\nFrom:[$f]\nTo:[$t]\nCall-ID: [call_id]\nCSeq:[$c]\n"
             "Contact: <sip:101@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
                 sdp(),
             true) +
        "<recv request=\"ACK\"/>\n" + callerBye(4);
    auto reInvited = recvRequestWithBody("INVITE", "m=audio") + answer(200, sdp(), false) + "<recv request=\"ACK\"/>\n";
    call(caller, calleeAnswers() + reInvited + calleeTakesBye(), "secret101", [] { initiateUpdate(); });
}

// Without SDP forwarding the station builds each side's SDP from the media
// parameters of the other: formats, telephone events and a hold by re-INVITE
// (sendonly there, recvonly back) reach the far end.
class SipCallBuiltSdpTest : public SipCallTest {
protected:
    static void SetUpTestSuite()
    {
        SIPS::SipCallSettings settings;
        settings.forwardSdp = false;
        start(settings);
    }
};

TEST_F(SipCallBuiltSdpTest, HoldReachesTheFarEndThroughBuiltSdp)
{
    call(callerInvite(200, true, "m=audio") + callerAck(2) +
             callerInDialog("INVITE", 3, "", sdp("sendonly"), "application/sdp") +
             recvResponse(100, " optional=\"true\"") + recvResponseWithBody(200, "a=recvonly") + callerAck(3) +
             callerInDialog("INVITE", 4, "", sdp(), "application/sdp") + recvResponse(100, " optional=\"true\"") +
             recvResponseWithBody(200, "m=audio") + callerAck(4) + callerBye(5),
         calleeAnswers("o=FUMF_O [0-9]+ [0-9]+ IN IP4 127.0.0.1(.|\n|\r)*m=audio [0-9]+ RTP/AVP 0 101") +
             recvRequestWithBody("INVITE", "o=FUMF_O(.|\n|\r)*a=sendonly") + answer(200, sdp("recvonly"), false) +
             "<recv request=\"ACK\"/>\n" + recvRequestWithBody("INVITE", "m=audio") + answer(200, sdp(), false) +
             "<recv request=\"ACK\"/>\n" + calleeTakesBye());
}

} // namespace
