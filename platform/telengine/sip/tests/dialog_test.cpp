// New requests within a dialog: the remote target as the Contact gave it,
// the route set from Record-Route, loose and strict routing, the CSeq.
#include <gtest/gtest.h>

#include <telengine/sip/dialog.h>

#include <string>
#include <vector>

using namespace TelEngine;

namespace {

// Test texts use bare LF for readability and get CRLF here, so they must not contain a CR of their
// own. The caller releases the message with deref().
SIPMessage* parse(std::string text)
{
    std::string wire;
    for (char c : text) {
        if (c == '\n')
            wire += '\r';
        wire += c;
    }
    return SIPMessage::fromParsing(nullptr, wire.data(), int(wire.size()));
}

// An incoming call as the callee gets it. The route set is spread over two header lines, one of
// them a list, and the Contact has a parameter inside its brackets and one outside, so the tests
// can tell which belongs to the target.
const char* const kInvite = "INVITE sip:1001@127.0.0.1:5070 SIP/2.0\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKp1\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bKu1\n"
                            "Record-Route: <sip:127.0.0.1:5060;lr;ftag=a1>\n"
                            "Record-Route: <sip:10.0.0.9;lr>, <sip:10.0.0.8;lr>\n"
                            "From: <sip:1002@127.0.0.1>;tag=far\n"
                            "To: <sip:1001@127.0.0.1>\n"
                            "Call-ID: dlg1\n"
                            "CSeq: 20 INVITE\n"
                            "Contact: \"Phone\" <sip:1002@127.0.0.1;gr=urn:uuid:f81d4fae>;+sip.instance=\"x\"\n"
                            "Content-Length: 0\n\n";

// The answer to a call made from this side, so the local party is in From. Its Record-Route lists
// the far proxy first.
const char* const kAnswer = "SIP/2.0 200 OK\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKs1\n"
                            "Record-Route: <sip:10.0.0.8;lr>\n"
                            "Record-Route: <sip:127.0.0.1:5060;lr>\n"
                            "From: <sip:1001@127.0.0.1>;tag=near\n"
                            "To: <sip:1002@127.0.0.1>;tag=far\n"
                            "Call-ID: dlg2\n"
                            "CSeq: 2 INVITE\n"
                            "Contact: <sip:1002@127.0.0.1:5090;transport=udp;ob>\n"
                            "Content-Length: 0\n\n";

// The near end is always 1001 with the tag "near", which suits both messages: the far end is 1002
// in From of the INVITE and in To of the answer.
SIPDialog identity(const char* callId)
{
    SIPDialog id;
    // The dialog object is itself the string that holds the Call-ID, which the first test finds
    // again in the BYE.
    id = String(callId);
    id.localURI = "sip:1001@127.0.0.1";
    id.localTag = "near";
    id.remoteURI = "sip:1002@127.0.0.1";
    id.remoteTag = "far";
    return id;
}

std::vector<std::string> routesOf(const SIPMessage* msg)
{
    std::vector<std::string> out;
    // Follows the header order, so comparing the result also checks the order of the hops.
    for (ObjList* l = msg->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (h->name() == "Route") {
            String line;
            h->buildLine(line, false);
            out.push_back(line.c_str());
        }
    }
    return out;
}

} // namespace

TEST(DialogPath, CalleeRoutesByRecordRouteInOrderToTheWholeContact)
{
    SIPMessage* invite = parse(kInvite);
    ASSERT_TRUE(invite && invite->isValid());
    SIPDialogPath path;
    path.establish(*invite);
    // The display name and the +sip.instance parameter are outside the brackets and are no part of
    // the target; gr is inside and must stay.
    EXPECT_STREQ(path.target().c_str(), "sip:1002@127.0.0.1;gr=urn:uuid:f81d4fae");

    String hop;
    SIPMessage* bye = path.request("BYE", identity("dlg1"), hop);
    EXPECT_STREQ(bye->uri.c_str(), "sip:1002@127.0.0.1;gr=urn:uuid:f81d4fae");
    // The callee keeps the Record-Route order, and the list in the second line becomes two routes.
    EXPECT_EQ(routesOf(bye),
              (std::vector<std::string>{"<sip:127.0.0.1:5060;lr;ftag=a1>", "<sip:10.0.0.9;lr>", "<sip:10.0.0.8;lr>"}));
    // The first route has lr, so it is only where the request is sent; the request URI remains the
    // Contact.
    EXPECT_STREQ(hop.c_str(), "sip:127.0.0.1:5060;lr;ftag=a1");
    EXPECT_STREQ(bye->getHeaderValue("Call-ID").c_str(), "dlg1");
    EXPECT_STREQ(bye->getParamValue("From", "tag").c_str(), "near");
    EXPECT_STREQ(bye->getParamValue("To", "tag").c_str(), "far");
    // The caller's 20 in the INVITE must not carry over to requests of this side.
    EXPECT_EQ(bye->getCSeq(), 1) << "the callee's own numbering";
    bye->deref();
    invite->deref();
}

TEST(DialogPath, CallerReversesTheAnswersRecordRoute)
{
    SIPMessage* ok = parse(kAnswer);
    ASSERT_TRUE(ok && ok->isValid());
    SIPDialogPath path;
    // A provisional target from before the answer. The Contact with port 5090 has to replace it,
    // as the request URI below shows.
    path.setTarget("sip:1002@127.0.0.1:5060");
    path.sent(1);
    path.establish(*ok);
    String hop;
    SIPMessage* bye = path.request("BYE", identity("dlg2"), hop);
    EXPECT_STREQ(bye->uri.c_str(), "sip:1002@127.0.0.1:5090;transport=udp;ob");
    EXPECT_EQ(routesOf(bye), (std::vector<std::string>{"<sip:127.0.0.1:5060;lr>", "<sip:10.0.0.8;lr>"}));
    EXPECT_STREQ(hop.c_str(), "sip:127.0.0.1:5060;lr");
    bye->deref();
    ok->deref();
}

TEST(DialogPath, StrictRouterBecomesTheRequestUri)
{
    std::string text = kInvite;
    // Takes lr from the first hop, which makes it a strict router. 31 is the length of the text
    // searched for, brackets included.
    text.replace(text.find("<sip:127.0.0.1:5060;lr;ftag=a1>"), 31, "<sip:127.0.0.1:5060;ftag=a1>");
    SIPMessage* invite = parse(text);
    ASSERT_TRUE(invite && invite->isValid());
    SIPDialogPath path;
    path.establish(*invite);
    String hop;
    SIPMessage* bye = path.request("BYE", identity("dlg1"), hop);
    EXPECT_STREQ(bye->uri.c_str(), "sip:127.0.0.1:5060;ftag=a1");
    EXPECT_STREQ(hop.c_str(), "sip:127.0.0.1:5060;ftag=a1");
    // The strict router has moved into the request URI, so it leaves the routes, and the real
    // target goes to their end, where it isn't lost.
    EXPECT_EQ(routesOf(bye), (std::vector<std::string>{"<sip:10.0.0.9;lr>", "<sip:10.0.0.8;lr>",
                                                       "<sip:1002@127.0.0.1;gr=urn:uuid:f81d4fae>"}));
    bye->deref();
    invite->deref();
}

TEST(DialogPath, WithoutRoutesTheTargetIsTheNextHop)
{
    SIPDialogPath path;
    path.setTarget("sip:1002@127.0.0.1:5090;transport=udp");
    String hop;
    SIPMessage* bye = path.request("BYE", identity("dlg3"), hop);
    EXPECT_STREQ(hop.c_str(), "sip:1002@127.0.0.1:5090;transport=udp");
    // With an empty route set no Route header may appear.
    EXPECT_TRUE(routesOf(bye).empty());
    bye->deref();
}

TEST(DialogPath, EveryNewRequestTakesAHigherCSeq)
{
    SIPDialogPath path;
    path.setTarget("sip:1002@127.0.0.1");
    EXPECT_EQ(path.nextCSeq(), 1);
    // The INVITE was repeated with credentials as CSeq 2.
    path.sent(2);
    // A lower number reported late must not turn the count back, so the BYE still gets 3.
    path.sent(1);
    String hop;
    SIPMessage* bye = path.request("BYE", identity("dlg4"), hop);
    EXPECT_EQ(bye->getCSeq(), 3);
    SIPMessage* info = path.request("INFO", identity("dlg4"), hop);
    // Building the BYE has used up 3 by itself, without a call of sent().
    EXPECT_EQ(info->getCSeq(), 4);
    bye->deref();
    info->deref();
}

TEST(DialogPath, ATargetRefreshKeepsTheRouteSet)
{
    SIPMessage* invite = parse(kInvite);
    SIPMessage* ok = parse(kAnswer);
    ASSERT_TRUE(invite && ok);
    SIPDialogPath path;
    path.establish(*invite);
    path.refreshTarget(*ok);
    EXPECT_STREQ(path.target().c_str(), "sip:1002@127.0.0.1:5090;transport=udp;ob");
    // The answer has two Record-Route entries and the INVITE three, so a count of 3 shows that
    // only the target was taken from the answer.
    EXPECT_EQ(path.routes().size(), 3u);
    invite->deref();
    ok->deref();
}
