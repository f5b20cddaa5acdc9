/*
 * Handles a request to move a call to a new destination. doRefer checks the request, prepares a
 * route message and a NOTIFY, answers 202 and hands both to a YateSIPRefer thread. The thread
 * routes and executes the new call on the peer's channel, then reports the outcome in the NOTIFY.
 * m_referring lets one transfer run at a time; the thread holds channel ids rather than pointers,
 * since either call may end while routing runs.
 */
#include "sipregsrv/sip_call_transfer.h"

#include "sipregsrv/ysipServerChan.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Regexp.h>

using namespace TelEngine;

namespace SIPS {

// Gives the status code to refuse with, or 0 to go on. A target with URI headers, such as
// sip:bob@host?Replaces=x, gives 501 because of the '?'.
int referRefusal(const SIPMessage& refer)
{
    const MimeHeaderLine* to = refer.getHeader("Refer-To");
    if (!to || to->null())
        return 400;
    String text;
    to->buildLine(text, false);
    return text.find('?') >= 0 ? 501 : 0;
}

// The REFER arrives inside the transferor's dialog, so its To header names the other party, who
// becomes the caller of the new call. The caller of this function owns the returned message.
Message* transferRoute(const SIPMessage& refer, const String& peerId, const String& billid, const String& user)
{
    Message* m = new Message("call.route");
    m->addParam("id", peerId.c_str());
    if (!billid.null())
        m->addParam("billid", billid.c_str());
    if (!user.null())
        m->addParam("username", user.c_str());
    if (const MimeHeaderLine* to = refer.getHeader("To")) {
        URI uri(*to);
        m->addParam("caller", uri.getUser().c_str());
        m->addParam("callername", uri.getDescription().c_str());
    }
    URI target(refer.getHeaderValue("Refer-To"));
    m->addParam("called", target.getUser().c_str());
    m->addParam("calledname", target.getDescription().c_str());
    if (const MimeHeaderLine* by = refer.getHeader("Referred-By")) {
        URI uri(*by);
        m->addParam("diverter", uri.getUser().c_str());
        m->addParam("divertername", uri.getDescription().c_str());
    }
    m->addParam("reason", "transfer");
    sips::sipHeadersToParams(*m, &refer);
    return m;
}

// A Contact of "Bob" <sip:bob@host:5060>;expires=60 yields sip:bob@host:5060. Without brackets the
// whole value is used, and without a Contact the dialog's remote URI.
String notifyTarget(const SIPMessage& refer, const String& remoteUri)
{
    const MimeHeaderLine* contact = refer.getHeader("Contact");
    if (!contact)
        return remoteUri;
    String value = *contact;
    static const Regexp s_bracketed("^[^<]*<\\([^>]*\\)>.*$");
    if (value.matches(s_bracketed))
        return value.matchString(1);
    return value;
}

void completeNotify(SIPMessage& notify, const SIPMessage& refer)
{
    notify.addHeader("Event", "refer");
    // The subscription is ended by this same NOTIFY, as it already carries the final result.
    notify.addHeader("Subscription-State", "terminated;reason=noresource");
    notify.addHeader("Contact", refer.uri.c_str());
}

// Takes over msg and the caller's reference to notify; the destructor releases both, even if the
// thread never ran.
YateSIPRefer::YateSIPRefer(const String& transferorID, const String& transferredID, Driver* transferredDrv,
                           Message* msg, SIPMessage* notify, SIPEngine* engine, Driver* sipDriver)
    : Thread("SIP Transfer"), m_transferorID(transferorID), m_transferredID(transferredID),
      m_transferredDrv(transferredDrv), m_msg(msg), m_sipNotify(notify), m_engine(engine), m_sipDriver(sipDriver)
{}

YateSIPRefer::~YateSIPRefer()
{
    cleanup();
    if (m_sipNotify)
        m_sipNotify->deref();
}

bool YateSIPRefer::route()
{
    bool routed = Engine::dispatch(*m_msg);
    {
        // Routing ran without this lock, so the channel may have gone meanwhile and must be looked
        // up again by id.
        Lock lock(m_transferredDrv);
        Channel* chan = m_transferredDrv->find(m_transferredID);
        if (!chan || !chan->alive())
            return false;
        m_msg->userData(chan);
    }
    if (!routed)
        return false;
    const String& target = m_msg->retValue();
    if (target.null() || target == "-" || target == "error") {
        m_msg->setParam("reason", "unknown");
        return false;
    }
    // A missing antiloop counts as 1 and passes; 0 or less stops the call.
    if (m_msg->getIntValue("antiloop", 1) < 1) {
        m_msg->setParam("reason", "Call is looping");
        return false;
    }
    *m_msg = "call.execute";
    // The same message is sent again as call.execute, so parameters set during routing are kept.
    // The error and return value of the routing step are cleared so they can't be taken for
    // results of the execution.
    m_msg->setParam("callto", target.c_str());
    m_msg->clearParam("error");
    m_msg->retValue().clear();
    return Engine::dispatch(*m_msg);
}

void YateSIPRefer::run()
{
    // A missing driver or message skips route() and is reported as declined.
    bool ok = m_transferredDrv && m_msg && route();
    const char* frag = ok ? "SIP/2.0 200 OK\r\n" : "SIP/2.0 603 Declined\r\n";
    m_sipNotify->setBody(new MimeStringBody("message/sipfrag;version=2.0", frag));
    m_engine->addMessage(m_sipNotify);
    Lock lock(m_sipDriver);
    Channel* chan = m_sipDriver->find(m_transferorID);
    if (YateSIPConnection* conn =
            chan ? static_cast<YateSIPConnection*>(chan->getObject("YateSIPConnection")) : nullptr)
        conn->referDone();
}

void YateSIPRefer::cleanup()
{
    // Clearing the pointer lets cleanup run again from the destructor without a double delete.
    delete m_msg;
    m_msg = nullptr;
}

void YateSIPConnection::doRefer(SIPTransaction* t)
{
    if (m_authBye && !checkUser(t))
        return;
    // 491 tells the sender that another request is pending. The early exits after the flag is set
    // must clear it, or later transfers would be refused.
    if (m_referring) {
        t->setResponse(491);
        return;
    }
    m_referring = true;
    const SIPMessage& refer = *t->initialMessage();
    if (int code = referRefusal(refer)) {
        t->setResponse(code);
        m_referring = false;
        return;
    }
    RefPointer<CallEndpoint> peer;
    {
        Lock lock(CallEndpoint::commonMutex());
        // The reference taken under the common mutex keeps the peer alive after the lock is
        // released.
        peer = getPeer();
    }
    Channel* peerChan = peer ? static_cast<Channel*>(peer->getObject("Channel")) : nullptr;
    Driver* peerDrv = peerChan ? peerChan->driver() : nullptr;
    SIPMessage* notify = peerDrv ? createDlgMsg("NOTIFY", notifyTarget(refer, m_dialog.remoteURI).c_str()) : nullptr;
    if (!notify) {
        t->setResponse(503);
        m_referring = false;
        return;
    }
    Message* route = transferRoute(refer, peerChan->id(), billid(), m_user);
    // The new destination is offered the transferred party's media as it is.
    if (const YateSIPConnection* sipPeer =
            static_cast<const YateSIPConnection*>(peerChan->getObject("YateSIPConnection")))
        sipPeer->offerMedia(*route);
    notify->complete(m_sip.sipEngine());
    completeNotify(*notify, refer);
    t->setResponse(202);
    YateSIPRefer* thread =
        new YateSIPRefer(id(), peerChan->id(), peerDrv, route, notify, m_sip.sipEngine(), m_sip.sipDriver());
    // Without a running thread nobody else would free the object or clear the flag, so both happen
    // here.
    if (!thread->startup()) {
        delete thread;
        m_referring = false;
    }
}

} // namespace SIPS
