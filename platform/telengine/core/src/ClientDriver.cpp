/*
 * Connects the client user's side of calls to the engine. Route messages that reach this driver
 * are answered with its own prefix, so the Execute that follows comes back to msgExecute(), which
 * creates a ClientChannel and connects it to the caller's endpoint. The active channel id is
 * shared state under the driver's lock, and findChan() falls back on it.
 */
#include <telengine/ClientDriver.h>
#include <telengine/Engine.h>

namespace TelEngine {

std::atomic<ClientDriver*> ClientDriver::s_driver{nullptr};
String ClientDriver::s_device("alsa/default");

ClientDriver::ClientDriver() : Driver("client", "misc")
{
    s_driver = this;
}

ClientDriver::~ClientDriver()
{
    ClientDriver* self = this;
    // The slot is emptied only if it still points to this object; a driver that has taken it since
    // keeps it.
    s_driver.compare_exchange_strong(self, nullptr);
    uninstallRelays();
}

void ClientDriver::setup(const char* prefix, bool minimal)
{
    Driver::setup(prefix, minimal);
    // After every real router: calls nobody else routes come to the client.
    installRelay(Route, 200);
}

bool ClientDriver::msgExecute(Message& msg, String& dest)
{
    CallEndpoint* peer = static_cast<CallEndpoint*>(msg.userObject("CallEndpoint"));
    if (!peer)
        return false;
    ClientChannel* chan = new ClientChannel(msg, peer->id());
    bool ok = chan->connect(peer, msg.getValue("reason"));
    if (ok) {
        msg.setParam("peerid", chan->id());
        msg.setParam("targetid", chan->id());
        // This reference belongs to the client, which releases it when done.
        chan->ref();
        chan->update(ClientChannel::Startup);
        if (Engine::s_isSendRing)
            Engine::enqueue(chan->message("call.ringing"));
    }
    chan->deref();
    return ok;
}

bool ClientDriver::received(Message& msg, int id)
{
    if (id == Route) {
        if (msg["module"] == name() || msg["called"].null())
            return false;
        // With prefix "client/", called "123" routes to "client/123".
        msg.retValue() = prefix() + msg["called"];
        return true;
    }
    return Driver::received(msg, id);
}

String ClientDriver::activeId() const
{
    Lock lock(const_cast<ClientDriver*>(this));
    return m_activeId;
}

void ClientDriver::setActive(const String& id)
{
    Lock lock(this);
    m_activeId = id;
}

ClientChannel* ClientDriver::findChan(const String& id)
{
    Lock lock(this);
    Channel* c = find(id.null() ? m_activeId : id);
    // The reference is taken under the lock, before the channel can go away; the caller must
    // deref() what it gets.
    if (!c || !c->ref())
        return nullptr;
    ClientChannel* cc = static_cast<ClientChannel*>(c->getObject("ClientChannel"));
    if (!cc)
        c->deref();
    return cc;
}

} // namespace TelEngine
