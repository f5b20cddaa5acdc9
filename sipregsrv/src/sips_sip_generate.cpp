/*
 * Sends MESSAGE requests and, for a relay, passes the target's final answer back to the device
 * that asked. send_message() starts the outgoing transaction, and setWaiting() may then attach the
 * received one. Both carry the sender as user data, through which the endpoint's dispatchEvent()
 * calls processEvent() and then finished() to learn when to release it. User data changes only
 * under the driver's lock.
 */
#include "sipregsrv/sips_sip_generate.h"

#include "sipregsrv/sips_sip_driver.h"
#include "sips_log.h"

#include <telengine/Debug.h>

using namespace TelEngine;

#define GEN_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, __VA_ARGS__)

namespace sips {

// Returns null if there is no endpoint or address, or if the transaction did not start. Outside
// the endpoint thread the result may only be tested for null, as push_comm_info() does, since the
// sender may already be gone.
SipMessageSender* SipMessageSender::send_message(const char* fromUser, const char* toUser, const char* address,
                                                 const char* contentType, const char* body)
{
    SipServerDriver* drv = SipServerDriver::self();
    SipServerEndpoint* ep = drv ? drv->endpoint() : nullptr;
    if (!ep || TelEngine::null(address))
        return nullptr;
    GEN_LOG("Send Message To %s\n", address);
    String uri("sip:");
    if (!TelEngine::null(toUser))
        uri << toUser << "@";
    uri << address;
    SIPMessage* req = new SIPMessage("MESSAGE", uri);
    req->addHeader("To", "<" + uri + ">");
    req->complete(ep->engine(), fromUser);
    req->setBody(new MimeStringBody(contentType, body));
    SipMessageSender* sender = new SipMessageSender;
    const bool started = sender->start(req);
    req->deref();
    if (!started) {
        delete sender;
        return nullptr;
    }
    // From here on the endpoint thread owns the sender.
    return sender;
}

bool SipMessageSender::start(SIPMessage* request)
{
    SipServerDriver* drv = SipServerDriver::self();
    // The endpoint thread reads the user data under the same lock.
    Lock lock(drv);
    // The lock spans both steps: without it, the endpoint thread could see an event of the new
    // transaction before its owner is set.
    SIPTransaction* trans = drv->endpoint()->engine()->addMessage(request);
    if (!trans || !trans->ref())
        return false;
    m_trans = trans;
    // dispatchEvent() casts the untyped pointer back to SipTransactionOwner, so it must be stored
    // as exactly that base.
    m_trans->setUserData(static_cast<SipTransactionOwner*>(this));
    return true;
}

SipMessageSender::~SipMessageSender()
{
    dropTransactions();
}

void SipMessageSender::setWaiting(SIPTransaction* trans)
{
    Lock lock(SipServerDriver::self());
    if (m_waiting) {
        m_waiting->setUserData(nullptr);
        m_waiting->deref();
        m_waiting = nullptr;
    }
    if (trans && trans->ref()) {
        m_waiting = trans;
        m_waiting->setUserData(static_cast<SipTransactionOwner*>(this));
    }
}

void SipMessageSender::dropTransactions()
{
    // A relay whose target never answered still gets one final answer.
    if (m_waiting && m_code < 200)
        m_waiting->setResponse(408);
    // Clearing the user data under the lock keeps dispatchEvent() from finding a sender that is
    // being destroyed.
    Lock lock(SipServerDriver::self());
    for (SIPTransaction** t : {&m_trans, &m_waiting}) {
        if (*t) {
            (*t)->setUserData(nullptr);
            (*t)->deref();
            *t = nullptr;
        }
    }
}

void SipMessageSender::answerWaiting(const SIPMessage* answer)
{
    GEN_LOG("find m_tr2,send response first\n");
    SIPMessage* copy = new SIPMessage(m_waiting->initialMessage(), answer->code);
    if (answer->body) {
        const DataBlock& data = answer->body->getBody();
        copy->setBody(new MimeStringBody("text/xml", reinterpret_cast<const char*>(data.data()), int(data.length())));
    }
    m_waiting->setResponse(copy);
    copy->deref();
}

// Returns false throughout, because dispatchEvent() asks finished() only about events that were
// not consumed.
bool SipMessageSender::processEvent(SIPEvent* event)
{
    if (m_waiting && event->getTransaction() == m_waiting && event->getState() == SIPTransaction::Cleared) {
        setWaiting(nullptr);
        return false;
    }
    if (!m_trans || event->getTransaction() != m_trans)
        return false;
    if (event->getState() == SIPTransaction::Cleared) {
        dropTransactions();
        return false;
    }
    const SIPMessage* msg = event->getMessage();
    if (!msg || !msg->isAnswer() || event->isOutgoing() || msg->code < 200)
        return false;
    m_code = msg->code;
    // With nobody waiting, the final answer ends the work: dropping the transactions empties
    // m_trans, which finished() takes as done. A relay instead stays until its own transaction is
    // cleared.
    if (!m_waiting) {
        dropTransactions();
        Debug(SipServerDriver::self(), DebugMax, "SIPGenerate got answer %d [%p]", m_code, this);
        return false;
    }
    answerWaiting(msg);
    return false;
}

bool SipMessageSender::finished(const SIPEvent* event) const
{
    // The end of the received MESSAGE's transaction does not end the relay.
    const bool done = !m_trans || (event->getTransaction() == m_trans && event->getState() == SIPTransaction::Cleared);
    if (done)
        GEN_LOG("clear YateSIPGenerate by hand\n");
    return done;
}

// A result of 0 means that the request was started, not that it was delivered. Without a positive
// port the address carries none, and makeParty() falls back to 5060.
int push_comm_info(const char* from, const char* toUser, const char* toIp, int toPort, const char* body)
{
    String address(toIp);
    if (toPort > 0)
        address << ":" << toPort;
    return SipMessageSender::send_message(from, toUser, address, "text/plain", body) ? 0 : -1;
}

} // namespace sips
