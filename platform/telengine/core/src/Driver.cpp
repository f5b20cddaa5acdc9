/*
 * Tracks a driver's channels and passes engine messages to them. Channels sit in a list with side
 * indexes by node, id and key, all changed together under the driver's lock. received() finds the
 * channel a message is meant for, takes a reference under the lock and calls the channel's method
 * without it, so that the method may remove channels or take other locks. Execute goes to the
 * derived driver's msgExecute() instead.
 */
#include <telengine/Driver.h>
#include <telengine/Engine.h>
#include "Routers.h"

#include <vector>

namespace TelEngine {

namespace {
// More calls than this being routed at once make canAccept(true) refuse.
constexpr int MaxRouters = 200;

// The channels of a list, each referenced, taken under the driver's lock.
std::vector<Channel*> referenced(Driver& drv)
{
    std::vector<Channel*> chans;
    Lock lock(drv);
    for (ObjList* l = drv.channels().skipNull(); l; l = l->skipNext()) {
        Channel* c = static_cast<Channel*>(l->get());
        if (c->ref())
            chans.push_back(c);
    }
    return chans;
}
} // namespace

Driver::Driver(const char* name, const char* type) : Module(name, type) {}

Driver::~Driver()
{
    Lock lock(this);
    // The list doesn't own the channels, so they are forgotten here and not destroyed.
    m_chans.setDelete(false);
    m_chans.clear();
    m_chansTail = &m_chans;
    m_nodes.clear();
    m_byId.clear();
}

void Driver::setup(const char* prefix, bool minimal)
{
    Lock lock(this);
    // Without a given prefix, a driver named "sip" gets "sip/".
    m_prefix = TelEngine::null(prefix) ? name() + "/" : String(prefix);
    installRelay(Execute, 90);
    installRelay(Drop, 100);
    installRelay(Timer, 90);
    installRelay(Halt, 90);
    installRelay(Status, 90);
    if (minimal)
        return;
    // Runs early, at 10, as it renames the message and dispatches it again for the other handlers.
    installRelay(Masquerade, 10);
    installRelay(Progress, 90);
    installRelay(Ringing, 90);
    installRelay(Answered, 90);
    installRelay(Update, 90);
    installRelay(Tone, 90);
    installRelay(Text, 90);
}

void Driver::appendChan(Channel* chan)
{
    Lock lock(this);
    // Keeping the tail saves a walk through the whole list for each new channel.
    m_chansTail = m_chansTail->append(chan, false);
    m_nodes[chan] = m_chansTail;
    m_byId.emplace(chan->id().c_str(), chan);
    // The key is stored as it was indexed, so removeChan() finds the entry even if indexKey()
    // would return something else by then.
    chan->m_indexKey = chan->indexKey();
    if (!chan->m_indexKey.null())
        m_byKey.emplace(chan->m_indexKey.c_str(), chan);
}

bool Driver::removeChan(Channel* chan)
{
    Lock lock(this);
    const auto range = m_byKey.equal_range(chan->m_indexKey.c_str());
    for (auto it = range.first; it != range.second; ++it) {
        // Several channels can share a key, so the pointer decides which entry goes.
        if (it->second == chan) {
            m_byKey.erase(it);
            break;
        }
    }
    const auto node = m_nodes.find(chan);
    if (node == m_nodes.end())
        return false;
    ObjList* at = node->second;
    m_nodes.erase(node);
    const auto byId = m_byId.find(chan->id().c_str());
    // The id entry goes only if it is this channel's own; another channel may hold the same id.
    if (byId != m_byId.end() && byId->second == chan)
        m_byId.erase(byId);
    // The next node's channel moves into this node.
    at->remove(false);
    // Removing B from A, B, C puts C into B's node, so C's index entry must follow or its own
    // removal would use a stale node.
    if (Channel* moved = static_cast<Channel*>(at->get()))
        m_nodes[moved] = at;
    // Covers both the removal of the last channel and the last one moving forward; the old tail
    // node is gone in that case.
    if (!at->next())
        m_chansTail = at;
    return true;
}

// Takes no lock and no reference: the caller must hold the driver's lock during the call and while
// using the result. The same goes for find().
Channel* Driver::findByKey(const String& key, const std::function<bool(Channel*)>& match) const
{
    const auto range = m_byKey.equal_range(key.c_str());
    for (auto it = range.first; it != range.second; ++it)
        if (match(it->second))
            return it->second;
    return nullptr;
}

Channel* Driver::find(const String& id) const
{
    if (id.null())
        return nullptr;
    const auto it = m_byId.find(id.c_str());
    return it == m_byId.end() ? nullptr : it->second;
}

Channel* Driver::findRef(const String& id)
{
    Lock lock(this);
    Channel* c = find(id);
    return (c && c->ref()) ? c : nullptr;
}

void Driver::setFilter(const char* regexp)
{
    Lock lock(m_filterMutex);
    m_filter = regexp;
}

bool Driver::filterDebug(const String& item) const
{
    Lock lock(m_filterMutex);
    return m_filter.null() || m_filter.matches(item.c_str());
}

bool Driver::canAccept(bool routers)
{
    if (Engine::exiting())
        return false;
    if (routers && Routers::s_active >= MaxRouters)
        return false;
    int max = m_maxchans;
    // Zero or a negative limit means unlimited.
    if (max <= 0)
        return true;
    Lock lock(this);
    return int(m_nodes.size()) < max;
}

void Driver::dropAll(Message& msg)
{
    const char* reason = msg.getValue("reason");
    // Walks a referenced copy, because msgDrop() may take channels off the real list.
    for (Channel* c : referenced(*this)) {
        c->msgDrop(msg, reason);
        c->deref();
    }
}

void Driver::statusParams(String& str)
{
    Lock lock(this);
    str << "chans=" << unsigned(m_nodes.size());
}

bool Driver::received(Message& msg, int id)
{
    switch (id) {
    case Timer: {
        Time now(msg.msgTime().usec());
        for (Channel* c : referenced(*this)) {
            c->checkTimers(msg, now);
            c->deref();
        }
        // Not claimed, so the other drivers get the timer too.
        return false;
    }
    case Halt: dropAll(msg); return false;
    case Execute: {
        const String& callto = msg["callto"];
        if (m_prefix.null() || !callto.startsWith(m_prefix))
            return false;
        // With prefix "sip/", "sip/123" leaves "123" as the destination.
        String dest = callto.substr((int)m_prefix.length());
        return msgExecute(msg, dest);
    }
    case Drop: {
        const String& target = msg["id"];
        if (target.null() || target == name()) {
            dropAll(msg);
            // A drop without an id is for every driver and must go on to the next; one that names
            // this driver ends here.
            return !target.null();
        }
        if (!target.startsWith(m_prefix))
            return false;
        Channel* c = findRef(target);
        if (!c)
            return false;
        c->msgDrop(msg, msg.getValue("reason"));
        c->deref();
        return true;
    }
    case Masquerade: {
        Channel* c = findRef(msg["id"]);
        if (!c)
            return false;
        // A copy, since clearParam() below removes the parameter it comes from.
        String real = msg["message"];
        bool ok = false;
        if (!real.null()) {
            // Also stops a loop: should the new name lead back here, the message would have no
            // "message" left and be declined.
            msg.clearParam("message");
            msg = real.c_str();
            msg.userData(c);
            String peer = c->getPeerId();
            if (!peer.null())
                msg.setParam("peerid", peer);
            ok = Engine::dispatch(msg);
        }
        // Held until the dispatch is over, as the handlers use the channel as the message's user
        // data.
        c->deref();
        return ok;
    }
    case Status: return Module::received(msg, id);
    default: break;
    }
    // The remaining messages name their channel in "targetid", or else in "peerid". A target
    // without this driver's prefix is left to other handlers.
    String target = msg["targetid"];
    if (target.null())
        target = msg["peerid"];
    if (m_prefix.null() || !target.startsWith(m_prefix))
        return false;
    Channel* c = findRef(target);
    if (!c)
        return false;
    bool ok = false;
    switch (id) {
    case Progress: ok = c->msgProgress(msg); break;
    case Ringing: ok = c->msgRinging(msg); break;
    case Answered: ok = c->msgAnswered(msg); break;
    case Update: ok = c->msgUpdate(msg); break;
    case Tone: ok = c->msgTone(msg, msg.getValue("text")); break;
    case Text: ok = c->msgText(msg, msg.getValue("text")); break;
    default: break;
    }
    c->deref();
    return ok;
}

} // namespace TelEngine
