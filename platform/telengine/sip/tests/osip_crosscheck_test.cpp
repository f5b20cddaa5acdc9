// Every kind of message the stack writes is read by an independent parser
// (libosip2) and by the stack itself; both must see the same start line,
// headers and body.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <string>
#include <telengine/sip/sip.h>
#include <vector>

using namespace TelEngine;

namespace {

using HeaderSet = std::multimap<std::string, std::string>;

// Takes its argument by value, so the caller's text keeps its case. addValues() uses it on header
// names, which SIP compares without regard to case.
std::string lowerText(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Splits at commas outside double quotes and appends the pieces to out, which is not cleared
// first. Quotes and blanks stay in the pieces: a="x,y",b=1 gives a="x,y" and b=1.
void addValuesSplit(const std::string& text, std::vector<std::string>& out)
{
    std::string cur;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last piece has no comma after it, so it is stored here, even when it is empty. A text
    // without commas comes back as one piece.
    out.push_back(cur);
}

// Values compared without blanks and case, split at top-level commas
// (libosip2 keeps list headers as one entry per value).
void addValues(HeaderSet& set, const std::string& name, const std::string& value)
{
    // Values of these headers stay whole although they may hold commas: in a date the comma
    // follows the weekday, in digest headers it separates parameters of one value. The names are
    // in lower case because they are compared with the lowered name, and the nullptr ends the
    // loop.
    static const char* const unsplit[] = {
        "authorization", "proxy-authorization", "www-authenticate", "proxy-authenticate",
        "date",          "user-agent",          "server",           nullptr};
    std::string n = lowerText(name);
    bool split = true;
    for (const char* const* u = unsplit; *u; ++u)
        split = split && n != *u;
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    // Commas between angle brackets belong to a URI. So "A, B" <sip:u@h>, <sip:c@d> gives two
    // values: the first comma is covered by the quotes and only the one after the first > splits.
    int angle = 0;
    for (char c : value) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            angle++;
        else if (!quoted && c == '>')
            angle--;
        if (split && c == ',' && !quoted && !angle) {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        // Blanks are dropped and case is lowered inside quotes as well, so "Busy Here" is stored
        // as "busyhere". Both views pass through here, so a difference in header blanks or case
        // does not show, while start lines and bodies are compared exactly.
        if (c != ' ' && c != '\t')
            cur += char(std::tolower((unsigned char)c));
    }
    parts.push_back(cur);
    // The blanks are gone by now, so the scheme runs into the first parameter and is cut off by
    // its six letters. Digest realm="r", nonce="n" arrives as digestrealm="r",nonce="n" and is
    // stored as digest nonce="n" realm="r".
    if (!split && cur.rfind("digest", 0) == 0) {
        // Authentication parameters: libosip2 writes them in an order of its own.
        std::vector<std::string> params;
        addValuesSplit(cur.substr(6), params);
        std::sort(params.begin(), params.end());
        cur = "digest";
        for (const std::string& p : params)
            cur += " " + p;
        parts.back() = cur;
    }
    // A multimap keeps repeated lines, so a lost or doubled header shows. Values with the same
    // name stay in the order of insertion and are compared in that order, while the order between
    // different header names does not matter.
    for (const std::string& p : parts)
        set.emplace(n, p);
}

// What one parser read from a message, in a form that can be compared with the other's. The
// headers are normalised by addValues(), the start line and the bodies are not, and a multipart
// message has one body entry for each part.
struct View {
    std::string start;
    HeaderSet headers;
    std::vector<std::string> bodies;
};

// Adds the values of a libosip2 list under the given name. The list holds untyped pointers, so T
// must be the type that the list really stores. An element that cannot be written as text is left
// out and then shows as a difference between the views.
template <class T> void osipList(View& v, const char* name, osip_list_t* list, int (*toStr)(const T*, char**))
{
    for (int i = 0; i < osip_list_size(list); i++) {
        char* s = nullptr;
        if (toStr(static_cast<const T*>(osip_list_get(list, i)), &s) == 0 && s) {
            addValues(v.headers, name, s);
            // The text was allocated by libosip2, so it goes back through osip_free() once
            // addValues() has copied it.
            osip_free(s);
        }
    }
}

// The counterpart of osipList() for headers that libosip2 keeps as a single pointer. A null
// pointer means that the message has no such header, and nothing is added.
template <class T> void osipOne(View& v, const char* name, const T* hdr, int (*toStr)(const T*, char**))
{
    char* s = nullptr;
    if (hdr && toStr(hdr, &s) == 0 && s) {
        addValues(v.headers, name, s);
        osip_free(s);
    }
}

// Fills v with what libosip2 reads. When parsing fails it returns false with v untouched, and the
// message is freed on both ways out.
bool osipView(const std::string& wire, View& v)
{
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, wire.data(), wire.size()) != 0) {
        osip_message_free(m);
        return false;
    }
    if (m->sip_method) {
        // The URI is written again from its parsed parts, so equal start lines also show that
        // libosip2 took the URI apart and put it together without loss.
        char* u = nullptr;
        osip_uri_to_str(m->req_uri, &u);
        v.start = std::string(m->sip_method) + " " + (u ? u : "") + " " + m->sip_version;
        osip_free(u);
    } else
        v.start = std::string(m->sip_version) + " " + std::to_string(m->status_code) + " " +
                  (m->reason_phrase ? m->reason_phrase : "");
    // libosip2 keeps these headers in fields of their own and not in its general list, so they
    // have to be named here one by one. One that is left out would be missing from this view and
    // fail the comparison.
    osipList<osip_via_t>(v, "via", &m->vias, osip_via_to_str);
    osipOne<osip_from_t>(v, "from", m->from, osip_from_to_str);
    osipOne<osip_to_t>(v, "to", m->to, osip_to_to_str);
    osipOne<osip_call_id_t>(v, "call-id", m->call_id, osip_call_id_to_str);
    osipOne<osip_cseq_t>(v, "cseq", m->cseq, osip_cseq_to_str);
    osipOne<osip_content_type_t>(v, "content-type", m->content_type, osip_content_type_to_str);
    osipOne<osip_content_length_t>(v, "content-length", m->content_length, osip_content_length_to_str);
    // The content-length writer fits here because libosip2 declares both headers as the same type.
    // The same holds for Allow and Content-Encoding below, for Accept with the content-type
    // writer, and for the proxy forms of the authentication headers.
    osipOne<osip_mime_version_t>(v, "mime-version", m->mime_version, osip_content_length_to_str);
    osipList<osip_contact_t>(v, "contact", &m->contacts, osip_contact_to_str);
    osipList<osip_record_route_t>(v, "record-route", &m->record_routes, osip_record_route_to_str);
    osipList<osip_route_t>(v, "route", &m->routes, osip_route_to_str);
    osipList<osip_authorization_t>(v, "authorization", &m->authorizations, osip_authorization_to_str);
    osipList<osip_proxy_authorization_t>(v, "proxy-authorization", &m->proxy_authorizations, osip_authorization_to_str);
    osipList<osip_www_authenticate_t>(v, "www-authenticate", &m->www_authenticates, osip_www_authenticate_to_str);
    osipList<osip_proxy_authenticate_t>(v, "proxy-authenticate", &m->proxy_authenticates, osip_www_authenticate_to_str);
    osipList<osip_allow_t>(v, "allow", &m->allows, osip_content_length_to_str);
    osipList<osip_accept_t>(v, "accept", &m->accepts, osip_content_type_to_str);
    osipList<osip_call_info_t>(v, "call-info", &m->call_infos, osip_call_info_to_str);
    osipList<osip_content_encoding_t>(v, "content-encoding", &m->content_encodings, osip_content_length_to_str);
    // Headers without a field of their own end up in this list, such as Event or
    // Subscription-State. A header without a value has a null hvalue, which is read as empty text.
    for (int i = 0; i < osip_list_size(&m->headers); i++) {
        osip_header_t* h = static_cast<osip_header_t*>(osip_list_get(&m->headers, i));
        addValues(v.headers, h->hname, h->hvalue ? h->hvalue : "");
    }
    for (int i = 0; i < osip_list_size(&m->bodies); i++) {
        osip_body_t* b = static_cast<osip_body_t*>(osip_list_get(&m->bodies, i));
        // The length is passed along because a body may hold NUL bytes, as the ISUP part of the
        // multipart message does.
        v.bodies.emplace_back(b->body, b->length);
    }
    osip_message_free(m);
    return true;
}

// Copies by length and not up to a NUL, so binary bodies come through whole.
std::string blockText(const DataBlock& d)
{
    return std::string(reinterpret_cast<const char*>(d.data()), d.length());
}

// Builds the same kind of view from the stack's own parser, with the start line put together
// exactly as osipView() does it. It returns false when the stack refuses the text.
bool ownView(const std::string& wire, View& v)
{
    SIPMessage* m = SIPMessage::fromParsing(nullptr, wire.data(), int(wire.size()));
    if (!m)
        return false;
    if (m->isAnswer())
        v.start = std::string(m->version.c_str()) + " " + std::to_string(m->code) + " " + m->reason.c_str();
    else
        v.start = std::string(m->method.c_str()) + " " + m->uri.c_str() + " " + m->version.c_str();
    for (ObjList* l = m->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        String val;
        // With false the line is built without its header name, which is handed to addValues()
        // separately.
        h->buildLine(val, false);
        std::string name = h->name().c_str();
        addValues(v.headers, name, val.c_str());
    }
    // Type and length are taken from the body object and not from the header list. A message
    // without body counts as length 0, so it has to be written with a Content-Length of 0 for
    // libosip2's view to match.
    unsigned blen = m->body ? m->body->getBody().length() : 0;
    if (m->body) {
        String t;
        m->body->getType().buildLine(t, false);
        addValues(v.headers, "content-type", t.c_str());
        if (m->body->isMultipart()) {
            const ObjList& parts = static_cast<MimeMultipartBody*>(m->body)->parts();
            for (ObjList* l = parts.skipNull(); l; l = l->skipNext())
                v.bodies.push_back(blockText(static_cast<MimeBody*>(l->get())->getBody()));
        } else
            v.bodies.push_back(blockText(m->body->getBody()));
    }
    addValues(v.headers, "content-length", std::to_string(blen));
    m->deref();
    return true;
}

// An engine without transport: the messages are only built.
class OfflineEngine : public SIPEngine {
public:
    // SUBSCRIBE is left out of the allowed methods, so the request of parseSubscribe() is refused
    // with a 405 that lists these methods.
    OfflineEngine() : SIPEngine("crosscheck/1.0")
    {
        addAllowed("INVITE");
        addAllowed("BYE");
        addAllowed("CANCEL");
    }
    bool buildParty(SIPMessage*) override { return false; }
};

// Returns a copy, so the text stays valid after the message is released. writtenMessages() relies
// on this when it drops its messages before returning.
std::string wireOf(const SIPMessage* m)
{
    return blockText(m->getBuffer());
}

// Takes a message through its wire form, as if the other side had received it. The caller owns the
// returned reference. The text ends with this call, so the result must not depend on it.
SIPMessage* reparse(const SIPMessage* m)
{
    std::string w = wireOf(m);
    return SIPMessage::fromParsing(nullptr, w.data(), int(w.size()));
}

const char kSdp[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                    "a=rtpmap:101 telephone-event/8000\r\n";

SIPMessage* parseSubscribe()
{
    const char text[] = "SUBSCRIBE sip:2002@127.0.0.1 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bKsub1;rport\r\n"
                        "From: <sip:1001@127.0.0.1>;tag=s1\r\nTo: <sip:2002@127.0.0.1>\r\n"
                        "Call-ID: sub1@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\nEvent: presence\r\n\r\n";
    return SIPMessage::fromParsing(nullptr, text, int(sizeof(text) - 1));
}

// Builds the messages of one call and one registration, as the stack
// writes them, and returns their wire forms.
std::vector<std::pair<std::string, std::string>> writtenMessages()
{
    std::vector<std::pair<std::string, std::string>> out;
    OfflineEngine engine;
    // Stores the wire form as it is at this moment, so a message has to be completed and edited
    // before it is kept.
    auto keep = [&](const char* what, const SIPMessage* m) { out.emplace_back(what, wireOf(m)); };

    SIPMessage* reg = new SIPMessage("REGISTER", "sip:127.0.0.1:5065");
    reg->addHeader("Contact", "<sip:1001@127.0.0.1:5070>;expires=600");
    reg->addHeader("Expires", "600");
    // The message has only two headers so far. complete() adds those it still lacks, without which
    // reparse() below would be refused.
    reg->complete(&engine, "1001", "127.0.0.1");
    keep("REGISTER", reg);

    // Server side of that REGISTER: challenge, with and without qop.
    SIPMessage* regIn = reparse(reg);
    SIPTransaction* srv = new SIPTransaction(regIn, &engine, false);
    srv->requestAuth("FUMF_O", "", false);
    // The 401 stays the property of the transaction. It is therefore missing from the release list
    // at the end and may be used only until srv is released.
    const SIPMessage* challenge = srv->latestMessage();
    keep("401", challenge);
    // Method and URI are part of the digest, so they must be those of the REGISTER that will carry
    // the line. The line then belongs to the message it is added to.
    MimeAuthLine* auth = challenge->buildAuth("1001", "secret", "REGISTER", reg->uri);
    SIPMessage* authReg = new SIPMessage(*reg);
    authReg->addHeader(auth);
    keep("REGISTER with credentials", authReg);

    SIPMessage* qopChallenge = new SIPMessage(regIn, 407);
    qopChallenge->addHeader("Proxy-Authenticate", "Digest realm=\"example.org\", qop=\"auth,auth-int\", nonce=\"abc\", "
                                                  "opaque=\"xyz\", algorithm=MD5");
    qopChallenge->complete(&engine, nullptr, nullptr, "srvtag");
    keep("407 with qop", qopChallenge);
    // Starts from reg and not from authReg, so the message carries the credentials for this
    // challenge only.
    SIPMessage* qopReg = new SIPMessage(*reg);
    qopReg->addHeader(qopChallenge->buildAuth("1001", "secret", "REGISTER", reg->uri, true));
    keep("REGISTER with qop credentials", qopReg);

    SIPMessage* invite = new SIPMessage("INVITE", "sip:2002@127.0.0.1:5080");
    invite->addHeader("Call-Info", "<http://example.com/i.png>;purpose=icon");
    invite->setBody(new MimeSdpBody(String("application/sdp"), kSdp, int(sizeof(kSdp) - 1)));
    invite->complete(&engine, "1001", "127.0.0.1");
    // The From line exists only once complete() has run. Its new display name contains escaped
    // quotes, which both parsers have to read alike.
    const_cast<MimeHeaderLine*>(invite->getHeader("From"))->assign("\"Door \\\"1\\\"\" <sip:1001@127.0.0.1>");
    keep("INVITE with SDP", invite);

    SIPMessage* invIn = reparse(invite);
    SIPMessage* trying = new SIPMessage(invIn, 100);
    trying->complete(&engine);
    keep("100", trying);
    SIPMessage* ringing = new SIPMessage(invIn, 180);
    ringing->complete(&engine, "2002", nullptr, "calleetag");
    keep("180", ringing);
    SIPMessage* ok = new SIPMessage(invIn, 200);
    ok->addHeader("Record-Route", "<sip:127.0.0.9;lr>");
    ok->setBody(new MimeSdpBody(String("application/sdp"), kSdp, int(sizeof(kSdp) - 1)));
    ok->complete(&engine, "2002", nullptr, "calleetag");
    keep("200 with SDP", ok);
    SIPMessage* okIn = reparse(ok);
    // The ACK is made on the caller's side, from the INVITE as it was sent and the answer as it
    // was received.
    SIPMessage* ack = new SIPMessage(invite, okIn);
    keep("ACK for 2xx", ack);
    SIPMessage* busy = new SIPMessage(invIn, 486);
    busy->complete(&engine, nullptr, nullptr, "calleetag");
    SIPMessage* busyIn = reparse(busy);
    SIPMessage* ackErr = new SIPMessage(invite, busyIn);
    keep("ACK for 486", ackErr);

    SIPMessage* bye = new SIPMessage("BYE", "sip:2002@127.0.0.1:5080");
    bye->addHeader("Reason", "SIP;cause=486;text=\"Busy Here\"");
    bye->copyHeader(invite, "Call-ID");
    bye->copyHeader(invite, "From");
    // The To line comes from the answer because only that one has the callee's tag. The copies are
    // made before complete(), which then finds the lines in place.
    bye->copyHeader(okIn, "To");
    bye->complete(&engine, "1001");
    keep("BYE with Reason", bye);

    SIPMessage* info = new SIPMessage("INFO", "sip:2002@127.0.0.1:5080");
    info->setBody(new MimeLinesBody(String("application/dtmf-relay"), "Signal=5\r\nDuration=160\r\n", -1));
    info->complete(&engine, "1001");
    keep("INFO dtmf-relay", info);

    SIPMessage* msg = new SIPMessage("MESSAGE", "sip:2002@127.0.0.1:5080");
    msg->setBody(new MimeStringBody(String("text/plain"), "<sipMsg>hello</sipMsg>"));
    msg->complete(&engine, "1001");
    keep("MESSAGE", msg);

    SIPMessage* notify = new SIPMessage("NOTIFY", "sip:2002@127.0.0.1:5080");
    notify->addHeader("Event", "refer");
    notify->addHeader("Subscription-State", "terminated;reason=noresource");
    MimeStringBody* frag = new MimeStringBody(String("message/sipfrag"), "SIP/2.0 200 OK\r\n");
    frag->setParam("version", "2.0");
    notify->setBody(frag);
    notify->complete(&engine);
    keep("NOTIFY sipfrag", notify);

    SIPMessage* multi = new SIPMessage("INVITE", "sip:2002@127.0.0.1:5080");
    MimeMultipartBody* mp = new MimeMultipartBody("mixed", "unique-boundary-1");
    mp->appendPart(new MimeSdpBody(String("application/sdp"), kSdp, int(sizeof(kSdp) - 1)));
    // The length is given because the data holds NUL bytes, which would end a text early.
    MimeBinaryBody* isup = new MimeBinaryBody(String("application/isup"), "\x01\x00\x49\x00", 4);
    isup->setParam("version", "itu-t92+");
    MimeHeaderLine* disp = new MimeHeaderLine("Content-Disposition", String("signal"));
    disp->setParam("handling", "optional");
    isup->appendHdr(disp);
    mp->appendPart(isup);
    multi->setBody(mp);
    multi->complete(&engine, "1001");
    keep("INVITE multipart", multi);

    SIPMessage* sub = parseSubscribe();
    SIPTransaction* subTr = new SIPTransaction(sub, &engine, false);
    SIPEvent* ev;
    // Drives the transaction by hand. An incoming event goes to the engine, which takes it over
    // and brings about the answer. Other events would be sent by a transport, and there is none
    // here, so they are deleted. When no event is left, the latest message is the 405.
    while ((ev = subTr->getEvent(SIPEngine::now()))) {
        if (ev->isIncoming())
            engine.processEvent(ev);
        else
            delete ev;
    }
    keep("405 with Allow", subTr->latestMessage());

    // Messages made here by new or by parsing are on this list once. Their bodies and added lines
    // go with them, and the transactions are released afterwards.
    for (SIPMessage* m : {reg, regIn, authReg, qopChallenge, qopReg, invite, invIn, trying, ringing, ok, okIn,
                          ack, busy,  busyIn,  ackErr,       bye,    info,   msg,   notify, multi,   sub})
        m->deref();
    srv->deref();
    subTr->deref();
    return out;
}

TEST(SipOsipCrossCheck, BothParsersReadTheSameMessage)
{
    // libosip2 sets up its table of header parsers here, which has to happen before the first
    // message is parsed.
    parser_init();
    for (const auto& [what, wire] : writtenMessages()) {
        SCOPED_TRACE(what);
        View theirs, ours;
        // Without a parsed message there is nothing to compare, so a refusal by either parser ends
        // the test and prints the message.
        ASSERT_TRUE(osipView(wire, theirs)) << wire;
        ASSERT_TRUE(ownView(wire, ours)) << wire;
        EXPECT_EQ(theirs.start, ours.start);
        EXPECT_EQ(theirs.headers, ours.headers) << wire;
        EXPECT_EQ(theirs.bodies, ours.bodies);
    }
}

} // namespace
