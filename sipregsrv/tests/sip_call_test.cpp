// Calls through the SIP server channel between two sipp peers on loopback:
// answered calls with DTMF and hold, refusals, CANCEL, an early BYE, an
// INVITE without SDP, a refused attended transfer, a route back to the
// station, and the digest check of INVITEs.
#include "sip_call_harness.h"
#include "sip_call_scenarios.h"

#include <gtest/gtest.h>

#include <functional>

using namespace scenarios;
using callharness::Sipp;
using callharness::Station;
using namespace TelEngine;

namespace {

class SipCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_engine = new EngineRunner;
        s_station = new Station;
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
                     const std::function<void()>& during = nullptr)
    {
        Sipp callee, caller;
        if (!calleeSteps.empty()) {
            ASSERT_TRUE(callee.start(wrap("callee", calleeSteps)));
            s_station->routes().set("200", callee.port());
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

    static EngineRunner* s_engine;
    static Station* s_station;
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
    call(callerInvite(200) + callerAck(2) + reInvited + callerBye(3), calleeAnswers() + reInvited + calleeTakesBye(),
         "secret101", [] {
             String leg;
             ASSERT_TRUE(testsupport::waitUntil([&] { return s_station->answeredIncomingCall(leg); },
                                                std::chrono::seconds(20)));
             Message update("call.update");
             update.addParam("targetid", leg.c_str());
             update.addParam("operation", "initiate");
             EXPECT_TRUE(Engine::dispatch(update));
         });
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
    call(caller, calleeAnswers() + reInvited + calleeTakesBye(), "secret101", [] {
        String leg;
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return s_station->answeredIncomingCall(leg); }, std::chrono::seconds(20)));
        Message update("call.update");
        update.addParam("targetid", leg.c_str());
        update.addParam("operation", "initiate");
        EXPECT_TRUE(Engine::dispatch(update));
    });
}

} // namespace
