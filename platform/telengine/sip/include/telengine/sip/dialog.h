// What a user agent keeps of a dialog to build its own requests in it
// (RFC 3261 12.1, 12.2.1.1): the remote target exactly as the far end's
// Contact gave it, the route set from Record-Route and the local CSeq.
#pragma once

#include <telengine/sip/sip.h>

#include <vector>

namespace TelEngine {

class SIPDialogPath {
public:
    // Takes the route set and remote target from the message that set the
    // dialog up: a request received (Record-Route in order) or the answer to
    // one sent (Record-Route reversed). Without a Contact the target stays.
    void establish(const SIPMessage& msg);
    // A target refresh (a re-INVITE or its 2xx): a Contact replaces the
    // remote target; the route set stays as it was set up.
    void refreshTarget(const SIPMessage& msg);
    void setTarget(const String& uri) { m_target = uri; }
    const String& target() const { return m_target; }
    // Each route as a name-addr ("<sip:proxy;lr>"), the next hop first.
    const std::vector<String>& routes() const { return m_routes; }

    // A request of this dialog went out with cseq (a request repeated with
    // credentials takes a higher number than it started with).
    void sent(int cseq);
    // The CSeq of the next new request: above every one sent.
    int nextCSeq();

    // A new request of the dialog identified by id (Call-ID, local and
    // remote URI and tag): Request-URI and Route headers by loose routing
    // (the first route has lr) or strict routing, From, To, Call-ID and the
    // next CSeq. nextHop is the URI its transport must reach: the first
    // route with loose routing, else the Request-URI.
    SIPMessage* request(const char* method, const SIPDialog& id, String& nextHop);

private:
    String m_target;
    std::vector<String> m_routes;
    int m_cseq = 0;
};

} // namespace TelEngine
