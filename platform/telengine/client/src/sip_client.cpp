/*
 * Connects the SIP agent to the client application. Window actions and "msg.execute" messages
 * become registrations, calls and MESSAGE requests; registration outcomes and incoming messages go
 * the other way, to Client::s_client, and are passed over when there is no client. start() sets
 * the agent's handlers, starts it, and then creates the driver, the logic and the message handler,
 * which stop() takes down again. The bodies sent and received with registrations are kept in
 * static members of Engine, guarded by settingsMutex.
 */
#include <telengine/client/sip_client.h>

#include <telengine/ClientChannel.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/MessageHandler.h>

namespace TelEngine {
namespace {

// Sizes of the buffers lent to solveMessage, which is told them as its limits.
constexpr int kMessageBodyCapacity = 1024;
constexpr int kMessageTypeCapacity = 32;

// A null window gives an empty string, which callers treat as a missing value.
String text(Window* wnd, const char* name)
{
    String value;
    if (wnd)
        wnd->getText(name, value);
    return value;
}

// "host:port" split; port 5060 when absent.
void splitServer(const String& server, String& host, int& port)
{
    // "door:5070" gives door and 5070; "door" and "door:x" both give port 5060.
    int colon = server.rfind(':');
    host = colon > 0 ? server.substr(0, colon) : server;
    port = colon > 0 ? server.substr(colon + 1).toInteger(5060) : 5060;
}

SipBody registrationBody()
{
    // Type and text are copied under one lock so that they belong together.
    Lock lock(Engine::settingsMutex());
    return SipBody{Engine::s_reg_info_type, Engine::s_reg_info_vale};
}

} // namespace

// Turns the client's window actions into calls on the agent; a name it does not know returns
// false.
class SipClient::Logic : public ClientLogic {
public:
    explicit Logic(SipClient& owner) : ClientLogic("sip", 50), m_owner(owner) {}

    bool action(Window* wnd, const String& name, NamedList* params) override
    {
        if (name == "acc_accept")
            return acceptAccount(wnd);
        String item(name);
        // startSkip removes the prefix, so "deleteitem:accounts:sip:101@door:5060" leaves the
        // account text that unregisterAccount expects.
        if (item.startSkip("deleteitem:accounts:", false))
            return m_owner.m_agent.unregisterAccount(item, registrationBody());
        if (name == "call")
            return call(wnd);
        if (name == "get_reg_info")
            return regInfo(params);
        return false;
    }

private:
    bool acceptAccount(Window* wnd)
    {
        // The &= operator of String compares without regard to case.
        if (!(text(wnd, "acc_protocol") &= "sip"))
            return false;
        SipAccountSettings s;
        s.user = text(wnd, "acc_proto_sip_authname");
        s.number = text(wnd, "acc_username");
        // Without a number of its own, the account is registered under the authentication name.
        if (s.number.null())
            s.number = s.user;
        s.password = text(wnd, "acc_password");
        splitServer(text(wnd, "acc_proto_sip_server"), s.host, s.port);
        s.interval = text(wnd, "acc_proto_sip_interval").toInteger(600);
        s.description = text(wnd, "acc_proto_sip_description");
        Debug("SipClient", DebugInfo, "Registering %s as %s", s.account().c_str(), s.user.c_str());
        // True tells only that the request went out; the outcome comes later through
        // registrationReport.
        return m_owner.m_agent.registerAccount(s, registrationBody());
    }

    // The server is taken from the part of the account after the @. With account "101@door" and
    // callto "200", the channel's target is "sip/sip:200@door:5060".
    bool call(Window* wnd)
    {
        String callto = text(wnd, "callto");
        String account = text(wnd, "account");
        if (callto.null() || account.null())
            return false;
        String host;
        int port = 5060;
        String proto(account);
        String server;
        int at = account.find('@');
        if (at < 0)
            return false;
        server = account.substr(at + 1);
        splitServer(server, host, port);
        String line("sip:");
        line << text(wnd, "acc_username") << "@" << host << ":" << port;
        NamedList params("call");
        params.addParam("account", line);
        String target("sip/sip:");
        target << callto << "@" << host << ":" << port;
        ClientChannel* chan = new ClientChannel(target, params);
        // A call placed from the client becomes its active call.
        chan->setActive(true, false);
        bool ok = chan->startCall();
        // The result is read before this, because the channel may be gone once our reference is
        // dropped.
        chan->deref();
        return ok;
    }

    // "get_reg_info": the agent's state and the extra body of the last
    // registration answer, into the client's list (which it keeps).
    bool regInfo(NamedList* params)
    {
        if (!params)
            return false;
        params->setParam("registered", String(m_owner.m_agent.socket() >= 0));
        // registrationReport writes both values under the same mutex, so type and info come from
        // one answer.
        Lock lock(Engine::settingsMutex());
        params->setParam("type", Engine::s_reg_res_type);
        params->setParam("info", Engine::s_reg_res_vale);
        return true;
    }

    SipClient& m_owner;
};

// "msg.execute" for sip/ targets: a MESSAGE whose every answer goes to
// the client's solveMessage.
class SipClient::MessageExecute : public MessageHandler {
public:
    explicit MessageExecute(SipClient& owner) : MessageHandler("msg.execute", 100, "sip"), m_owner(owner) {}

    bool received(Message& msg) override
    {
        // Only messages with a sip/ target or an explicit uri are ours.
        if (!msg["callto"].startsWith("sip/") && msg["uri"].null())
            return false;
        // The sender's tag comes back with every answer, so a late answer
        // is told apart from the answer to a later MESSAGE.
        String tag = msg["msgtag"];
        // The function runs on each answer, possibly long after msg is gone, so it holds the tag
        // by value and looks the client up anew.
        return m_owner.m_agent.sendMessage(msg, [tag](const NamedList& answer) {
            Client* client = Client::s_client;
            if (!client)
                return;
            Message m("msg.answer");
            m.copyParams(answer);
            if (!tag.null())
                m.setParam("msgtag", tag);
            // solveMessage needs somewhere to write a reply, but an answer gets none, so the
            // contents are dropped.
            char body[kMessageBodyCapacity] = {0};
            char type[kMessageTypeCapacity] = {0};
            int code = 0;
            client->solveMessage(m, body, sizeof(body), type, sizeof(type), &code);
        });
    }

private:
    SipClient& m_owner;
};

SipClient::SipClient() = default;

SipClient::~SipClient()
{
    stop();
}

// The handlers are set before the agent starts, so no early event finds them missing. Returns
// false, with nothing else created, when the agent cannot start.
bool SipClient::start(const char* addr, int port)
{
    m_agent.onRegistration([this](const String& account, bool registered, const SipBody& answer, const String& to) {
        registrationReport(account, registered, answer, to);
    });
    m_agent.onMessage([this](const NamedList& message, SipBody& answer) { return incomingMessage(message, answer); });
    if (!m_agent.start(addr, port))
        return false;
    m_driver.reset(new SipDriver(m_agent));
    m_driver->initialize();
    m_logic.reset(new Logic(*this));
    m_msgExecute.reset(new MessageExecute(*this));
    // Installed last, once everything a message may lead to exists.
    Engine::install(m_msgExecute.get());
    return true;
}

// The message handler is uninstalled first so that no new requests come in. m_agent.stop() then
// waits for the event thread to end, and only after that are the objects destroyed. Calling it
// twice does no harm.
void SipClient::stop()
{
    if (m_msgExecute)
        Engine::uninstall(m_msgExecute.get());
    m_agent.stop();
    m_msgExecute.reset();
    m_logic.reset();
    m_driver.reset();
}

void SipClient::registrationReport(const String& account, bool registered, const SipBody& answer, const String& to)
{
    {
        // The lock covers only this block: regInfo takes the same mutex, and the client calls
        // below must not run while it is held.
        Lock lock(Engine::settingsMutex());
        Engine::s_reg_res_type = answer.type;
        Engine::s_reg_res_vale = answer.text;
    }
    Client* client = Client::s_client;
    if (!client)
        return;
    if (!answer.type.null() && !to.null())
        client->updateRegInfoByHost(to);
    // Comes after the results are stored, so that the client can fetch the new ones.
    client->getRegInfo();
    Message m("user.notify");
    m.addParam("account", account);
    m.addParam("registered", String(registered));
    client->updateLoginStatus(m);
}

// The result decides the agent's answer: 0 without a client leads to 480, and -1 when solveMessage
// fails leads to 500. Otherwise the code set by the client is used, and answer is filled in only
// then.
int SipClient::incomingMessage(const NamedList& message, SipBody& answer)
{
    Client* client = Client::s_client;
    if (!client)
        return 0;
    Message m("msg.execute");
    m.copyParams(message);
    char body[kMessageBodyCapacity] = {0};
    char type[kMessageTypeCapacity] = {0};
    int code = 0;
    if (client->solveMessage(m, body, sizeof(body), type, sizeof(type), &code) != 0)
        return -1;
    answer.type = type;
    answer.text = body;
    return code;
}

} // namespace TelEngine
