/*
 * Finds or creates the call that a SIP request or an engine message is for. An INVITE without a To
 * tag starts a new call, once a line matches or the digest check passes; one with a tag goes to
 * its dialog's call as a re-INVITE. BYE, INFO, REFER and CANCEL are handed to the matching call,
 * and execute() builds a call in the other direction. The look-ups return a referenced call, so
 * each user ends with deref().
 */
#include "sipregsrv/sip_call_dispatch.h"

#include "sipregsrv/sip_line.h"
#include "sipregsrv/ysipServerChan.h"

#include <telengine/Debug.h>

#include <functional>

using namespace TelEngine;

namespace SIPS {

namespace {

// The first call with that Call-ID that match accepts, referenced; null when none.
YateSIPConnection* findCall(SipCallHost& host, const String& callid,
                            const std::function<bool(const YateSIPConnection&)>& match)
{
    Driver* drv = host.sipDriver();
    // The driver stays locked until ref() has succeeded, so the call found cannot vanish in
    // between. A call that refuses the reference is already going away and counts as not found.
    Lock lock(drv);
    Channel* chan = drv->findByKey(callid, [&match](Channel* c) {
        const auto* conn = static_cast<const YateSIPConnection*>(c->getObject("YateSIPConnection"));
        return conn && match(*conn);
    });
    auto* conn = chan ? static_cast<YateSIPConnection*>(chan->getObject("YateSIPConnection")) : nullptr;
    return conn && conn->ref() ? conn : nullptr;
}

bool hasToTag(const SIPMessage* msg)
{
    return msg->getParam("To", "tag") != nullptr;
}

} // namespace

// Tells whether a SIP target is this process's own socket. The ports must match in any case; a
// socket bound to one address then needs the same address text.
bool reachesSocket(const String& host, int port, const String& boundAddr, int boundPort)
{
    if (port != boundPort || host.null())
        return false;
    if (!boundAddr.null() && boundAddr != "0.0.0.0")
        return host == boundAddr;
    // Bound to every address: any address of this machine reaches it, and
    // only those can be bound to.
    SocketAddr addr(AF_INET);
    if (!addr.host(host))
        return false;
    // Port 0 lets the system pick a free port: the real one is already taken by the SIP socket,
    // and the probe asks about the address alone.
    addr.port(0);
    Socket probe(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return probe.valid() && probe.bind(addr);
}

YateSIPConnection* SipCalls::findByDialog(SipCallHost& host, const SIPDialog& dialog)
{
    // Before the first answer of an incoming call goes out, the call's dialog
    // has no local tag yet: the far end's tag alone tells it then.
    return findCall(host, dialog, [&dialog](const YateSIPConnection& c) {
        const SIPDialog& d = c.dialog();
        return d == dialog || (d.localTag.null() && d.String::operator==(dialog) && d.remoteTag == dialog.remoteTag);
    });
}

// Matches by Call-ID and the caller's From tag, not the whole dialog, and only incoming calls, as
// those are the ones a far end can cancel.
YateSIPConnection* SipCalls::findCancelled(SipCallHost& host, const SIPMessage* cancel)
{
    String callid = cancel->getHeaderValue("Call-ID");
    const NamedString* fromTag = cancel->getParam("From", "tag");
    String tag = fromTag ? String(*fromTag) : String();
    return findCall(host, callid,
                    [&](const YateSIPConnection& c) { return c.isIncoming() && c.dialog().remoteTag == tag; });
}

void SipCalls::invite(SipCallHost& host, SIPEvent* ev, SIPTransaction* tr)
{
    const SIPMessage* msg = tr->initialMessage();
    if (!hasToTag(msg)) {
        incomingInvite(host, ev, tr);
        return;
    }
    YateSIPConnection* conn = findByDialog(host, SIPDialog(*msg));
    if (!conn) {
        tr->setResponse(481);
        return;
    }
    conn->doReInvite(tr);
    conn->deref();
}

void SipCalls::incomingInvite(SipCallHost& host, SIPEvent* ev, SIPTransaction* tr)
{
    const SIPMessage* invite = tr->initialMessage();
    const SIPParty* party = invite->getParty();
    SipLineMatch line;
    const bool onLine = party && SipLines::matchParty(party->getPartyAddr(), party->getPartyPort(),
                                                      URI(invite->getHeaderValue("From")).getUser(), line);
    String user;
    int age = -1;
    if (!onLine) {
        // A call is placed in the caller's name only with the caller's own
        // credentials, whatever its From says.
        age = tr->authUser(user);
        // Ages 0 to 9 seconds pass. Age -1, no valid credentials, and age 12, a nonce too old,
        // both lead to a new challenge; the third argument tells them apart.
        if (age < 0 || age >= 10) {
            tr->requestAuth(host.callSettings().realm, "", age >= 10, false, true);
            return;
        }
    }
    // The new call starts with a reference that belongs to this function and is dropped at the
    // end, whether routing started or not. If it did not, callRejected() comes before
    // disconnect().
    YateSIPConnection* conn = new YateSIPConnection(host, ev, tr, onLine ? &line : nullptr, user, age);
    Message* route = conn->takeRoute();
    if (!route || !conn->startRouter(route)) {
        conn->callRejected("noconn", "Could not route the call");
        conn->disconnect("noconn");
    }
    conn->deref();
}

bool SipCalls::inDialog(SipCallHost& host, SIPTransaction* tr)
{
    const SIPMessage* msg = tr->initialMessage();
    const String& method = msg->method;
    bool cancel = method == "CANCEL";
    if (!cancel && method != "BYE" && method != "INFO" && method != "REFER")
        return false;
    YateSIPConnection* conn = cancel ? findCancelled(host, msg) : findByDialog(host, SIPDialog(*msg));
    // The transaction is left unanswered here, for the caller to deal with.
    if (!conn)
        return false;
    if (cancel)
        conn->doCancel(tr);
    else if (method == "BYE")
        conn->doBye(tr);
    else if (method == "INFO")
        conn->doInfo(tr);
    else
        conn->doRefer(tr);
    conn->deref();
    return true;
}

bool SipCalls::execute(SipCallHost& host, Message& msg, const String& dest)
{
    Channel* from = static_cast<Channel*>(msg.userObject("Channel"));
    if (!from) {
        Debug(DebugWarn, "SIP call found but no data channel!");
        return false;
    }
    // An unusable line is refused before a call object exists, so there is nothing to undo.
    const String& line = msg["line"];
    if (!line.null() && !SipLines::isValid(line)) {
        msg.setParam("error", "offline");
        return false;
    }
    YateSIPConnection* conn = new YateSIPConnection(host, msg, dest, msg.getValue("id"));
    // The order matters: the call is connected to the caller, the message gets the new call's id,
    // and only then does the INVITE go out, because answers to it concern the connected peer. A
    // failure at any step falls through to the disconnect and deref below.
    if (conn->hasInvite() && conn->connect(from, msg.getValue("reason"))) {
        conn->callConnect(msg);
        msg.setParam("peerid", conn->id().c_str());
        msg.setParam("targetid", conn->id().c_str());
        if (conn->sendInvite()) {
            conn->deref();
            return true;
        }
    }
    conn->disconnect("noconn");
    conn->deref();
    return false;
}

} // namespace SIPS
