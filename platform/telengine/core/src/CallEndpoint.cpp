/*
 * Links two call endpoints as peers and joins their data endpoints of the same name. A link is a
 * pointer on each side plus a reference each side holds on the other: connect() takes both
 * references and disconnect() gives both back. Peer pointers and data lists change under
 * commonMutex(), while notifications and reference drops wait until it is released. Methods here
 * call getEndpoint() with that mutex already held, so it must allow the same thread to lock it
 * again.
 */
#include <telengine/CallEndpoint.h>

namespace TelEngine {

CallEndpoint::~CallEndpoint()
{
    clearEndpoint();
}

void CallEndpoint::destroyed()
{
    disconnect(true, nullptr, false);
    clearEndpoint();
    RefObject::destroyed();
}

String CallEndpoint::getPeerId() const
{
    String id;
    getPeerId(id);
    return id;
}

// The id is copied under the lock, because the peer may be unlinked and released as soon as the
// lock is free.
bool CallEndpoint::getPeerId(String& id) const
{
    Lock lock(commonMutex());
    if (!m_peer) {
        id.clear();
        return false;
    }
    id = m_peer->id();
    return true;
}

bool CallEndpoint::connect(CallEndpoint* peer, const char* reason, bool notify)
{
    if (!peer || peer == this)
        return false;
    {
        // Being linked to this peer already counts as success: no reference is added and nobody is
        // notified.
        Lock lock(commonMutex());
        if (m_peer == peer)
            return true;
    }
    // Both references are taken before any old link is cut, so a failure leaves the existing calls
    // as they were.
    if (!ref())
        return false;
    if (!peer->ref()) {
        deref();
        return false;
    }
    // If A-B and C-D are linked and A connects to C with notify set, B and D get
    // disconnected(true) but A and C get disconnected(false), as they go on to a new peer.
    disconnect(false, reason, notify);
    peer->disconnect(false, reason, notify);
    {
        Lock lock(commonMutex());
        // Each side keeps the reference taken above on the other.
        m_peer = peer;
        peer->m_peer = this;
        for (ObjList* l = m_data.skipNull(); l; l = l->skipNext()) {
            DataEndpoint* mine = static_cast<DataEndpoint*>(l->get());
            DataEndpoint* theirs = peer->getEndpoint(mine->name());
            if (theirs)
                mine->connect(theirs);
        }
    }
    if (notify) {
        connected(reason);
        peer->connected(reason);
    }
    return true;
}

bool CallEndpoint::disconnect(const char* reason, bool notify)
{
    return disconnect(true, reason, notify);
}

// The final flag is for this side only; the peer is told true in either case.
bool CallEndpoint::disconnect(bool final, const char* reason, bool notify)
{
    CallEndpoint* peer;
    {
        Lock lock(commonMutex());
        peer = m_peer;
        if (peer) {
            for (ObjList* l = m_data.skipNull(); l; l = l->skipNext())
                static_cast<DataEndpoint*>(l->get())->disconnect();
            // Both pointers are cleared in one locked step, so a second disconnect() from either
            // side finds no peer and the references are dropped once.
            m_peer = nullptr;
            if (peer->m_peer == this)
                peer->m_peer = nullptr;
        }
    }
    // A final disconnect is reported even without a peer, so an endpoint that never got connected
    // can still clean up.
    if (!peer) {
        if (notify && final)
            disconnected(true, reason);
        return false;
    }
    if (notify) {
        peer->disconnected(true, reason);
        disconnected(final, reason);
    }
    // Drop the references each side held on the other; this one last, as it
    // may be the final reference of this object.
    peer->deref();
    deref();
    return true;
}

DataEndpoint* CallEndpoint::getEndpoint(const String& type) const
{
    if (type.null())
        return nullptr;
    Lock lock(commonMutex());
    ObjList* l = m_data.find(type);
    return l ? static_cast<DataEndpoint*>(l->get()) : nullptr;
}

DataEndpoint* CallEndpoint::setEndpoint(const String& type)
{
    if (type.null())
        return nullptr;
    Lock lock(commonMutex());
    DataEndpoint* ep = getEndpoint(type);
    if (!ep) {
        ep = new DataEndpoint(this, type);
        m_data.append(ep);
        // An endpoint added during a call is joined to its namesake at once, since connect() has
        // already run.
        if (m_peer) {
            DataEndpoint* theirs = m_peer->getEndpoint(type);
            if (theirs)
                ep->connect(theirs);
        }
    }
    return ep;
}

void CallEndpoint::clearEndpoint(const String& type)
{
    ObjList old;
    {
        Lock lock(commonMutex());
        ObjList* l = &m_data;
        // An empty type matches every entry. After a removal the same node is looked at again; the
        // loop advances only past entries it keeps.
        while (l) {
            DataEndpoint* ep = static_cast<DataEndpoint*>(l->get());
            if (ep && (type.null() || ep->name() == type)) {
                ep->disconnect();
                ep->clearCall(this);
                old.append(l->remove(false));
            } else {
                l = l->next();
            }
        }
    }
    // Released outside the lock: a node may stop its thread on the way.
    old.clear();
}

void CallEndpoint::setSource(DataSource* source, const String& type)
{
    // A null source creates no endpoint: it only clears one that exists.
    DataEndpoint* ep = source ? setEndpoint(type) : getEndpoint(type);
    if (ep)
        ep->setSource(source);
}

DataSource* CallEndpoint::getSource(const String& type) const
{
    DataEndpoint* ep = getEndpoint(type);
    return ep ? ep->getSource() : nullptr;
}

void CallEndpoint::setConsumer(DataConsumer* consumer, const String& type)
{
    DataEndpoint* ep = consumer ? setEndpoint(type) : getEndpoint(type);
    if (ep)
        ep->setConsumer(consumer);
}

DataConsumer* CallEndpoint::getConsumer(const String& type) const
{
    DataEndpoint* ep = getEndpoint(type);
    return ep ? ep->getConsumer() : nullptr;
}

void* CallEndpoint::getObject(const String& name) const
{
    if (name == "CallEndpoint")
        return const_cast<CallEndpoint*>(this);
    return RefObject::getObject(name);
}

} // namespace TelEngine
