/*
 * Turns received datagrams into SIP messages, builds requests, answers and ACKs, and writes them
 * back to bytes. Header lines sit in one list whose nodes, and often the lines themselves, live in
 * blocks of a line store, so the list must be emptied before the store goes. A received message is
 * filled in one pass from the parsed views, while an outgoing one starts from a constructor and
 * gets its absent headers from complete(). The bytes are made on demand and kept until the message
 * is marked as changed. Dialog identity is read from the Call-ID, From and To of a finished
 * message.
 */
#include <telengine/sip/sip.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "digest.h"
#include "liststore.h"
#include "once.h"
#include "wire.h"

namespace TelEngine {

namespace {

// The view borrows the characters, so it must not outlive the String or a change to it.
std::string_view view(const String& s)
{
    return std::string_view(s.c_str(), s.length());
}

// The null entry ends the table, so new codes go above it. The texts are not unique ("Not
// Acceptable" stands for both 406 and 606), so a text cannot be mapped back to one code.
const TokenDict s_responses[] = {
    {"Trying", 100},
    {"Ringing", 180},
    {"Call Is Being Forwarded", 181},
    {"Queued", 182},
    {"Session Progress", 183},
    {"OK", 200},
    {"Accepted", 202},
    {"Multiple Choices", 300},
    {"Moved Permanently", 301},
    {"Moved Temporarily", 302},
    {"Use Proxy", 305},
    {"Alternative Service", 380},
    {"Bad Request", 400},
    {"Unauthorized", 401},
    {"Payment Required", 402},
    {"Forbidden", 403},
    {"Not Found", 404},
    {"Method Not Allowed", 405},
    {"Not Acceptable", 406},
    {"Proxy Authentication Required", 407},
    {"Request Timeout", 408},
    {"Gone", 410},
    {"Request Entity Too Large", 413},
    {"Request-URI Too Long", 414},
    {"Unsupported Media Type", 415},
    {"Unsupported URI Scheme", 416},
    {"Bad Extension", 420},
    {"Extension Required", 421},
    {"Interval Too Brief", 423},
    {"Temporarily Unavailable", 480},
    {"Call/Transaction Does Not Exist", 481},
    {"Loop Detected", 482},
    {"Too Many Hops", 483},
    {"Address Incomplete", 484},
    {"Ambiguous", 485},
    {"Busy Here", 486},
    {"Request Terminated", 487},
    {"Not Acceptable Here", 488},
    {"Request Pending", 491},
    {"Undecipherable", 493},
    {"Server Internal Error", 500},
    {"Not Implemented", 501},
    {"Bad Gateway", 502},
    {"Service Unavailable", 503},
    {"Server Time-out", 504},
    {"Version Not Supported", 505},
    {"Message Too Large", 513},
    {"Busy Everywhere", 600},
    {"Decline", 603},
    {"Does Not Exist Anywhere", 604},
    {"Not Acceptable", 606},
    {nullptr, 0},
};

// Headers an answer copies from its request.
const char* const s_answerHeaders[] = {"Via", "From", "To", "Call-ID", "CSeq", nullptr};
// The same for an answer that makes a dialog.
const char* const s_dialogAnswerHeaders[] = {"Via", "From", "To", "Call-ID", "CSeq", "Record-Route", nullptr};

// Tells the headers that build() writes from the body and must not take from the list. The first
// letter rejects most names cheaply; "Call-ID" passes that test and is then turned down by its
// kind. An empty name gives 0 and is no content header.
bool isContentHeader(const String& name)
{
    char c = name.length() ? name[0] : 0;
    if (c != 'c' && c != 'C' && c != 'l' && c != 'L')
        return false;
    return SipWire::headerKind(view(name)) & (SipWire::KindLength | SipWire::KindType);
}

// The URI inside a name-addr ("Name <uri>") or the addr-spec itself.
String addrSpec(const String& value)
{
    // For "Bob <sip:bob@host>;tag=1" lt is 4 and gt is 17, so 12 characters from position 5 give
    // "sip:bob@host". A '<' with no '>' after it falls through to the whole value.
    int lt = MimeHeaderLine::findSep(value.c_str(), '<');
    if (lt >= 0) {
        int gt = value.find('>', unsigned(lt));
        if (gt > lt)
            return value.substr(lt + 1, gt - lt - 1);
    }
    // Blanks are trimmed on a copy because the value belongs to the caller's header line.
    String s(value);
    return s.trimBlanks();
}

} // namespace

const TokenDict* const SIPResponses = s_responses;

SIPParty::~SIPParty() = default;

const String& SIPParty::getLocalAddr() const
{
    // An address that is already set is kept; findLocalAddr is asked only while m_local is null.
    fillOnce(m_localFound, [this] {
        if (m_local.null())
            m_local = findLocalAddr();
    });
    return m_local;
}

SIPMessage::SIPMessage() = default;

// Gives only the first line's fields; the headers a request needs come later from complete().
SIPMessage::SIPMessage(const char* meth, const char* u, const char* ver)
    : version(ver), method(meth), uri(u), m_valid(true), m_outgoing(true)
{}

// An answer takes its method, CSeq number and party from the request, because it goes back the way
// the request came. Without a request only the code and reason are set.
SIPMessage::SIPMessage(const SIPMessage* request, int c, const char* r) : code(c), m_valid(true), m_outgoing(true)
{
    // A caller's reason wins, then the table's text, and a code absent from the table gets
    // "Unknown".
    reason = r ? r : lookup(c, SIPResponses, "Unknown");
    if (!request)
        return;
    version = "SIP/2.0";
    method = request->method;
    m_cseq = request->m_cseq;
    // Record-Route goes only into answers from 101 to 299: a 180 or 200 carries the route set to
    // the caller, a 100 or 486 does not.
    copyHeaders(*request, (c > 100 && c < 300) ? s_dialogAnswerHeaders : s_answerHeaders);
    setParty(request->getParty());
}

// An ACK for a 2xx is a transaction of its own, with a new branch, the Contact of the answer as
// target and the answer's route set. For other answers, or none, it belongs to the INVITE's
// transaction and repeats its URI, Via and Route. The invite must not be null, since the
// initialisers already read it; the answer may be.
SIPMessage::SIPMessage(const SIPMessage* invite, const SIPMessage* answer)
    : version(invite->version), method("ACK"), m_valid(true), m_outgoing(true)
{
    bool ok2xx = answer && answer->code >= 200 && answer->code < 300;
    uri = invite->uri;
    if (ok2xx) {
        const MimeHeaderLine* contact = answer->getHeader("Contact");
        // An absent or empty Contact leaves the INVITE's URI as the target.
        if (contact && !contact->null())
            uri = addrSpec(*contact);
    }
    setParty(invite->getParty());
    if (ok2xx) {
        const MimeHeaderLine* via = invite->getHeader("Via");
        if (via) {
            // The clone keeps the sender's address and the other Via parameters; only the branch
            // differs. The prefix marks a branch as unique under RFC 3261.
            MimeHeaderLine* v = via->clone();
            v->setParam("branch", ("z9hG4bK" + SIPEngine::randomId()).c_str());
            header.append(v);
        }
    } else
        copyHeader(invite, "Via");
    copyHeader(invite, "From");
    // The answer's To carries the tag the remote side chose, which the INVITE's To may still lack.
    if (answer)
        copyHeader(answer, "To");
    else
        copyHeader(invite, "To");
    copyHeader(invite, "Call-ID");
    // An ACK keeps the number of its INVITE and changes only the method: 7 gives "7 ACK".
    m_cseq = invite->m_cseq;
    addHeader("CSeq", (String(m_cseq) + " ACK").c_str());
    copyHeader(invite, "Max-Forwards");
    if (ok2xx) {
        // The list belongs to this caller, and addRoutes copies its lines, so it can be deleted at
        // once. It is null when the answer has no Record-Route, which both calls accept.
        ObjList* routes = answer->getRoutes();
        addRoutes(routes);
        delete routes;
    } else
        copyAllHeaders(invite, "Route");
    // The credentials are repeated because an ACK gets no answer and so cannot be challenged.
    copyAllHeaders(invite, "Authorization");
    copyAllHeaders(invite, "Proxy-Authorization");
    copyHeader(invite, "User-Agent");
}

// Lines and body are cloned, so changing one message leaves the other's alone. The clones do not
// come from the line store, and the list owns them. The built bytes are not taken over.
SIPMessage::SIPMessage(const SIPMessage& original)
    : RefObject(), version(original.version), method(original.method), uri(original.uri), reason(original.reason),
      code(original.code), m_valid(original.m_valid), m_outgoing(original.m_outgoing), m_cseq(original.m_cseq),
      m_authUser(original.m_authUser), m_authPass(original.m_authPass)
{
    for (ObjList* l = original.header.skipNull(); l; l = l->skipNext())
        header.append(static_cast<MimeHeaderLine*>(l->get())->clone());
    if (original.body)
        body = original.body->clone();
    setParty(original.getParty());
}

// Copies the first line, flags, CSeq number and party, but no headers, body or login data. The
// caller owns the new message.
SIPMessage* SIPMessage::bareCopy() const
{
    SIPMessage* copy = new SIPMessage();
    copy->version = version;
    copy->method = method;
    copy->uri = uri;
    copy->reason = reason;
    copy->code = code;
    copy->m_valid = m_valid;
    copy->m_outgoing = m_outgoing;
    copy->m_cseq = m_cseq;
    copy->setParty(getParty());
    return copy;
}

// Makes a copy that carries the finished bytes instead of header and body objects. It is meant to
// be sent as it is: header lookups find nothing in it, and a rebuild would write only the first
// line and an empty Content-Length.
SIPMessage* SIPMessage::wireCopy() const
{
    SIPMessage* copy = bareCopy();
    // This must precede the read of m_headLength, since getBuffer may run build(), which sets it.
    copy->m_data = getBuffer();
    copy->m_headLength = m_headLength;
    copy->m_built = true;
    return copy;
}

SIPMessage::~SIPMessage()
{
    setParty(nullptr);
    delete body;
    // Clearing deletes the lines the list owns and lets go of the others while their nodes still
    // exist. Left to the list's own destructor, this would happen after the release below had
    // freed those nodes.
    header.clear();
    LineStore::release(m_lineStore);
}

void* SIPMessage::getObject(const String& name) const
{
    if (name == "SIPMessage")
        return const_cast<SIPMessage*>(this);
    return RefObject::getObject(name);
}

// Returns a new message that the caller owns, or null for a null buffer or text that does not
// parse. A negative len means that buf ends with a null character.
SIPMessage* SIPMessage::fromParsing(SIPParty* ep, const char* buf, int len)
{
    if (!buf)
        return nullptr;
    if (len < 0)
        len = int(std::strlen(buf));
    // Kept per thread, so that the lists keep their room from message to message.
    thread_local SipWire::Parsed p;
    // Between calls the elements point into an earlier datagram, so the vector is cleared before
    // each split.
    thread_local std::vector<std::string_view> values;
    // The lines' parameters point into one copy of the datagram, shared by
    // the lines and their copies.
    const MimeHeaderLine::SharedText text = MimeHeaderLine::SharedText::copy({std::string_view(buf, size_t(len))});
    // Parsing the copy instead of the caller's buffer makes the parsed views lie inside the text
    // handed to the lines. If the copy is empty, the original buffer is parsed.
    if (!text.empty())
        buf = text.view().data();
    if (!SipWire::parse(buf, size_t(len), p))
        return nullptr;
    SIPMessage* msg = new SIPMessage();
    msg->m_valid = true;
    msg->version.assign(p.version.data(), int(p.version.size()));
    msg->method.assign(p.method.data(), int(p.method.size()));
    if (p.answer) {
        msg->code = p.code;
        msg->reason.assign(p.reason.data(), int(p.reason.size()));
    } else
        msg->uri.assign(p.uri.data(), int(p.uri.size()));
    // Set here because the lines below are appended directly and skip linkHeader, which otherwise
    // keeps this number in step.
    msg->m_cseq = int(p.cseq);
    std::string scratch;
    // Every line the message keeps in its list: a list header gives a line
    // per value. Appending at the tail saves walking the list for every line.
    ObjList* tail = &msg->header;
    // Content-Length is worked out again by build() and Content-Type goes to the body, so neither
    // gets a line in the list.
    const auto kept = [](const SipWire::Header& h) { return !(h.kind & (SipWire::KindLength | SipWire::KindType)); };
    // Lines still to come, this one included: about one per header kept.
    int left = int(std::count_if(p.headers.begin(), p.headers.end(), kept));
    // The lines are appended as not owned, since the store destroys them. The count asked for is
    // kept at 1 or more because the store reads 0 as a full block.
    const auto addLine = [&](unsigned kind, std::string_view name, std::string_view value) {
        ObjList* node = nullptr;
        MimeHeaderLine* line = msg->storeLine(node, kind, name.data(), unsigned(name.size()), value.data(),
                                              unsigned(value.size()), &text, unsigned(std::max(left--, 1)));
        tail = tail->append(line, false, *node);
    };
    for (const SipWire::Header& h : p.headers) {
        if (!kept(h))
            continue;
        const std::string_view value = h.value(scratch);
        // A lone "*", as in a Contact that removes all bindings, is no list of addresses and stays
        // one line.
        if ((h.kind & SipWire::KindList) && value != "*") {
            values.clear();
            SipWire::splitList(value, values);
            // The header was counted once already. With 5 headers left and 3 values in this one,
            // left becomes 7, and the three lines ask for room for 7, 6 and 5.
            left += int(values.size()) - 1;
            for (std::string_view v : values)
                addLine(SipWire::KindList, h.name, v);
        } else
            addLine(h.kind, h.name, value);
    }
    // The first Content-Type decides; later ones are ignored.
    const SipWire::Header* type = nullptr;
    for (const SipWire::Header& h : p.headers) {
        if (h.kind & SipWire::KindType) {
            type = &h;
            break;
        }
    }
    // A body without a type is kept as plain bytes (application/octet-stream). With neither type
    // nor content the body stays null.
    if (type) {
        const std::string_view value = type->value(scratch);
        const MimeHeaderLine ctype(type->name.data(), unsigned(type->name.size()), value.data(), unsigned(value.size()),
                                   ';', &text);
        msg->body = MimeBody::build(p.body.data(), int(p.body.size()), ctype);
    } else if (!p.body.empty())
        msg->body = MimeBody::build(p.body.data(), int(p.body.size()),
                                    MimeHeaderLine("Content-Type", String("application/octet-stream"), ';'));
    msg->setParty(ep);
    return msg;
}

// Holds one reference on the party. The new one is taken before the old one is dropped, and a
// party whose ref() fails counts as none. m_ep is switched before deref(), which may destroy the
// old party, so it never points to a dead one.
void SIPMessage::setParty(SIPParty* ep)
{
    if (ep == m_ep)
        return;
    if (ep && !ep->ref())
        ep = nullptr;
    SIPParty* old = m_ep;
    m_ep = ep;
    if (old)
        old->deref();
}

void SIPMessage::setAutoAuth(const char* username, const char* password)
{
    m_authUser = username;
    m_authPass = password;
}

// Adds only what is absent, so headers set by the caller stay as they are. Without an engine
// nothing is done.
void SIPMessage::complete(SIPEngine* engine, const char* user, const char* domain, const char* dlgTag)
{
    if (!engine)
        return;
    // Comes first because the address, port and protocol name below are read from the party. An
    // answer uses the one it got from its request.
    if (!m_ep && !isAnswer())
        engine->buildParty(this);
    // The local address only when a header needs it: most answers do not.
    String addr;
    String hostport;
    // Fills addr and hostport together, and a set addr marks the work as done. Host "pbx" with
    // port 5060 gives "pbx:5060"; a port of 0 or less is left out. Without a party the result is
    // "localhost:5060".
    const auto local = [&] {
        if (!addr.null())
            return;
        addr = m_ep ? m_ep->getLocalAddr() : String("localhost");
        if (addr.null())
            addr = "localhost";
        hostport = addr;
        const int port = m_ep ? m_ep->getLocalPort() : 5060;
        if (port > 0)
            hostport << ":" << port;
    };
    String contactUser = null(user) ? String() : String(user) + "@";
    const auto addContact = [&] {
        local();
        String contact("<sip:");
        contact << contactUser << hostport << ">";
        addHeader("Contact", contact.c_str());
    };

    if (!isAnswer()) {
        // A request may need the address for its Via, From and Call-ID, so it is fetched up front.
        local();
        if (!getHeader("Via")) {
            String via("SIP/2.0/");
            via << (m_ep ? m_ep->getProtoName() : "UDP") << " " << hostport;
            MimeHeaderLine* v = new MimeHeaderLine("Via", via, ';');
            // An rport without a value asks the other side to fill in the port it saw the request
            // come from (RFC 3581).
            v->setParam("rport");
            v->setParam("branch", ("z9hG4bK" + SIPEngine::randomId()).c_str());
            // Via goes to the front of the list, while addHeader appends.
            header.insert(v);
        }
        const MimeHeaderLine* from = getHeader("From");
        if (!from) {
            String f("<sip:");
            f << contactUser << (null(domain) ? addr.c_str() : domain) << ">";
            addHeader("From", f.c_str());
            from = getHeader("From");
        }
        // The tag is set in place on the listed line. A random one is used when the caller gives
        // no dialog tag.
        if (!from->hasParam("tag"))
            const_cast<MimeHeaderLine*>(from)->setParam("tag", null(dlgTag) ? SIPEngine::randomId().c_str() : dlgTag);
        if (!getHeader("To"))
            addHeader("To", ("<" + uri + ">").c_str());
        if (!getHeader("Call-ID"))
            addHeader("Call-ID", (SIPEngine::randomId(12) + "@" + addr).c_str());
        if (!getHeader("CSeq")) {
            // The engine's counter advances only when the request has no CSeq yet.
            m_cseq = int(engine->getNextCSeq());
            addHeader("CSeq", (String(m_cseq) + " " + method).c_str());
        }
        if (!getHeader("Max-Forwards"))
            addHeader("Max-Forwards", String(engine->getMaxForwards()).c_str());
        // These requests need a Contact because the other side sends its later requests there.
        if ((method == "INVITE" || method == "SUBSCRIBE" || method == "REFER") && !getHeader("Contact"))
            addContact();
        if (method == "INVITE" && !getHeader("Allow") && !engine->getAllowed().null())
            addHeader("Allow", engine->getAllowed().c_str());
        if (!getHeader("User-Agent") && !engine->getUserAgent().null())
            addHeader("User-Agent", engine->getUserAgent().c_str());
    } else {
        const MimeHeaderLine* to = getHeader("To");
        // A 100 gets no tag, as it makes no dialog, and a tag already present is kept.
        if (to && code > 100 && !null(dlgTag) && !to->hasParam("tag"))
            const_cast<MimeHeaderLine*>(to)->setParam("tag", dlgTag);
        // Only answers from 101 to 299 to these methods set up a dialog and so need a Contact; a
        // 486 to an INVITE gets none.
        bool dialog = (method == "INVITE" || method == "SUBSCRIBE") && code > 100 && code < 300;
        if (dialog && !getHeader("Contact"))
            addContact();
        if (code >= 200 && code < 300 && (method == "INVITE" || method == "OPTIONS") && !getHeader("Allow") &&
            !engine->getAllowed().null())
            addHeader("Allow", engine->getAllowed().c_str());
        if (!getHeader("Server") && !engine->getUserAgent().null())
            addHeader("Server", engine->getUserAgent().c_str());
    }
    // Needed even when addHeader was called: the inserted Via and the tags set in place do not
    // report a change themselves.
    changed();
}

// Gives the first line of that name, or null. The line still belongs to the message, so the
// pointer lasts only until the header is removed.
const MimeHeaderLine* SIPMessage::getHeader(const char* name) const
{
    if (null(name))
        return nullptr;
    for (ObjList* l = header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (SipWire::sameName(view(h->name()), name))
            return h;
    }
    // The list of a parsed message holds no Content-Type, so it is answered from the body.
    if (body && SipWire::sameName(name, "Content-Type"))
        return &body->getType();
    return nullptr;
}

// Looks only in the list: unlike getHeader, it does not find the body's Content-Type.
const MimeHeaderLine* SIPMessage::getLastHeader(const char* name) const
{
    if (null(name))
        return nullptr;
    const MimeHeaderLine* found = nullptr;
    for (ObjList* l = header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (SipWire::sameName(view(h->name()), name))
            found = h;
    }
    return found;
}

int SIPMessage::countHeaders(const char* name) const
{
    int n = 0;
    for (ObjList* l = header.skipNull(); l; l = l->skipNext())
        if (SipWire::sameName(view(static_cast<MimeHeaderLine*>(l->get())->name()), c_safe(name)))
            n++;
    return n;
}

const NamedString* SIPMessage::getParam(const char* name, const char* param, bool last) const
{
    const MimeHeaderLine* h = last ? getLastHeader(name) : getHeader(name);
    return h ? h->getParam(param) : nullptr;
}

// An absent header and an empty one give the same empty text; use getHeader to tell them apart.
// The reference points into the line and lasts no longer than it.
const String& SIPMessage::getHeaderValue(const char* name, bool last) const
{
    const MimeHeaderLine* h = last ? getLastHeader(name) : getHeader(name);
    return h ? *static_cast<const String*>(h) : String::empty();
}

const String& SIPMessage::getParamValue(const char* name, const char* param, bool last) const
{
    const NamedString* p = getParam(name, param, last);
    return p ? *static_cast<const String*>(p) : String::empty();
}

// A null value gives a header with empty text; a null or empty name adds nothing.
void SIPMessage::addHeader(const char* name, const char* value)
{
    if (null(name))
        return;
    value = c_safe(value);
    const unsigned nameLen = unsigned(std::strlen(name));
    ObjList* node = nullptr;
    MimeHeaderLine* line = storeLine(node, SipWire::headerKind(std::string_view(name, nameLen)), name, nameLen, value,
                                     unsigned(std::strlen(value)), nullptr);
    linkHeader(line, false, *node);
}

// The list takes ownership of the line, and only its node comes from the store.
void SIPMessage::addHeader(MimeHeaderLine* line)
{
    if (line)
        linkHeader(line, true, *storeNode());
}

void SIPMessage::linkHeader(MimeHeaderLine* line, bool owned, ObjList& node)
{
    header.append(line, owned, node);
    // Keeps m_cseq in step with the header: in "7 INVITE" the space is at 1, so "7" is read as 7.
    // Text that is no number gives -1.
    if (SipWire::sameName(view(line->name()), "CSeq"))
        m_cseq = line->substr(0, line->find(' ')).toInteger(-1, 10);
    changed();
}

namespace {

// Nodes a block holds for lines made elsewhere.
constexpr unsigned NodeBlock = 4;

} // namespace

// The line belongs to the store, so it must be linked as not owned. The kind picks the class, and
// plain kinds get 0 instead of ';' as separator. The returned block replaces m_lineStore and keeps
// the older ones linked behind it.
MimeHeaderLine* SIPMessage::storeLine(ObjList*& node, unsigned kind, const char* name, unsigned nameLen,
                                      const char* value, unsigned len, const MimeHeaderLine::SharedText* text,
                                      unsigned expected)
{
    m_lineStore = LineStore::roomForItem(m_lineStore, expected);
    if (kind & SipWire::KindAuth)
        return m_lineStore->make<MimeAuthLine>(node, name, nameLen, value, len, text);
    return m_lineStore->make<MimeHeaderLine>(node, name, nameLen, value, len, (kind & SipWire::KindPlain) ? 0 : ';',
                                             text);
}

ObjList* SIPMessage::storeNode()
{
    // Only the newest block is considered, and a block for items never serves here, so switching
    // between made and given lines starts a new block.
    m_lineStore = LineStore::roomForNode(m_lineStore, NodeBlock);
    return m_lineStore->takeNode();
}

void SIPMessage::addCopy(const MimeHeaderLine& line, const char* newName)
{
    // The exact type matters: building a further derived line as one of these two would cut off
    // its own part. Such a line is cloned instead, and the list owns the clone.
    const bool plain = typeid(line) == typeid(MimeHeaderLine);
    if (!plain && typeid(line) != typeid(MimeAuthLine)) {
        addHeader(line.clone(newName));
        return;
    }
    m_lineStore = LineStore::roomForItem(m_lineStore);
    ObjList* node = nullptr;
    MimeHeaderLine* copy = plain
                               ? m_lineStore->make<MimeHeaderLine>(node, line, newName)
                               : m_lineStore->make<MimeAuthLine>(node, static_cast<const MimeAuthLine&>(line), newName);
    linkHeader(copy, false, *node);
}

// A removed line that was made in the store keeps its slot until the store is released.
void SIPMessage::clearHeaders(const char* name)
{
    ObjList* l = header.skipNull();
    while (l) {
        MimeHeaderLine* h = static_cast<MimeHeaderLine*>(l->get());
        if (SipWire::sameName(view(h->name()), c_safe(name))) {
            header.remove(h);
            // The node at l went with the line, so the walk starts again from the head.
            l = header.skipNull();
            continue;
        }
        l = l->skipNext();
    }
    changed();
}

// A null value only removes the header, while an empty one leaves it present with no text. The new
// line goes to the end of the list. The value must not point into a line being replaced, since
// those are cleared first.
void SIPMessage::setHeader(const char* name, const char* value)
{
    clearHeaders(name);
    if (value)
        addHeader(name, value);
}

// Copies only the first match and returns false when there is none.
bool SIPMessage::copyHeader(const SIPMessage* message, const char* name, const char* newName)
{
    const MimeHeaderLine* h = message ? message->getHeader(name) : nullptr;
    if (!h)
        return false;
    addCopy(*h, newName);
    return true;
}

// The source must be another message: a copy that keeps its name would land at the end of the list
// being walked and match again.
int SIPMessage::copyAllHeaders(const SIPMessage* message, const char* name, const char* newName)
{
    if (!message)
        return 0;
    int n = 0;
    for (ObjList* l = message->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (SipWire::sameName(view(h->name()), c_safe(name))) {
            addCopy(*h, newName);
            n++;
        }
    }
    return n;
}

// The outer loop follows the names, so the copies come in the order of the array, and several
// lines of one name, such as Via, keep their order. The array must end with null.
void SIPMessage::copyHeaders(const SIPMessage& from, const char* const* names)
{
    for (; *names; ++names) {
        for (ObjList* l = from.header.skipNull(); l; l = l->skipNext()) {
            const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
            if (SipWire::sameName(view(h->name()), *names))
                addCopy(*h);
        }
    }
}

// Gives Route lines made from Record-Route, in a list the caller must delete, or null when there
// are none.
ObjList* SIPMessage::getRoutes() const
{
    ObjList* list = nullptr;
    for (ObjList* l = header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (!SipWire::sameName(view(h->name()), "Record-Route"))
            continue;
        if (!list)
            list = new ObjList;
        MimeHeaderLine* route = h->clone("Route");
        // The caller's side uses the route set backwards. Lines A, B in an answer become B, A by
        // inserting at the front; in a request they stay A, B.
        if (isAnswer())
            list->insert(route);
        else
            list->append(route);
    }
    return list;
}

void SIPMessage::addRoutes(const ObjList* routes)
{
    if (!routes)
        return;
    for (ObjList* l = routes->skipNull(); l; l = l->skipNext())
        addCopy(*static_cast<const MimeHeaderLine*>(l->get()), "Route");
}

// Makes the credentials for the challenge in this answer without adding them to any message; the
// caller owns the line. Null means there is no challenge that can be met: none at all, not Digest,
// an algorithm other than MD5, or a qop without "auth".
MimeAuthLine* SIPMessage::buildAuth(const String& username, const String& password, const String& meth, const String& u,
                                    bool proxy) const
{
    const MimeHeaderLine* challenge = getHeader(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    if (!challenge || !(*challenge &= "Digest"))
        return nullptr;
    // A challenge without a realm or nonce is still answered, with empty text in its place.
    String realm = MimeHeaderLine::unquote(challenge->getParam("realm") ? *challenge->getParam("realm") : String());
    String nonce = MimeHeaderLine::unquote(challenge->getParam("nonce") ? *challenge->getParam("nonce") : String());
    // An absent algorithm means MD5.
    const NamedString* alg = challenge->getParam("algorithm");
    if (alg && !(MimeHeaderLine::unquote(*alg) &= "MD5"))
        return nullptr;
    const NamedString* opaque = challenge->getParam("opaque");
    bool qopAuth = false;
    if (const NamedString* qop = challenge->getParam("qop")) {
        std::vector<std::string_view> opts;
        String q = MimeHeaderLine::unquote(*qop);
        SipWire::splitList(view(q), opts);
        // "auth-int,auth" is accepted because one entry matches; "auth-int" alone is refused.
        for (std::string_view o : opts)
            qopAuth = qopAuth || SipWire::equalNoCase(o, "auth");
        if (!qopAuth)
            return nullptr;
    }
    NamedList qopList("");
    if (qopAuth) {
        // These values go into the hash and must match those written to the line below. The count
        // stays at 1 because each call draws a new cnonce.
        qopList.addParam("qop", "auth");
        qopList.addParam("nc", "00000001");
        qopList.addParam("cnonce", SIPEngine::randomId().c_str());
    }
    String response;
    SIPEngine::buildAuth(username, realm, password, nonce, meth, u, response, qopList);
    MimeAuthLine* line = new MimeAuthLine(proxy ? "Proxy-Authorization" : "Authorization", String("Digest"));
    line->setParam("username", MimeHeaderLine::quote(username, true).c_str());
    line->setParam("realm", MimeHeaderLine::quote(realm, true).c_str());
    line->setParam("nonce", MimeHeaderLine::quote(nonce, true).c_str());
    line->setParam("uri", MimeHeaderLine::quote(u, true).c_str());
    line->setParam("response", MimeHeaderLine::quote(response, true).c_str());
    line->setParam("algorithm", "MD5");
    // The opaque value goes back as received, with any quotes it had, so it is not quoted again.
    if (opaque)
        line->setParam("opaque", opaque->c_str());
    if (qopAuth) {
        line->setParam("qop", "auth");
        line->setParam("nc", "00000001");
        line->setParam("cnonce", MimeHeaderLine::quote(qopList["cnonce"], true).c_str());
    }
    return line;
}

// Takes ownership of the new body and deletes the old one; null leaves the message without a body.
// Setting the current body again does nothing, as it would otherwise be deleted and kept.
void SIPMessage::setBody(MimeBody* newbody)
{
    if (newbody == body)
        return;
    delete body;
    body = newbody;
    changed();
}

void SIPMessage::build() const
{
    // One buffer per thread keeps its capacity from message to message.
    thread_local String s;
    s.clear();
    if (isAnswer())
        s << version << " " << code << " " << reason << "\r\n";
    else
        s << method << " " << uri << " " << version << "\r\n";
    for (ObjList* l = header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        // These lines are written from the body below; taking them from the list too would send
        // them twice or with an old length.
        if (isContentHeader(h->name()))
            continue;
        h->buildLine(s);
        s << "\r\n";
    }
    unsigned blen = 0;
    if (body) {
        body->buildHeaders(s);
        blen = body->getBody().length();
    }
    // Written even without a body, as 0, so that a stream receiver knows where the message ends.
    s << "Content-Length: " << blen << "\r\n\r\n";
    // Taken before the body is added, so it covers the head with its closing blank line. A head of
    // 300 bytes and a body of 5 give 305 bytes of data and a head length of 300.
    m_headLength = s.length();
    // The body joins the head in the buffer, so the message is copied once.
    if (blen)
        s.append(reinterpret_cast<const char*>(body->getBody().data()), int(blen));
    m_data.assign(s.c_str(), s.length());
    m_built = true;
}

// Builds on the first call and then returns the same bytes while m_built holds. The reference
// shows new content after a rebuild.
const DataBlock& SIPMessage::getBuffer() const
{
    if (!m_built)
        build();
    return m_data;
}

const String& SIPMessage::getHeaders() const
{
    // Fetched first because build() sets m_headLength. The text is kept in m_string, which the
    // next call overwrites.
    const DataBlock& d = getBuffer();
    m_string.assign(reinterpret_cast<const char*>(d.data()), int(m_headLength));
    return m_string;
}

// ---- SIPDialog

SIPDialog::SIPDialog(const SIPMessage& message)
{
    operator=(message);
}

SIPDialog& SIPDialog::operator=(const SIPMessage& message)
{
    String::operator=(message.getHeaderValue("Call-ID"));
    // From names the side that sent the request. It is local for a request sent or an answer
    // received, and To is local for a request received or an answer sent.
    bool localFrom = message.isOutgoing() != message.isAnswer();
    const MimeHeaderLine* from = message.getHeader("From");
    const MimeHeaderLine* to = message.getHeader("To");
    const MimeHeaderLine* local = localFrom ? from : to;
    const MimeHeaderLine* remote = localFrom ? to : from;
    // An absent header or tag gives empty text, so nothing from an earlier dialog stays behind.
    localURI = local ? addrSpec(*local) : String();
    localTag = local && local->getParam("tag") ? String(*local->getParam("tag")) : String();
    remoteURI = remote ? addrSpec(*remote) : String();
    remoteTag = remote && remote->getParam("tag") ? String(*remote->getParam("tag")) : String();
    return *this;
}

// With only a Call-ID known, the URIs and tags are emptied so that they cannot belong to another
// call.
SIPDialog& SIPDialog::operator=(const String& callid)
{
    String::operator=(callid);
    localURI.clear();
    localTag.clear();
    remoteURI.clear();
    remoteTag.clear();
    return *this;
}

bool SIPDialog::operator==(const SIPDialog& other) const
{
    // The URIs do not count. Local is compared with local, so the same call seen from its two ends
    // is not equal, nor is a dialog without a remote tag equal to the one that later has it.
    return String::operator==(other) && localTag == other.localTag && remoteTag == other.remoteTag;
}

} // namespace TelEngine
