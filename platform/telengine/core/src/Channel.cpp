/*
 * Carries a call leg from its listing in a driver, through routing, to its drop. initChan() lists
 * the channel and takes a reference, which dropChan() gives back after a final disconnect.
 * startRouter() hands a message to a Router job, which dispatches it as given, then as call.route
 * and call.execute, and ends in callAccept() or in callRejected() followed by a disconnect. Text
 * fields that several threads use are read and written under m_mutex.
 */
#include <telengine/Channel.h>
#include <telengine/Driver.h>
#include <telengine/Engine.h>
#include "Routers.h"

namespace TelEngine {

namespace {
// Routes one call on a router thread, holding a reference to the channel.
class Router : public RouteJob {
public:
    // Takes over the message and the channel reference that startRouter() obtained. The job counts
    // as active from its creation, not from the start of run().
    Router(Channel* chan, Message* msg) : m_chan(chan), m_msg(msg) { ++Routers::s_active; }
    ~Router() override
    {
        // The message has the channel as its user data, so it is deleted while the reference is
        // still held.
        delete m_msg;
        m_chan->deref();
        --Routers::s_active;
    }
    void run() override { route(); }

private:
    void route();
    void reject(const char* error, const char* reason);
    Channel* m_chan;
    Message* m_msg;
};

void Router::reject(const char* error, const char* reason)
{
    // An error or reason left in the message by a handler wins over the defaults. The channel is
    // disconnected with the error, not with the longer reason text.
    const char* e = m_msg->getValue("error", error);
    const char* r = m_msg->getValue("reason", reason);
    m_chan->callRejected(e, r, m_msg);
    m_chan->disconnect(e);
}

void Router::route()
{
    // One message serves all the steps: its name and return value are replaced, but parameters set
    // by earlier handlers stay for later ones.
    Message& m = *m_msg;
    m.userData(m_chan);
    bool handled = Engine::dispatch(m);
    // A refusal here or in callRouted() ends the call without callRejected(), so the status does
    // not become "rejected".
    if (!m_chan->callPrerouted(m, handled)) {
        m_chan->disconnect(m.getValue("reason", "dropped"));
        return;
    }
    m = "call.route";
    // Without this, a value returned by the first dispatch could be taken for a route.
    m.retValue().clear();
    handled = Engine::dispatch(m);
    const String& route = m.retValue();
    if (!handled || route.null() || route == "-" || route == "error") {
        reject("noroute", "No route to call target");
        return;
    }
    if (!m_chan->callRouted(m)) {
        m_chan->disconnect(m.getValue("reason", "redirected"));
        return;
    }
    m = "call.execute";
    // route refers to the return value itself, so callto must be set before that value is cleared.
    m.setParam("callto", route);
    m.retValue().clear();
    // An error left over from routing would otherwise replace "noconn" if the execute step fails.
    m.clearParam("error");
    m.userData(m_chan);
    if (Engine::dispatch(m))
        m_chan->callAccept(m);
    else
        reject("noconn", "Could not connect to target");
}
} // namespace

Channel::Channel(Driver* driver, const char* id, bool outgoing)
    : CallEndpoint(id), m_driver(driver), m_outgoing(outgoing), m_mutex(false, "Channel")
{
    if (m_driver) {
        debugChain(m_driver);
        // An empty id is built from the driver's prefix, or from its name and a slash: driver
        // "sip" with no prefix and 7 from nextid() gives "sip/7".
        if (this->id().null()) {
            String newid(m_driver->prefix().null() ? m_driver->name() + "/" : m_driver->prefix());
            newid << m_driver->nextid();
            setId(newid);
        }
    }
    m_status = outgoing ? "outgoing" : "incoming";
}

void Channel::initChan()
{
    // The exchange makes repeated calls harmless: the channel is listed once, with one reference.
    if (!m_driver || m_listed.exchange(true))
        return;
    ref();
    m_driver->appendChan(this);
}

Channel::~Channel()
{
    // dropChan() clears m_listed first, so this removal applies only to a channel that never went
    // through it.
    if (m_listed && m_driver)
        m_driver->removeChan(this);
}

String Channel::locked(const String& field) const
{
    // The result is copied before the lock is released, so the caller never reads a string that
    // another thread is changing.
    Lock lock(m_mutex);
    return field;
}

void Channel::assign(String& field, const char* value)
{
    Lock lock(m_mutex);
    field = value;
}

void Channel::complete(Message& msg, bool minimal) const
{
    msg.setParam("id", id());
    if (m_driver)
        msg.setParam("module", m_driver->name());
    if (minimal)
        return;
    Lock lock(m_mutex);
    msg.setParam("status", m_status);
    if (!m_address.null())
        msg.setParam("address", m_address);
    if (!m_targetid.null())
        msg.setParam("targetid", m_targetid);
    if (!m_billid.null())
        msg.setParam("billid", m_billid);
    // Released first because getPeerId() takes the common endpoint mutex; the two are never held
    // together here.
    lock.drop();
    String peer = getPeerId();
    if (!peer.null())
        msg.setParam("peerid", peer);
}

Message* Channel::message(const char* name, bool minimal, bool data)
{
    Message* msg = new Message(name);
    complete(*msg, minimal);
    if (data)
        msg->userData(this);
    return msg;
}

Message* Channel::message(const char* name, const NamedList* original, const char* params, bool minimal, bool data)
{
    Message* msg = message(name, minimal, data);
    if (original) {
        // The names to copy come from params or, when that is null, from the original's own
        // "copyparams". With neither, nothing is copied.
        String list(params ? params : original->getValue("copyparams"));
        if (!list.null())
            msg->copyParams(*original, list);
    }
    return msg;
}

// Takes ownership of msg, even on failure. True means only that routing has begun; its outcome
// arrives through the call methods.
bool Channel::startRouter(Message* msg)
{
    if (!msg)
        return false;
    if (!ref()) {
        delete msg;
        return false;
    }
    if (Routers::start(new Router(this, msg)))
        return true;
    Debug(this, DebugWarn, "Could not start the router of '%s'", id().c_str());
    return false;
}

void Channel::setMaxcall(const Message& msg)
{
    // The timeout is in milliseconds: 30000 becomes 30000000 microseconds. A missing, zero or
    // negative one removes the limit.
    int ms = msg.getIntValue("timeout", 0);
    setMaxcall(ms > 0 ? (uint64_t)ms * 1000 : 0);
}

void Channel::setMaxcall(uint64_t usecFromNow)
{
    // Stored as an absolute time, with 0 meaning no limit.
    m_maxcall = usecFromNow ? Time::now() + usecFromNow : 0;
}

bool Channel::dtmfInband(const char* tone)
{
    if (TelEngine::null(tone))
        return false;
    Message m("chan.attach");
    complete(m, true);
    m.userData(this);
    String src("tone/dtmfstr/");
    src << tone;
    m.setParam("override", src);
    m.setParam("single", "yes");
    return Engine::dispatch(m);
}

bool Channel::dtmfEnqueue(Message* msg)
{
    if (!msg)
        return false;
    String peer = getPeerId();
    // A target already in the message is kept; the current peer is only the default.
    if (!peer.null() && !msg->hasParam("targetid"))
        msg->setParam("targetid", peer);
    return Engine::enqueue(msg);
}

void Channel::filterDebug(const String& item)
{
    debugEnabled(!m_driver || m_driver->filterDebug(item));
}

void Channel::dropChan()
{
    // Only one caller can turn the flag from true to false, so the list's reference is given back
    // once even if several threads drop the channel. An unlisted channel is left alone.
    bool expected = true;
    if (!m_listed.compare_exchange_strong(expected, false))
        return;
    if (m_driver)
        m_driver->removeChan(this);
    // Comes last, as it may release the final reference to this object.
    deref();
}

bool Channel::msgProgress(Message& msg)
{
    status("progressing");
    // The first billing id stays: later messages fill it in only while it is empty.
    if (billid().null())
        billid(msg.getValue("billid"));
    return true;
}

bool Channel::msgRinging(Message& msg)
{
    status("ringing");
    if (billid().null())
        billid(msg.getValue("billid"));
    return true;
}

bool Channel::msgAnswered(Message& msg)
{
    m_answered = true;
    // An answered call must no longer be dropped as "noanswer" by checkTimers().
    m_maxcall = 0;
    status("answered");
    if (billid().null())
        billid(msg.getValue("billid"));
    return true;
}

bool Channel::msgDrop(Message& msg, const char* reason)
{
    m_maxcall = 0;
    status("dropped");
    disconnect(reason);
    return true;
}

bool Channel::callPrerouted(Message& msg, bool handled)
{
    status("prerouted");
    return true;
}

bool Channel::callRouted(Message& msg)
{
    status("routed");
    if (billid().null())
        billid(msg.getValue("billid"));
    return true;
}

void Channel::callAccept(Message& msg)
{
    // Set before the status: a channel seen accepted has its target.
    const char* target = msg.getValue("targetid", msg.getValue("peerid"));
    if (target)
        targetid(target);
    // A message without a timeout leaves the current limit running.
    if (msg.hasParam("timeout"))
        setMaxcall(msg);
    // The callee may have rung or answered before call.execute returned.
    Lock lock(m_mutex);
    // Test and change share one hold of the lock, so a state set meanwhile by another thread is
    // not moved back to "accepted".
    if (m_status != "ringing" && m_status != "progressing" && m_status != "answered")
        m_status = "accepted";
}

// Only logs and sets the status; ending the call is left to the caller, which disconnects
// afterwards.
void Channel::callRejected(const char* error, const char* reason, const Message* msg)
{
    Debug(this, DebugMild, "Call rejected error='%s' reason='%s' [%p]", c_safe(error), c_safe(reason), this);
    status("rejected");
}

void Channel::checkTimers(Message& msg, const Time& tmr)
{
    uint64_t limit = m_maxcall;
    if (limit && tmr.usec() >= limit) {
        // Cleared before the drop, so the next timer check does not drop the channel again.
        m_maxcall = 0;
        msgDrop(msg, "noanswer");
    }
}

void Channel::statusParams(String& str)
{
    // An empty str becomes, for example, "id=sip/7,status=ringing"; address and peerid follow only
    // when they are known.
    str.append("id=", ",");
    str << id() << ",status=" << status();
    String addr = address();
    if (!addr.null())
        str << ",address=" << addr;
    String peer = getPeerId();
    if (!peer.null())
        str << ",peerid=" << peer;
}

void Channel::disconnected(bool final, const char* reason)
{
    // A disconnect that is not final, as when connect() changes peers, keeps the channel listed.
    if (final)
        dropChan();
}

void* Channel::getObject(const String& name) const
{
    if (name == "Channel")
        return const_cast<Channel*>(this);
    return CallEndpoint::getObject(name);
}

} // namespace TelEngine
