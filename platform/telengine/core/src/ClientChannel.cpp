/*
 * Represents the user's own leg of a call and reports its state changes to the client as
 * "clientchan.update" messages. An incoming channel is built from a message and answered with
 * callAnswer(); an outgoing one is built from a target and sent off by startCall(). Answering
 * attaches the local sound device through setMedia(), and a disconnect clears the active mark and
 * notifies the client before the base class drops the channel. The end reason is kept under the
 * common endpoint mutex.
 */
#include <telengine/Client.h>
#include <telengine/ClientChannel.h>
#include <telengine/ClientDriver.h>
#include <telengine/Engine.h>
#include <telengine/URI.h>

#include <cstring>

namespace TelEngine {

// A new notification needs an entry here, or lookup() in update() returns null for its name.
const TokenDict ClientChannel::s_notification[] = {
    {"startup", Startup},         {"destroyed", Destroyed},
    {"active", Active},           {"onhold", OnHold},
    {"noticed", Noticed},         {"rejected", Rejected},
    {"routed", Routed},           {"accepted", Accepted},
    {"transfer", Transfer},       {"failed", Failed},
    {"progressing", Progressing}, {"ringing", Ringing},
    {"answered", Answered},       {nullptr, 0},
};

ClientChannel::ClientChannel(Message& msg, const String& peerid)
    : Channel(ClientDriver::s_driver, nullptr, false), m_clientParams("client")
{
    m_party = msg.getValue("caller");
    m_clientParams.addParam("called", msg.getValue("called"));
    m_clientParams.addParam("address", msg.getValue("address"));
    m_clientParams.addParam("account", msg.getValue("account", msg.getValue("in_line")));
    targetid(peerid);
    billid(msg.getValue("billid"));
    address(msg.getValue("address"));
    // Listed last, once party, ids and address are set, so code that finds the channel through the
    // driver sees them filled in.
    initChan();
}

ClientChannel::ClientChannel(const String& target, const NamedList& params)
    : Channel(ClientDriver::s_driver, nullptr, true), m_target(target), m_clientParams(params)
{
    // For "sip/sip:100@host:5060" the part after the slash is parsed, giving party "100" and
    // address "host:5060". If no user is found, the whole target is the party. Values for "called"
    // and "address" already in params are kept.
    int slash = target.find('/');
    URI uri(slash >= 0 ? target.substr(slash + 1) : target);
    m_party = uri.getUser().null() ? String(target) : uri.getUser();
    if (!m_clientParams.hasParam("called"))
        m_clientParams.setParam("called", m_party);
    if (!uri.getHost().null() && !m_clientParams.hasParam("address")) {
        String addr(uri.getHost());
        if (uri.getPort())
            addr << ":" << uri.getPort();
        m_clientParams.setParam("address", addr);
    }
    address(m_clientParams.getValue("address"));
    initChan();
}

bool ClientChannel::startCall()
{
    // Sent first, so the client hears of the channel before any result of the call.
    update(Startup);
    if (m_target.find('/') < 0) {
        // A number: let the engine route it.
        Message* m = message("call.preroute", false, true);
        // Copied before "called" is set, so the full target replaces the value held in the
        // parameters.
        m->copyParams(m_clientParams);
        m->setParam("called", m_target);
        return startRouter(m);
    }
    // A target with a slash already names its route, so it is executed on the calling thread and
    // the result is known on return.
    Message m("call.execute");
    complete(m);
    m.copyParams(m_clientParams);
    m.setParam("callto", m_target);
    m.userData(this);
    if (Engine::dispatch(m)) {
        callAccept(m);
        return true;
    }
    // Must come before the disconnect: it records the error as the reason, and disconnected()
    // fills only an empty one.
    callRejected(m.getValue("error", "noconn"), m.getValue("reason"), &m);
    disconnect(m.getValue("error", "noconn"));
    return false;
}

String ClientChannel::reason() const
{
    Lock lock(CallEndpoint::commonMutex());
    return m_reason;
}

void ClientChannel::noticed()
{
    // However often this is called, the client is notified once.
    if (!m_noticed.exchange(true))
        update(Noticed);
}

void ClientChannel::setActive(bool active, bool upd)
{
    m_active = active;
    if (ClientDriver* driver = ClientDriver::s_driver) {
        // When deactivating, the driver's active id is cleared only if it is this channel's, so an
        // ending call does not deselect another one.
        if (active)
            driver->setActive(id());
        else if (driver->activeId() == id())
            driver->setActive(String());
    }
    if (active && upd)
        update(Active);
}

void ClientChannel::setMedia(bool open, bool replace)
{
    if (!open) {
        clearEndpoint();
        return;
    }
    // Media counts as present only with both a source and a consumer; with just one of them the
    // device is attached again.
    if (getSource() && getConsumer() && !replace)
        return;
    if (replace)
        clearEndpoint();
    Message m("chan.attach");
    complete(m, true);
    m.userData(this);
    m.addParam("source", ClientDriver::s_device);
    m.addParam("consumer", ClientDriver::s_device);
    if (!Engine::dispatch(m))
        Debug(this, DebugNote, "Could not attach media '%s' to '%s'", ClientDriver::s_device.c_str(), id().c_str());
}

void ClientChannel::callAnswer(bool setActive)
{
    if (isOutgoing() || isAnswered())
        return;
    // This message is not sent. It only lets the base method mark the call answered and lift the
    // time limit; the override is bypassed because it would attach media and notify as well.
    Message local("chan.answered");
    Channel::msgAnswered(local);
    Engine::enqueue(message("call.answered"));
    if (setActive)
        this->setActive(true, false);
    setMedia(true);
    update(Answered);
}

void ClientChannel::update(int notification)
{
    // With no client the notification is dropped. Otherwise it is handled on the calling thread,
    // and the message lives only until this method returns.
    Client* client = Client::s_client;
    if (!client)
        return;
    Message m("clientchan.update");
    m.addParam("notify", lookup(notification, s_notification));
    m.addParam("chanid", id());
    m.userData(this);
    client->upLoadCallInfo(m);
}

bool ClientChannel::msgProgress(Message& msg)
{
    Channel::msgProgress(msg);
    update(Progressing);
    return true;
}

bool ClientChannel::msgRinging(Message& msg)
{
    Channel::msgRinging(msg);
    update(Ringing);
    return true;
}

namespace {

// Format names ("PCMU,PCMA") into the 8 x 16 bytes the client reads.
void storeFormats(const String& list, char (&names)[128])
{
    // Clears unused slots and supplies the ending zero, since at most 15 of a slot's 16 bytes are
    // copied. "PCMU,PCMA" puts PCMU at byte 0 and PCMA at byte 16; names after the eighth are
    // ignored.
    std::memset(names, 0, sizeof(names));
    unsigned slot = 0;
    for (int at = 0; at < int(list.length()) && slot < 8; ++slot) {
        int comma = list.find(',', unsigned(at));
        String name = list.substr(at, comma < 0 ? -1 : comma - at);
        std::strncpy(names + 16 * slot, name.c_str(), 15);
        at = comma < 0 ? int(list.length()) : comma + 1;
    }
}

} // namespace

bool ClientChannel::msgAnswered(Message& msg)
{
    Channel::msgAnswered(msg);
    if (msg.hasParam("caller_audio_types")) {
        // Both tables change under one lock, and only when the message has audio types; otherwise
        // the earlier values stay.
        Lock lock(Engine::settingsMutex());
        storeFormats(msg["caller_audio_types"], Engine::callerAudioType);
        storeFormats(msg["caller_video_types"], Engine::callerVideoType);
    }
    setMedia(true);
    update(Answered);
    return true;
}

void ClientChannel::callRejected(const char* error, const char* reason, const Message* msg)
{
    Channel::callRejected(error, reason, msg);
    {
        Lock lock(CallEndpoint::commonMutex());
        // Error "noroute" with code 404 is stored as "noroute-404".
        m_reason = error;
        if (msg && msg->hasParam("code"))
            m_reason << "-" << msg->getValue("code");
    }
    update(Rejected);
}

void ClientChannel::disconnected(bool final, const char* reason)
{
    {
        Lock lock(CallEndpoint::commonMutex());
        // The first reason wins, so the detail stored by callRejected() survives the disconnect
        // that follows.
        if (!TelEngine::null(reason) && m_reason.null())
            m_reason = reason;
    }
    setActive(false, false);
    update(OnHold);
    // Called last because a final disconnect gives up the driver list's reference; the notices
    // above still need the channel.
    Channel::disconnected(final, reason);
}

void ClientChannel::destroyed()
{
    setActive(false, false);
    update(Destroyed);
    Channel::destroyed();
}

void* ClientChannel::getObject(const String& name) const
{
    if (name == "ClientChannel")
        return const_cast<ClientChannel*>(this);
    return Channel::getObject(name);
}

} // namespace TelEngine
