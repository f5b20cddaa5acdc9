// The words of the call channel: error names and SIP codes, DTMF signals of
// INFO bodies, provisional codes, Reason headers and reliable 1xx checks.
#include "sipregsrv/sip_call_codes.h"
#include "sipregsrv/sip_call_transfer.h"

#include <gtest/gtest.h>

#include <string>

using namespace TelEngine;
using namespace SIPS;

namespace {

// A null line gives an empty string, so an expectation on a header that was not built fails with a
// readable mismatch instead of a crash.
std::string lineText(const MimeHeaderLine* line)
{
    String out;
    if (line)
        line->buildLine(out);
    return out.c_str();
}

// head is written with '\n' line ends; body goes as it is.
SIPMessage* parse(const std::string& head, const std::string& body = std::string())
{
    // Each '\n' of the head gets a '\r' put before it, so a head must not hold "\r\n" already. The
    // body is appended after the loop, untouched, which keeps its size equal to the Content-Length
    // the caller has computed.
    std::string wire;
    for (char c : head) {
        if (c == '\n')
            wire += '\r';
        wire += c;
    }
    wire += body;
    return SIPMessage::fromParsing(nullptr, wire.data(), int(wire.size()));
}

// Content-Length is counted from the body as given: "Signal=17\r\n" makes 11. The message belongs
// to the caller, who releases it with deref().
SIPMessage* infoWith(const char* type, const std::string& body)
{
    return parse("INFO sip:a@127.0.0.1 SIP/2.0\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinfo\n"
                 "From: <sip:b@127.0.0.1>;tag=f\nTo: <sip:a@127.0.0.1>;tag=t\n"
                 "Call-ID: info1\nCSeq: 3 INFO\nContent-Type: " +
                     std::string(type) + "\nContent-Length: " + std::to_string(body.size()) + "\n\n",
                 body);
}

TEST(SipCallCodes, ErrorNamesAndCodesTakeTheFirstEntry)
{
    // The code -1 is the default handed to sipCodeOf, which no SIP code can equal; "hangup" and
    // the empty name are expected to come back with it.
    struct Case {
        const char* name;
        int code;
    } const toCode[] = {
        {"noroute", 404}, {"busy", 486},    {"rejected", 406}, {"offline", 404}, {"noauth", 401},
        {"pending", 491}, {"Decline", 603}, {"hangup", -1},    {"", -1},
    };
    for (const Case& c : toCode) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, sipCodeOf(c.name, -1));
    }
    // 404 names "noroute" (not "offline"), 600 "busy", an unknown code the default.
    EXPECT_STREQ("noroute", sipErrorOf(404));
    // The two directions are not inverse: "busy" becomes 486, while 600 also reads back as "busy".
    EXPECT_STREQ("busy", sipErrorOf(600));
    EXPECT_STREQ("noanswer", sipErrorOf(487));
    EXPECT_EQ(nullptr, sipErrorOf(299));
    EXPECT_STREQ("Busy Here", sipPhraseOf(486));
}

TEST(SipCallCodes, InfoBodiesGiveTheirSignal)
{
    // known is the expected return value, whether the body's type carries DTMF at all; signal is
    // the tone found. A DTMF body without a usable tone is therefore known with signal -1, as with
    // "Signal=17" or the blank in "# ".
    struct Case {
        const char* what;
        const char* type;
        std::string body;
        bool known;
        int signal;
    } const cases[] = {
        {"relay with a blank after '='", "application/dtmf-relay", "Signal= 5\r\nDuration=160\r\n", true, 5},
        {"lower-case relay line with a star", "application/dtmf-relay", "signal=*\r\n", true, 10},
        {"16 is F", "application/dtmf-relay", "Signal=16\r\n", true, 16},
        {"17 is nothing", "application/dtmf-relay", "Signal=17\r\n", true, -1},
        {"relay without a signal line", "application/dtmf-relay", "Duration=160\r\n", true, -1},
        {"plain dtmf", "application/dtmf", "#", true, 11},
        {"plain dtmf is read as it is", "application/dtmf", "# ", true, -1},
        {"other type", "text/plain", "Signal=5\r\n", false, -1},
        {"relay inside multipart", "multipart/mixed;boundary=b",
         "--b\r\nContent-Type: application/dtmf-relay\r\n\r\nSignal=9\r\n--b--\r\n", true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SIPMessage* info = infoWith(c.type, c.body);
        ASSERT_NE(nullptr, info);
        // No case expects -2, so a body reported as known whose signal was never written fails the
        // comparison.
        int signal = -2;
        EXPECT_EQ(c.known, dtmfOfInfoBody(info->body, signal));
        // For a type that is not DTMF only the return value is checked; what signal then holds is
        // left open.
        if (c.known) {
            EXPECT_EQ(c.signal, signal);
        }
        info->deref();
    }
    // The signal numbers turn back into characters here: 11 is '#', 16 is 'F', and 17, past the
    // last one, gives the zero character.
    EXPECT_EQ('F', dtmfChar(16));
    EXPECT_EQ('#', dtmfChar(11));
    EXPECT_EQ(0, dtmfChar(17));
}

TEST(SipCallCodes, ToneRouteAndProgressCode)
{
    // A known method name wins over both flags: "sip-info" stays Info with false, true, the flags
    // that turn the unknown name "whatever" into RtpInband. With an empty name, true, false gives
    // Info and false, false gives Rfc2833.
    EXPECT_EQ(ToneRoute::Info, toneRoute("sip-info", false, true));
    EXPECT_EQ(ToneRoute::Rfc2833, toneRoute("rfc2833", true, true));
    EXPECT_EQ(ToneRoute::RtpInband, toneRoute("inband", true, false));
    EXPECT_EQ(ToneRoute::Info, toneRoute("", true, false));
    EXPECT_EQ(ToneRoute::RtpInband, toneRoute("whatever", false, true));
    EXPECT_EQ(ToneRoute::Rfc2833, toneRoute("", false, false));

    EXPECT_EQ(181, progressCode("forwarded"));
    EXPECT_EQ(182, progressCode("queued"));
    // Words without a progress code of their own fall back to 183, an error name such as "busy"
    // and the empty string included.
    EXPECT_EQ(183, progressCode("busy"));
    EXPECT_EQ(183, progressCode(""));
}

TEST(SipCallCodes, ByeReasonCarriesTheCauseOnlyForRealFailures)
{
    MimeHeaderLine* busy = byeReasonHeader(486, "Busy Here");
    EXPECT_EQ("Reason: SIP;cause=486;text=\"Busy Here\"", lineText(busy));
    MimeHeaderLine* cancelled = byeReasonHeader(487, "Request Terminated");
    EXPECT_EQ("Reason: SIP;text=\"Request Terminated\"", lineText(cancelled));
    MimeHeaderLine* answered = byeReasonHeader(200, "done");
    EXPECT_EQ("Reason: SIP;text=\"done\"", lineText(answered));
    // Without a text no header is built at all, even for a real failure code, so there is nothing
    // to delete for this call.
    EXPECT_EQ(nullptr, byeReasonHeader(486, ""));
    // Unlike byeReasonHeader, which drops the cause for 200, reasonHeader writes whatever code it
    // is given.
    MimeHeaderLine* pickup = reasonHeader(200, "Call completed elsewhere");
    EXPECT_EQ("Reason: SIP;cause=200;text=\"Call completed elsewhere\"", lineText(pickup));
    delete busy;
    delete cancelled;
    delete answered;
    delete pickup;
}

TEST(SipCallCodes, ReliableProvisionalAnswersAreTakenOnce)
{
    SIPMessage* invite = parse("INVITE sip:a@127.0.0.1 SIP/2.0\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinv\n"
                               "From: <sip:b@127.0.0.1>;tag=f\nTo: <sip:a@127.0.0.1>\n"
                               "Call-ID: prov1\nCSeq: 1 INVITE\nContent-Length: 0\n\n");
    ASSERT_NE(nullptr, invite);
    SIPMessage* plain = new SIPMessage(invite, 180);
    SIPMessage* reliable = new SIPMessage(invite, 183);
    // The 183 carries RSeq 7, the number every lastRseq below is measured against: after 6 it is
    // new, after 7 a repeat, after 9 out of date.
    reliable->addHeader("RSeq", "7");
    SIPMessage* final = new SIPMessage(invite, 200);

    // process says whether the answer is to be acted on, prack whether it must also be
    // acknowledged. A 1xx without RSeq, or one met with reliable1xx off, is processed without a
    // PRACK; the final 200 yields neither, as it is not provisional.
    struct Case {
        const char* what;
        const SIPMessage* answer;
        bool reliable1xx;
        int lastRseq;
        bool process, prack;
    } const cases[] = {
        {"no RSeq", plain, true, 0, true, false},        {"stack without 100rel", reliable, false, 0, true, false},
        {"new RSeq", reliable, true, 6, true, true},     {"repeated RSeq", reliable, true, 7, false, false},
        {"older RSeq", reliable, true, 9, false, false}, {"final answer", final, true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProvisionalCheck check = checkProvisional(c.answer, c.reliable1xx, c.lastRseq);
        EXPECT_EQ(c.process, check.process);
        EXPECT_EQ(c.prack, check.prack);
        // rseq is compared only where a PRACK is due, since that is the case that needs the
        // number.
        if (c.prack) {
            EXPECT_EQ(7, check.rseq);
        }
    }
    plain->deref();
    reliable->deref();
    final->deref();
    invite->deref();

    // With angle brackets only the text between them is kept, so the display name and ";expires=3"
    // drop out; without brackets the whole text is taken as the URI.
    EXPECT_EQ("sip:b@10.0.0.2:5062", std::string(bracketedUri("\"B\" <sip:b@10.0.0.2:5062>;expires=3").c_str()));
    EXPECT_EQ("sip:b@10.0.0.2", std::string(bracketedUri("sip:b@10.0.0.2").c_str()));
}

} // namespace

namespace {

// headers must be whole lines ending in "\n", or the last would run into Content-Length. The To
// line, "Room" with user 200, later supplies the route's caller.
SIPMessage* referWith(const std::string& headers)
{
    return parse("REFER sip:200@127.0.0.1:5065 SIP/2.0\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKref\n"
                 "From: <sip:101@127.0.0.1>;tag=f\nTo: \"Room\" <sip:200@127.0.0.1>;tag=t\n"
                 "Call-ID: ref1\nCSeq: 4 REFER\n" +
                 headers + "Content-Length: 0\n\n");
}

TEST(SipCallTransfer, ReferIsCheckedAndTurnedIntoARoute)
{
    // A refusal of 0 means the transfer may go on. A Refer-To that is present but empty counts as
    // missing and gets 400, while Replaces inside the target URI gets 501.
    struct Case {
        const char* what;
        const char* headers;
        int refusal;
    } const cases[] = {
        {"plain target", "Refer-To: <sip:300@127.0.0.1>\n", 0},
        {"no Refer-To", "", 400},
        {"empty Refer-To", "Refer-To:\n", 400},
        {"Replaces", "Refer-To: <sip:300@127.0.0.1?Replaces=a%3Bto-tag%3Db>\n", 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SIPMessage* refer = referWith(c.headers);
        ASSERT_NE(nullptr, refer);
        EXPECT_EQ(c.refusal, referRefusal(*refer));
        refer->deref();
    }

    SIPMessage* refer = referWith("Refer-To: \"Hall\" <sip:300@127.0.0.1>\nReferred-By: <sip:101@127.0.0.1>\n"
                                  "Contact: \"B\" <sip:101@10.0.0.7:5062>;expires=60\n");
    ASSERT_NE(nullptr, refer);
    Message* route = transferRoute(*refer, "sip/7", "bill1", "101");
    EXPECT_STREQ("call.route", route->c_str());
    // The id, billid and username are the arguments passed in. The caller comes from To, because
    // the party that received the REFER is the one being connected, and the called number and name
    // come from Refer-To.
    const char* const expected[][2] = {{"id", "sip/7"},        {"billid", "bill1"},    {"username", "101"},
                                       {"caller", "200"},      {"callername", "Room"}, {"called", "300"},
                                       {"calledname", "Hall"}, {"diverter", "101"},    {"reason", "transfer"}};
    for (const auto& p : expected) {
        SCOPED_TRACE(p[0]);
        // The default "(none)" makes an absent parameter show up as such in the failure text.
        EXPECT_STREQ(p[1], route->getValue(p[0], "(none)"));
    }
    delete route;
    // The Contact's bare URI is preferred, without its name and expires parameter; the second
    // argument serves only when the REFER has no Contact, as in the next check.
    EXPECT_EQ("sip:101@10.0.0.7:5062", std::string(notifyTarget(*refer, "sip:remote@x").c_str()));
    SIPMessage* noContact = referWith("Refer-To: <sip:300@127.0.0.1>\n");
    EXPECT_EQ("sip:remote@x", std::string(notifyTarget(*noContact, "sip:remote@x").c_str()));
    noContact->deref();
    refer->deref();
}

} // namespace
