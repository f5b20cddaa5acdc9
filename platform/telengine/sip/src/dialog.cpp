/*
 * Keeps the routing state of a SIP dialog and builds requests inside it. The message that sets up
 * the dialog supplies the route set and the target, and later messages can move the target alone.
 * New requests read both as they stand, so establish() has to come before request(). Sent and
 * newly built requests share one CSeq counter.
 */
#include <telengine/sip/dialog.h>

namespace TelEngine {

namespace {

// The URI inside a name-addr, or the text itself.
String uriIn(const String& nameAddr)
{
    int lt = nameAddr.find('<');
    // Without a '<' both positions are -1, so the test below fails and the whole text is used,
    // trimmed.
    int gt = lt >= 0 ? nameAddr.find('>', unsigned(lt)) : -1;
    if (gt > lt)
        return nameAddr.substr(lt + 1, gt - lt - 1);
    String s(nameAddr);
    return s.trimBlanks();
}

// The Contact's URI with all its parameters (a GRUU is only whole with them).
bool contactOf(const SIPMessage& msg, String& uri)
{
    const MimeHeaderLine* contact = msg.getHeader("Contact");
    if (!contact || contact->null() || *contact == "*")
        return false;
    String value;
    contact->buildLine(value, false);
    uri = uriIn(value);
    return !uri.null();
}

// The entries of one Record-Route line: several may share it, comma-separated.
void appendEntries(const MimeHeaderLine& line, std::vector<String>& out)
{
    String value;
    line.buildLine(value, false);
    const char* text = value.c_str();
    int start = 0;
    for (;;) {
        int comma = MimeHeaderLine::findSep(text, ',', start);
        // For "<sip:a;lr>, <sip:b;lr>" the comma is at 10: the first entry is characters 0 to 9,
        // the next starts at 11 and loses its blank.
        String entry = value.substr(start, comma < 0 ? -1 : comma - start);
        entry.trimBlanks();
        if (!entry.null())
            out.push_back(entry);
        if (comma < 0)
            break;
        start = comma + 1;
    }
}

bool looseRouter(const String& route)
{
    URI uri(uriIn(route));
    String params = uri.getExtra();
    // The added ";" lets a closing ";lr" match ";lr;", while ";lrx" still matches neither pattern.
    params << ";";
    params.toLower();
    return params.find(";lr;") >= 0 || params.find(";lr=") >= 0;
}

} // namespace

void SIPDialogPath::establish(const SIPMessage& msg)
{
    m_routes.clear();
    for (ObjList* l = msg.header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (h->name() &= "Record-Route")
            appendEntries(*h, m_routes);
    }
    // A UAC reads its answer's Record-Route from the far end back towards itself.
    if (msg.isAnswer())
        m_routes = std::vector<String>(m_routes.rbegin(), m_routes.rend());
    refreshTarget(msg);
}

// Without a usable Contact the old target stays; the route set is never touched here.
void SIPDialogPath::refreshTarget(const SIPMessage& msg)
{
    String uri;
    if (contactOf(msg, uri))
        m_target = uri;
}

void SIPDialogPath::sent(int cseq)
{
    // A lower number must not pull the counter back: at 5, sent(3) changes nothing, while sent(9)
    // makes the next request 10.
    if (cseq > m_cseq)
        m_cseq = cseq;
}

int SIPDialogPath::nextCSeq()
{
    return ++m_cseq;
}

// The caller owns the returned message, and each call uses up a CSeq number.
SIPMessage* SIPDialogPath::request(const char* method, const SIPDialog& id, String& nextHop)
{
    // With routes A, B and target T, a strict A gives request URI A and Route B, T; a loose A
    // gives request URI T and Route A, B. The next hop is A both times.
    const bool strict = !m_routes.empty() && !looseRouter(m_routes.front());
    SIPMessage* req = new SIPMessage(method, strict ? uriIn(m_routes.front()) : m_target);
    for (size_t i = strict ? 1 : 0; i < m_routes.size(); ++i)
        req->addHeader("Route", m_routes[i]);
    if (strict)
        req->addHeader("Route", "<" + m_target + ">");
    nextHop = m_routes.empty() || strict ? req->uri : uriIn(m_routes.front());

    String from("<");
    from << id.localURI << ">";
    if (!id.localTag.null())
        from << ";tag=" << id.localTag;
    String to("<");
    to << id.remoteURI << ">";
    if (!id.remoteTag.null())
        to << ";tag=" << id.remoteTag;
    req->addHeader("From", from);
    req->addHeader("To", to);
    req->addHeader("Call-ID", id);
    req->addHeader("CSeq", String(nextCSeq()) + " " + method);
    return req;
}

} // namespace TelEngine
