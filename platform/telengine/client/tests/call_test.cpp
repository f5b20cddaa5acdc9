// A small client on the engine layer against real peers on loopback:
// kamailio as registrar, baresip answering and calling, RTP both ways.
#include "EngineRunner.h"
#include "peers.h"

#include <telengine/Client.h>
#include <telengine/ClientDriver.h>
#include <stun/stun.h>
#include <telengine/client/sip_client.h>
#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

using namespace TelEngine;

namespace {

// Generous: a loaded machine is slow, and the wait ends as soon as pred holds.
bool waitFor(const std::function<bool()>& pred, int ms = 30000)
{
    // The result is false only when ms ran out before pred held, so callers assert on it.
    return testsupport::waitUntil(pred, std::chrono::milliseconds(ms));
}

// A headless window answering the texts a test gives it.
class TextWindow : public Window {
public:
    TextWindow(const char* id, std::map<std::string, std::string> texts) : Window(id), m_texts(std::move(texts)) {}
    bool getText(const String& name, String& text) override
    {
        auto it = m_texts.find(name.c_str());
        // A name without a text gives false and leaves text untouched, which lets a test leave out
        // any field that its action does not need.
        if (it == m_texts.end())
            return false;
        text = it->second.c_str();
        return true;
    }

private:
    std::map<std::string, std::string> m_texts;
};

// The test client: records what the engine tells it.
class TestClient : public Client {
public:
    TestClient() : Client("CallTestClient") {}
    void updateLoginStatus(Message& msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logins.push_back(std::string(msg["account"].c_str()) + "=" + msg["registered"].c_str());
    }
    void upLoadCallInfo(Message& msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(msg["notify"].c_str());
        m_lastChan = msg["chanid"].c_str();
        // The reason is read while the message still carries the channel; later the channel may be
        // gone. Tests get it through reason() as text such as "busy-486".
        if (msg["notify"] == "rejected" || msg["notify"] == "onhold") {
            if (ClientChannel* c = static_cast<ClientChannel*>(msg.userObject("ClientChannel")))
                m_reason = c->reason().c_str();
        }
        // userObject() looks the object up by class name and gives null when the message carries
        // none of that class, which is what makes the static_cast valid.
        ClientChannel* chan = static_cast<ClientChannel*>(msg.userObject("ClientChannel"));
        if (msg["notify"] == "startup" && chan && chan->isIncoming()) {
            m_incoming = msg["chanid"].c_str();
            // No reference is taken here: the one already held for the client is the one that
            // releaseIncoming() drops. A further incoming call overwrites this pointer, so a test
            // expecting two calls releases the first before the second arrives.
            m_incomingChan = chan;
        }
    }
    // The STUN lookup of the program: the engine's own socket of that kind,
    // read by the engine's receive loops.
    int getstunInfo(int localPort, char* addr, int* port, int addrLen, const char* kind) override
    {
        int sock = -1;
        // The kind picks the socket. An unknown kind, or "audio" while there is no audio sender,
        // leaves -1 and ends in the -3 below.
        if (!std::strcmp(kind, "sipCmd"))
            sock = Engine::s_m_sock;
        else if (!std::strcmp(kind, "audio") && m_audioSender.load())
            sock = m_audioSender.load()->socket();
        // A port of 0 switches the lookup off. This return comes before anything is recorded, so
        // calls made without a STUN server add nothing to m_stun.
        if (sock < 0 || !m_stunPort)
            return -3;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(m_stunPort));
        stun::BindOptions serviced;
        // The receive loops already read this socket and would compete with a read made here, so
        // the request is marked as serviced.
        serviced.serviced = true;
        sockaddr_in mapped{};
        int result = stun::bindingRequest(sock, localPort, server, mapped, serviced);
        // Locked only after the request has finished. Holding the mutex while waiting for the
        // server would block the other callbacks of this client for that time.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stun.push_back(std::string(kind) + (result == sock ? ":ok" : ":failed"));
        // Success is shown by getting the same socket back. The caller's address and port are
        // written only then and keep their values on failure.
        if (result == sock) {
            ::inet_ntop(AF_INET, &mapped.sin_addr, addr, socklen_t(addrLen));
            *port = ntohs(mapped.sin_port);
        }
        return result;
    }
    // As the door client does: the engine's state into a list of its own.
    void getRegInfo() override
    {
        TextWindow wnd("getReginfo", {});
        NamedList list("getRegInfo");
        action(&wnd, "get_reg_info", &list);
        // Taken after action() has returned: the mutex is not recursive, and a callback from the
        // action into this client would need it as well.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_regInfo.push_back(std::string(list.getValue("type")) + ":" + list.getValue("info"));
    }
    std::vector<std::string> regInfo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_regInfo;
    }
    int updateRegInfoByHost(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept for the whole run, since clear() does not touch it. A test that expects one entry
        // thereby also expects that no earlier registration added one.
        m_regInfoTexts.push_back(text);
        return 0;
    }
    std::vector<std::string> regInfoTexts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_regInfoTexts;
    }
    std::vector<std::string> stunLookups()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stun;
    }
    // Set by the test thread while engine threads read it in getstunInfo(), hence atomic. 0 means
    // that no STUN server is in use.
    std::atomic<int> m_stunPort{0};
    // Serves both directions. Code 0 is a message from a far end, for which the reply is written
    // into the buffers; any other code is the status of a message the client sent, and the buffers
    // stay as they are.
    int solveMessage(Message& msg, char* body, int bodyLen, char* type, int typeLen, int* code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messageCodes.push_back(msg.getIntValue("code"));
        m_messageBody = msg.getValue("xsip_body", "");
        if (msg.getIntValue("code") == 0) {
            // An incoming MESSAGE: the program's answer.
            m_messageFrom = msg.getValue("to", "");
            // snprintf cuts the text to the engine's buffer and ends it with a null byte, whatever
            // bodyLen above 0 is given.
            std::snprintf(body, size_t(bodyLen), "door here");
            std::snprintf(type, size_t(typeLen), "text/plain");
            *code = 202;
        }
        return 0;
    }
    std::vector<int> messageCodes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messageCodes;
    }
    std::string messageFrom()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messageFrom;
    }
    std::string messageBody()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messageBody;
    }
    bool hasNote(const char* note)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_notes.begin(), m_notes.end(), note) != m_notes.end();
    }
    // Whether both notes came, `first` before `later`.
    bool notedBefore(const char* first, const char* later)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto a = std::find(m_notes.begin(), m_notes.end(), first);
        // The second search starts where the first hit was. With the notes startup, ringing,
        // answered, the pair ringing and answered holds and the reverse pair does not.
        return a != m_notes.end() && std::find(a, m_notes.end(), later) != m_notes.end();
    }
    bool hasLogin(const std::string& text)
    {
        // Logins are kept for the whole suite, so this also finds one reported in an earlier test.
        // Tests rely on the address, with its port, to tell logins apart.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& l : m_logins)
            if (l == text)
                return true;
        return false;
    }
    // Drops the reference an incoming channel holds for the client.
    void releaseIncoming()
    {
        ClientChannel* chan = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The swap leaves null behind, so the reference is dropped once however often this is
            // called.
            std::swap(chan, m_incomingChan);
        }
        // Released outside the lock: when the call is already over this is the
        // last reference, and the channel reports its end to this client.
        if (chan)
            chan->deref();
    }
    std::string incoming()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_incoming;
    }
    std::string reason()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason;
    }
    // Forgets the call notes, the incoming id, the reason and the message codes. Logins, STUN
    // lookups, registration texts and the pointer to an incoming channel survive, so a test that
    // counts those has to allow for earlier entries or release the channel itself.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.clear();
        m_incoming.clear();
        m_reason.clear();
        m_messageCodes.clear();
    }

private:
    // Guards the records below, which engine threads write in the callbacks and the test thread
    // reads through the accessors. The accessors return copies, so nothing is read after the lock
    // is gone.
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
    std::vector<std::string> m_logins;
    std::string m_lastChan, m_incoming, m_reason;
    ClientChannel* m_incomingChan = nullptr;
    std::vector<int> m_messageCodes;
    std::string m_messageBody;
    std::string m_messageFrom;
    std::vector<std::string> m_stun;
    std::vector<std::string> m_regInfoTexts;
    std::vector<std::string> m_regInfo;
};

// Records the DTMF the engine reports, as the program's handler sees it.
class DtmfWatch : public MessageHandler {
public:
    // Handlers with lower numbers are called first, so 9 sees the message ahead of those at 10 and
    // above.
    DtmfWatch() : MessageHandler("chan.masquerade", 9) {}
    bool received(Message& msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Key and way of detection in one text, such as "5/rfc2833" or "#/sipInfo", so a test can
        // check both with one comparison.
        m_seen.push_back(std::string(msg["text"].c_str()) + "/" + msg["detected"].c_str());
        // False leaves the message unhandled, so the handlers after this one still get it.
        return false;
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

// A UDP socket on loopback standing for a far end's media port.
int mediaSocket()
{
    return testsupport::loopbackSocket(SOCK_DGRAM);
}

int socketPort(int sock)
{
    return testsupport::localPort(sock);
}

// sipp running one scenario of the client's sipp folder as the far end.
class Sipp : public peers::Sipp {
public:
    Sipp() : peers::Sipp(SIPP_DIR) {}
};

// Counts the packets the far end sends, as the station's media consumer.
class PacketCounter : public DataConsumer {
public:
    PacketCounter() : DataConsumer("rtp") {}
    unsigned long Consume(const DataBlock& data, unsigned long, unsigned long) override
    {
        // An RTP header takes at least 12 bytes, and the low seven bits of its second byte are the
        // payload type. Types 0 to 8 take in PCMU (0) and PCMA (8). A key event sent as 0xe5 is
        // type 101 with the marker bit, so it is not counted as audio.
        if (data.length() >= 12 && (data.at(1) & 0x7f) <= 8)
            ++m_audio;
        return invalidStamp();
    }
    // Engine threads add to it while the test thread reads and resets it.
    std::atomic<int> m_audio{0};
};

// Puts a counter on every call the client attaches, like the program's handler.
class Attach : public MessageHandler {
public:
    Attach() : MessageHandler("chan.attach", 100) {}
    bool received(Message& msg) override
    {
        CallEndpoint* ep = static_cast<CallEndpoint*>(msg.userObject("CallEndpoint"));
        if (!ep)
            return false;
        // All calls share the one counter, which is why SetUp() sets it back to zero. Without
        // that, packets of an earlier call would satisfy a later test.
        ep->setConsumer(&m_counter, "audio");
        // True marks the message as handled and ends its dispatch. A message without an endpoint
        // was left to other handlers above.
        return true;
    }
    PacketCounter m_counter;
};

class CallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The peers come up in order of need: the softphone is given the registrar's port, and the
        // account login at the end needs registrar, engine, client and station together. A failed
        // ASSERT leaves this method at once, so the later members stay null.
        s_registrar = new peers::Registrar;
        ASSERT_TRUE(s_registrar->start());
        s_phone = new peers::Softphone;
        ASSERT_TRUE(s_phone->start(s_registrar->port())) << s_phone->log();
        s_engine = new EngineRunner;
        ASSERT_TRUE(s_engine->started());
        s_clientDriver = new ClientDriver;
        s_clientDriver->initialize();
        s_client = new TestClient;
        // Set before the handlers and the station go in, so that the first event already finds the
        // test client.
        Client::s_client = s_client;
        Engine::install(&s_attach);
        Engine::install(&s_dtmf);
        s_station = new SipClient;
        // Port 0 leaves the choice to the system; tests ask agent().port() for the result.
        ASSERT_TRUE(s_station->start("127.0.0.1", 0));
        {
            // Engine threads read these settings too, so they are changed only under the settings
            // mutex. PCMU is the format that sendAudio() produces.
            Lock lock(Engine::settingsMutex());
            Engine::s_localAddr = "127.0.0.1";
            Engine::s_audio_format = "PCMU";
        }
        // The names are those of the fields the "acc_accept" action reads, so the login takes the
        // same way as one made from a real window.
        TextWindow account("account", {{"acc_protocol", "sip"},
                                       {"acc_username", "1001"},
                                       {"acc_proto_sip_authname", "1001"},
                                       {"acc_password", "door-secret"},
                                       {"acc_proto_sip_server", "127.0.0.1:" + std::to_string(s_registrar->port())},
                                       {"acc_proto_sip_interval", "60"}});
        ASSERT_TRUE(s_client->action(&account, "acc_accept"));
        // Every test may assume line() to be registered. Without this wait the first calls could
        // reach kamailio before it has a contact for 1001.
        ASSERT_TRUE(waitFor([] { return s_client->hasLogin(line() + "=true"); }));
    }
    static void TearDownTestSuite()
    {
        // The engine stops first: its worker must not call into a driver being destroyed.
        delete s_engine;
        delete s_station;
        Engine::uninstall(&s_attach);
        Engine::uninstall(&s_dtmf);
        // Cleared before the object is deleted, so that nothing can reach a destroyed client
        // through the global pointer.
        Client::s_client = nullptr;
        delete s_client;
        delete s_clientDriver;
        delete s_phone;
        delete s_registrar;
    }
    void SetUp() override
    {
        // The client, the handlers and the station serve the whole suite, so what the previous
        // test recorded is dropped here.
        s_client->clear();
        s_dtmf.clear();
        s_attach.m_counter.m_audio = 0;
    }
    // The account's address, used as the key in login reports and as the account of outgoing
    // calls. The registrar's port is asked for each time because it is known only once that has
    // started.
    static std::string line() { return "sip:1001@127.0.0.1:" + std::to_string(s_registrar->port()); }
    // Sends PCMU packets through the client's audio sender, as the media source does.
    static int sendAudio(int count)
    {
        PacketSender* sender = s_client->m_audioSender;
        // There is no sender unless a call has media, and -1 tells that apart from 0 packets sent.
        if (!sender)
            return -1;
        int sent = 0;
        for (int i = 0; i < count; ++i) {
            // A 12-byte RTP header: 0x80 for version 2, payload type 0 for PCMU, then the sequence
            // number and timestamp, both taken from i, and a fixed source id. For i = 300 the two
            // sequence bytes are 1 and 44. The 160 bytes after it are 20 ms of sound at 8000
            // samples a second, which is why the loop sleeps 20 ms per packet.
            uint8_t p[172] = {0x80, 0x00, uint8_t(i >> 8), uint8_t(i), 0, 0, uint8_t(i >> 8), uint8_t(i), 9, 9, 9, 9};
            std::memset(p + 12, 0x55, 160);
            // Only packets taken whole are counted. Callers ask for more than 20 of 25, which
            // leaves room for a few that fail.
            if (sender->send(p, sizeof(p)) == int(sizeof(p)))
                ++sent;
            Thread::msleep(20);
        }
        return sent;
    }

    // The incoming call has ended: held, released, destroyed.
    static void expectIncomingEnded()
    {
        // The order matters. The channel is first put on hold with its reason, then the client's
        // reference goes, and only then can the channel be destroyed. Waiting for "destroyed"
        // without the release would run into the timeout.
        EXPECT_TRUE(waitFor([] { return s_client->hasNote("onhold"); }));
        s_client->releaseIncoming();
        EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    }

    static peers::Registrar* s_registrar;
    static peers::Softphone* s_phone;
    static EngineRunner* s_engine;
    static ClientDriver* s_clientDriver;
    static TestClient* s_client;
    static SipClient* s_station;
    static Attach s_attach;
    static DtmfWatch s_dtmf;

    // Places a call from the registered line to uri; the client channel's id.
    static std::string place(const std::string& uri)
    {
        NamedList params("call");
        params.addParam("account", line().c_str());
        ClientChannel* chan = new ClientChannel(String(("sip/" + uri).c_str()), params);
        chan->setActive(true, false);
        chan->startCall();
        // The id is copied before the reference is dropped, since chan must not be used after
        // deref(). From there on the call is reached by its id.
        std::string id = chan->id().c_str();
        chan->deref();
        return id;
    }
};
peers::Registrar* CallTest::s_registrar = nullptr;
peers::Softphone* CallTest::s_phone = nullptr;
EngineRunner* CallTest::s_engine = nullptr;
ClientDriver* CallTest::s_clientDriver = nullptr;
TestClient* CallTest::s_client = nullptr;
SipClient* CallTest::s_station = nullptr;
// These two handlers are static objects and not allocated like the members above, so
// TearDownTestSuite() uninstalls them but does not delete them.
Attach CallTest::s_attach;
DtmfWatch CallTest::s_dtmf;

TEST_F(CallTest, CallsTheSoftphoneWithRtpAndDtmfBothWays)
{
    // Goes through the window action "call" with a bare number, so the way from the window's
    // fields to the call is covered too. The tests with scenarios use place() and a full address
    // instead.
    TextWindow call("startcall", {{"account", "sip:1001@127.0.0.1:" + std::to_string(s_registrar->port())},
                                  {"acc_username", "1001"},
                                  {"callto", "1002"}});
    ASSERT_TRUE(s_client->action(&call, "call"));
    ASSERT_TRUE(waitFor([] { return s_client->hasNote("answered"); })) << s_phone->log();
    // 25 packets at 20 ms each keep the line busy for half a second.
    EXPECT_GT(sendAudio(25), 20);
    EXPECT_TRUE(waitFor([] { return s_attach.m_counter.m_audio > 10; })) << "no RTP from the softphone";
    ASSERT_TRUE(s_phone->command("sndcode", "5"));
    ASSERT_TRUE(waitFor([] { return !s_dtmf.seen().empty(); })) << s_phone->log();
    // The list has to hold exactly one entry, although RFC 2833 repeats a key over several
    // packets.
    EXPECT_EQ(s_dtmf.seen(), std::vector<std::string>{"5/rfc2833"});
    ASSERT_TRUE(Client::callTerminate(s_client->activeChannel(), "hangup"));
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    // The other side of the hangup: the client reporting its own channel destroyed does not show
    // that the softphone was told.
    EXPECT_TRUE(s_phone->waitLog("session closed")) << s_phone->log();
}

TEST_F(CallTest, IsCalledByTheSoftphoneAndAnswersWithRtpAndDtmf)
{
    // Dialled at kamailio's address, not the station's, so the call arrives through the contact
    // that the suite's login registered.
    ASSERT_TRUE(s_phone->command("dial", "sip:1001@127.0.0.1:" + std::to_string(s_registrar->port())));
    ASSERT_TRUE(waitFor([] { return !s_client->incoming().empty(); })) << s_phone->log();
    ClientChannel* chan = ClientDriver::s_driver.load()->findChan(s_client->incoming().c_str());
    ASSERT_TRUE(chan);
    chan->callAnswer(true);
    // findChan() hands out a reference of the caller's own. It is given back here; the one for the
    // client is dropped later by expectIncomingEnded().
    chan->deref();
    ASSERT_TRUE(waitFor([] { return s_client->hasNote("answered"); }));
    EXPECT_TRUE(waitFor([] { return s_attach.m_counter.m_audio > 10; })) << "no RTP from the softphone";
    EXPECT_GT(sendAudio(25), 20);
    ASSERT_TRUE(s_phone->command("sndcode", "#"));
    ASSERT_TRUE(waitFor([] { return !s_dtmf.seen().empty(); })) << s_phone->log();
    EXPECT_EQ(s_dtmf.seen(), std::vector<std::string>{"#/rfc2833"});
    ASSERT_TRUE(s_phone->command("hangup"));
    expectIncomingEnded();
}

// With a STUN server set, a call asks it for the public address of the SIP
// and audio sockets; the answers come back through the receive loops.
TEST_F(CallTest, CallAsksStunThroughTheEnginesSockets)
{
    peers::StunServer stunServer;
    ASSERT_TRUE(stunServer.start());
    // Set for this call alone and put back to 0 once the channel is destroyed, so the other tests
    // place their calls without lookups.
    s_client->m_stunPort = stunServer.port();
    Sipp far;
    ASSERT_TRUE(far.start("uas_busy.xml"));
    place(far.uri());
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    s_client->m_stunPort = 0;
    // One lookup for each socket, audio first. The list is compared whole, so a repeated or failed
    // lookup fails the test.
    EXPECT_EQ(s_client->stunLookups(), (std::vector<std::string>{"audio:ok", "sipCmd:ok"}));
    EXPECT_EQ(far.wait(), 0) << far.log();
}

TEST_F(CallTest, RegistrationCarriesBodiesBothWays)
{
    Sipp registrar;
    ASSERT_TRUE(registrar.start("uas_register_body.xml"));
    std::string server = registrar.uri().substr(registrar.uri().find('@') + 1);
    {
        // Set before the account is accepted, because the REGISTER takes its body from these two
        // settings.
        Lock lock(Engine::settingsMutex());
        Engine::s_reg_info_type = "application/xml";
        Engine::s_reg_info_vale = "<station-info>door 1</station-info>";
    }
    TextWindow account("account", {{"acc_protocol", "sip"},
                                   {"acc_username", "1003"},
                                   {"acc_proto_sip_authname", "1003"},
                                   {"acc_password", "unused"},
                                   {"acc_proto_sip_server", server},
                                   {"acc_proto_sip_interval", "300"}});
    // Earlier registrations, the suite's own login among them, have left entries, so the test
    // compares with the count from before.
    const size_t regInfoBefore = s_client->regInfo().size();
    ASSERT_TRUE(s_client->action(&account, "acc_accept"));
    ASSERT_TRUE(waitFor([&] { return s_client->hasLogin("sip:1003@" + server + "=true"); }));
    EXPECT_EQ(registrar.wait(), 0) << registrar.log();
    {
        Lock lock(Engine::settingsMutex());
        EXPECT_STREQ(Engine::s_reg_res_type.c_str(), "application/xml");
        EXPECT_STREQ(Engine::s_reg_res_vale.c_str(), "<answer>room 12</answer>\r\n");
        // The settings are global. Left as they are, they would add this body to the registrations
        // of later tests.
        Engine::s_reg_info_type.clear();
        Engine::s_reg_info_vale.clear();
        Engine::s_reg_res_type.clear();
        Engine::s_reg_res_vale.clear();
    }
    ASSERT_EQ(s_client->regInfoTexts().size(), 1u);
    EXPECT_NE(s_client->regInfoTexts()[0].find("<sip:1003@" + server + ">"), std::string::npos);
    ASSERT_EQ(s_client->regInfo().size(), regInfoBefore + 1) << "the engine asks for it once per answer";
    EXPECT_EQ(s_client->regInfo().back(), "application/xml:<answer>room 12</answer>\r\n");
}

TEST_F(CallTest, ExtraDataOfAnotherTypeIsABodyPartOfItsOwn)
{
    {
        // A type other than that of the session description, so the INVITE has to carry two parts.
        // The scenario on the far end checks what arrives.
        Lock lock(Engine::settingsMutex());
        Engine::s_res_sdp_type = "application/xml";
        Engine::s_res_sdp_info = "<call-info>door 1</call-info>";
    }
    Sipp far;
    ASSERT_TRUE(far.start("uas_busy_multipart.xml"));
    place(far.uri());
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    {
        Lock lock(Engine::settingsMutex());
        // Cleared only after the call is over, so the INVITE has surely been built from the values
        // by then.
        Engine::s_res_sdp_type.clear();
        Engine::s_res_sdp_info.clear();
    }
    EXPECT_EQ(far.wait(), 0) << far.log();
}

TEST_F(CallTest, BusyCalleeRejectsWithItsCode)
{
    Sipp far;
    ASSERT_TRUE(far.start("uas_busy.xml"));
    place(far.uri());
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    EXPECT_TRUE(s_client->hasNote("rejected"));
    // The reason joins a word and the SIP status, so the 486 of the far end can be told from a
    // local end such as "noconn".
    EXPECT_EQ(s_client->reason(), "busy-486");
    EXPECT_EQ(far.wait(), 0) << far.log();
}

TEST_F(CallTest, CalleeThatNeverAnswersGivesNoconn)
{
    // Short SIP timers: the INVITE gives up after 64 x T1 = 3.2 s.
    s_station->agent().setTimers(50000, 400000, 500000);
    // A port that was free a moment ago, so no SIP peer is there to answer.
    place("sip:door@127.0.0.1:" + std::to_string(testsupport::freePort(testsupport::Transport::Udp)));
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    // The values are microseconds: T1 goes back from 50 ms to 500 ms. The agent is shared by the
    // suite, and with the short timers left in place later calls would give up after 3.2 s instead
    // of 32 s.
    s_station->agent().setTimers(500000, 4000000, 5000000);
    EXPECT_TRUE(s_client->hasNote("rejected"));
    EXPECT_EQ(s_client->reason(), "noconn");
}

TEST_F(CallTest, HangingUpWhileRingingCancels)
{
    Sipp far;
    ASSERT_TRUE(far.start("uas_cancel.xml"));
    std::string id = place(far.uri());
    // A CANCEL may be sent only after a provisional answer has come, so the hangup has to wait for
    // the ringing.
    ASSERT_TRUE(waitFor([] { return s_client->hasNote("ringing"); }));
    ASSERT_TRUE(Client::callTerminate(id.c_str(), "hangup"));
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    EXPECT_EQ(far.wait(), 0) << far.log();
}

// The far end answers late; its INFO requests and RFC 2833 events become
// DTMF reports, and the station's packets reach its media port unchanged.
TEST_F(CallTest, LateAnswerCarriesDtmfBothWaysAndWholePackets)
{
    int media = mediaSocket();
    int video = mediaSocket();
    int localRtp = testsupport::freePort(testsupport::Transport::Udp);
    // Fixes the station's RTP port before the call is placed, so the test knows where to send its
    // event packets. The 0 set at the end gives the choice back to the engine.
    Engine::s_audioPort = localRtp;
    Engine::s_videoPort = testsupport::freePort(testsupport::Transport::Udp);

    Sipp far;
    // The scenario writes these ports into its answer, which makes the station send its media to
    // the test's own sockets.
    ASSERT_TRUE(far.start("uas_answer_dtmf.xml", {"-key", "rtp_port", std::to_string(socketPort(media)), "-key",
                                                  "video_port", std::to_string(socketPort(video))}));
    std::string id = place(far.uri());
    ASSERT_TRUE(waitFor([] { return s_client->hasNote("answered"); })) << far.log();
    EXPECT_TRUE(s_client->notedBefore("ringing", "answered"));
    // Both INFO digits are awaited before any event packet is sent. That fixes the order of the
    // reports compared below.
    ASSERT_TRUE(waitFor([] { return s_dtmf.seen().size() >= 2; }));

    // Three packets of one event (key 7), the last with the end bit.
    sockaddr_in station{};
    station.sin_family = AF_INET;
    station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    station.sin_port = htons(uint16_t(localRtp));
    for (int i = 0; i < 3; ++i) {
        // The first packet has the marker bit, 0x80 + 101 = 0xe5. All three share the timestamp
        // bytes 0, 0, 1, 0, which makes them one event. In the payload, 7 is the key, 0x0a the
        // volume, 0x8a the same with the end bit, and 160 the duration. The sequence number rises
        // with i, so the packets are no copies, yet one report is expected.
        uint8_t event[16] = {0x80, uint8_t(i == 0 ? 0xe5 : 101),  0, uint8_t(i), 0, 0, 1, 0, 7, 7, 7, 7,
                             7,    uint8_t(i == 2 ? 0x8a : 0x0a), 0, 160};
        ::sendto(media, event, sizeof(event), 0, reinterpret_cast<sockaddr*>(&station), sizeof(station));
    }
    ASSERT_TRUE(waitFor([] { return s_dtmf.seen().size() >= 3; }));
    EXPECT_EQ(s_dtmf.seen(), (std::vector<std::string>{"5/sipInfo", "#/sipInfo", "7/rfc2833"}));

    uint8_t packet[172] = {0x80, 0x08, 0x12, 0x34};
    // A pattern that varies from byte to byte: 12 * 7 = 84 for the first, and 37 * 7 = 259 wraps
    // to 3. A byte changed or moved on the way shows in the memcmp.
    for (unsigned i = 12; i < sizeof(packet); ++i)
        packet[i] = uint8_t(i * 7);
    ASSERT_TRUE(s_client->m_audioSender.load());
    EXPECT_EQ(s_client->m_audioSender.load()->send(packet, sizeof(packet)), int(sizeof(packet)));
    // Larger than the packet, so that added bytes would show in the length and not be cut off.
    uint8_t got[2048];
    // Bounds each recv() to 30 s: a packet that never comes gives -1 and a failed check, not a
    // hanging test.
    timeval tv{30, 0};
    ::setsockopt(media, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ssize_t n = ::recv(media, got, sizeof(got), 0);
    ASSERT_EQ(n, ssize_t(sizeof(packet)));
    EXPECT_EQ(std::memcmp(got, packet, sizeof(packet)), 0);

    // A payload type from the dynamic range, as video uses. The rest of the packet is kept for the
    // second comparison.
    packet[1] = 96;
    ASSERT_TRUE(s_client->m_videoSender.load());
    EXPECT_EQ(s_client->m_videoSender.load()->send(packet, sizeof(packet)), int(sizeof(packet)));
    ::setsockopt(video, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    n = ::recv(video, got, sizeof(got), 0);
    ASSERT_EQ(n, ssize_t(sizeof(packet)));
    EXPECT_EQ(std::memcmp(got, packet, sizeof(packet)), 0);

    ASSERT_TRUE(Client::callTerminate(id.c_str(), "hangup"));
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    EXPECT_EQ(far.wait(), 0) << far.log();
    // The sender object is still there after the call, but it no longer sends: -1 instead of the
    // packet's length.
    EXPECT_EQ(s_client->m_videoSender.load()->send(packet, sizeof(packet)), -1) << "the call released its sender";
    ::close(media);
    ::close(video);
    Engine::s_audioPort = 0;
    Engine::s_videoPort = 0;
}

TEST_F(CallTest, MessageIsRepeatedWithCredentialsAfterA401)
{
    Sipp far;
    ASSERT_TRUE(far.start("uas_message_auth.xml"));
    Message* msg = Client::buildMessage("msg.execute", line().c_str());
    msg->addParam("callto", ("sip/" + far.uri()).c_str());
    msg->addParam("uri", far.uri().c_str());
    msg->addParam("user", "1001");
    msg->addParam("authname", "1001");
    msg->addParam("password", "door-secret");
    msg->addParam("xsip_type", "text/plain");
    msg->addParam("xsip_body", "open the door");
    // The engine takes the message over and deletes it after dispatch, so msg must not be used
    // after this line.
    ASSERT_TRUE(Engine::enqueue(msg));
    ASSERT_TRUE(waitFor([] {
        auto codes = s_client->messageCodes();
        return !codes.empty() && codes.back() == 200;
    }));
    // Both answers reach the client: the challenge is reported with its 401 before the repeated
    // request brings the 200.
    EXPECT_EQ(s_client->messageCodes(), (std::vector<int>{401, 200}));
    EXPECT_EQ(s_client->messageBody(), "received\r\n");
    EXPECT_EQ(far.wait(), 0) << far.log();
}

TEST_F(CallTest, IncomingMessageIsAnsweredWithTheClientsReply)
{
    Sipp far;
    ASSERT_TRUE(far.start("uac_message.xml", {"127.0.0.1:" + std::to_string(s_station->agent().port())}));
    EXPECT_EQ(far.wait(), 0) << far.log();
    // Can be checked without waiting: the scenario has ended with the station's answer, and that
    // answer is made from what solveMessage() returned, so the code was recorded before.
    EXPECT_EQ(s_client->messageCodes(), std::vector<int>{0});
    EXPECT_EQ(s_client->messageBody(), "who is there?\r\n");
    // Compares only the first 15 characters, because the rest of the address is not fixed.
    EXPECT_EQ(s_client->messageFrom().substr(0, 15), "<sip:2001@127.0");
}

// Callers that do what softphones will not do on demand. The station
// answers each (but OPTIONS); the scenario passing is the check of the SIP
// side, the client's notes and the media that of the station's.
TEST_F(CallTest, UnusualCallersAreAnsweredSoundly)
{
    struct Case {
        const char* scenario;
        bool answer;
        bool shortTimers;   // the ACK's wait ends after 64 x T1 = 3.2 s
        bool mediaToAckSdp; // the station's audio reaches the port the ACK gave
    };
    const Case cases[] = {
        {"uac_cancel_after_answer.xml", true, false, false},
        {"uac_wrong_dialog.xml", true, false, false},
        {"uac_delayed_offer.xml", true, false, true},
        {"uac_no_ack.xml", true, true, false},
        {"uac_options.xml", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // SetUp() ran once for the whole table, so each row clears what the row before left.
        // Otherwise the wait for an incoming call would be satisfied by an old id.
        s_client->clear();
        s_dtmf.clear();
        // Changed before the scenario starts, so the call runs on the short timers from its first
        // message.
        if (c.shortTimers)
            s_station->agent().setTimers(50000, 400000, 500000);
        int media = mediaSocket();
        Sipp far;
        // Each scenario is given the sink port, including those whose row does not look at the
        // media.
        ASSERT_TRUE(far.start(c.scenario, {"-key", "rtp_sink", std::to_string(socketPort(media)),
                                           "127.0.0.1:" + std::to_string(s_station->agent().port())}));
        if (c.answer) {
            ASSERT_TRUE(waitFor([] { return !s_client->incoming().empty(); })) << far.log();
            ClientChannel* chan = ClientDriver::s_driver.load()->findChan(s_client->incoming().c_str());
            ASSERT_TRUE(chan);
            chan->callAnswer(true);
            chan->deref();
        }
        if (c.mediaToAckSdp) {
            timeval tv{0, 100000};
            ::setsockopt(media, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            uint8_t got[512];
            // Repeated until a packet arrives, because the station learns the port only from the
            // ACK, which may come after the first packets have gone. Each round sends one packet
            // and waits up to 100 ms for it.
            EXPECT_TRUE(waitFor([&] { return sendAudio(1) == 1 && ::recv(media, got, sizeof(got), 0) > 0; }));
        }
        // The scenario runs to its end first, since it is the far end, or a timer running out,
        // that ends these calls.
        EXPECT_EQ(far.wait(), 0) << far.log();
        if (c.answer) {
            expectIncomingEnded();
        }
        // The row that sends INFO for a dialog that does not exist must leave no trace here; the
        // other rows press no key.
        EXPECT_TRUE(s_dtmf.seen().empty()) << "an INFO outside the dialog was taken";
        if (c.shortTimers)
            s_station->agent().setTimers(500000, 4000000, 5000000);
        ::close(media);
    }
}

// One 100 Trying per INVITE, whatever else the station sends.
TEST_F(CallTest, NewInviteGetsOneTrying)
{
    int sock = testsupport::loopbackSocket(SOCK_DGRAM);
    int port = socketPort(sock);
    // Written with its line ends in place because it goes out as it is, without RawPeer. It has no
    // body, so the call arrives without an offer.
    std::string invite = "INVITE sip:1001@127.0.0.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:" +
                         std::to_string(port) +
                         ";branch=z9hG4bKtrying1\r\n"
                         "From: <sip:2001@127.0.0.1>;tag=t1\r\nTo: <sip:1001@127.0.0.1>\r\n"
                         "Call-ID: trying-once\r\nCSeq: 1 INVITE\r\nContact: <sip:2001@127.0.0.1:" +
                         std::to_string(port) + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in station{};
    station.sin_family = AF_INET;
    station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    station.sin_port = htons(uint16_t(s_station->agent().port()));
    ::sendto(sock, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&station), sizeof(station));
    // Both would be sent before the client hears of the call.
    ASSERT_TRUE(waitFor([] { return !s_client->incoming().empty(); }));
    int tryings = 0;
    char buf[4096];
    ssize_t n;
    // Empties the socket without blocking. Only start lines with 100 are counted; other
    // provisional answers, such as a 180, do not matter here.
    while ((n = ::recv(sock, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        tryings += std::string(buf, size_t(n)).rfind("SIP/2.0 100 ", 0) == 0;
    EXPECT_EQ(tryings, 1);
    ASSERT_TRUE(Client::callTerminate(s_client->incoming().c_str(), "busy"));
    expectIncomingEnded();
    ::close(sock);
}

TEST_F(CallTest, RegistersThroughAProxyChallengeAndARegistrarChallenge)
{
    Sipp registrar;
    // The scenario asks for credentials twice, once as a proxy and once as the registrar, and the
    // station has to satisfy both before it reports the login.
    ASSERT_TRUE(registrar.start("uas_register_proxy_auth.xml"));
    std::string server = registrar.uri().substr(registrar.uri().find('@') + 1);
    TextWindow account("account", {{"acc_protocol", "sip"},
                                   {"acc_username", "1003"},
                                   {"acc_proto_sip_authname", "1003"},
                                   {"acc_password", "third-secret"},
                                   {"acc_proto_sip_server", server},
                                   {"acc_proto_sip_interval", "300"}});
    ASSERT_TRUE(s_client->action(&account, "acc_accept"));
    EXPECT_TRUE(waitFor([&] { return s_client->hasLogin("sip:1003@" + server + "=true"); }));
    EXPECT_EQ(registrar.wait(), 0) << registrar.log();
}

// ---- Hostile and unusual peers, in raw SIP over UDP ---------------------

// A far end speaking raw SIP on a loopback port of its own.
class RawPeer {
public:
    RawPeer() : m_sock(mediaSocket()) {}
    ~RawPeer() { ::close(m_sock); }
    // The destructor closes the socket, so a copy would close the same descriptor a second time.
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    int port() const { return socketPort(m_sock); }

    // Sends text (lines ended by '\n', "$PORT" this peer's port, "$STATION"
    // the station's) with body and its Content-Length.
    void send(std::string text, const std::string& body = std::string()) const
    {
        // Ends the header part, so text has to end with a line end and must not hold an empty line
        // itself. Only $STATION is replaced here; callers pass the text through local() first to
        // fill in $PORT.
        text = substitute(text) + "Content-Length: " + std::to_string(body.size()) + "\n\n";
        std::string wire;
        for (char c : text) {
            // Only header lines get the '\r'. The body goes out byte for byte, so it has to bring
            // its own line ends, and its size matches the Content-Length.
            if (c == '\n')
                wire += '\r';
            wire += c;
        }
        wire += body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(s_stationPort()));
        ::sendto(m_sock, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The next message whose start line begins with start (others are
    // skipped); empty when none came in time.
    std::string expect(const std::string& start, int ms = 10000) const
    {
        std::string found;
        waitFor(
            [&] {
                char buf[8192];
                ssize_t n;
                // Whatever does not match is read and dropped for good, so calls have to follow
                // the order on the wire. Waiting for "SIP/2.0 200" also discards the 100 and 180
                // before it, and a later wait for those would come back empty.
                while ((n = ::recv(m_sock, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
                    std::string text(buf, size_t(n));
                    if (text.rfind(start, 0) == 0) {
                        found = text;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    static std::string substitute(std::string text)
    {
        for (const auto& key : {std::make_pair(std::string("$STATION"), s_stationPort())}) {
            // Ends because the port is written in digits, so a replacement never brings the key
            // back into the text.
            for (size_t at; (at = text.find(key.first)) != std::string::npos;)
                text.replace(at, key.first.size(), std::to_string(key.second));
        }
        return text;
    }
    std::string local(std::string text) const
    {
        for (size_t at; (at = text.find("$PORT")) != std::string::npos;)
            text.replace(at, 5, std::to_string(port()));
        return text;
    }
    // A function and not a number, so the port is asked for at the moment of sending. It has to be
    // set before the first send(), as HostileTest::SetUp() does; calling an empty std::function
    // throws.
    static std::function<int()> s_stationPort;

private:
    int m_sock;
};
std::function<int()> RawPeer::s_stationPort;

// The value of the first header of that name in a message text.
std::string headerOf(const std::string& msg, const std::string& name)
{
    std::istringstream lines(msg);
    // getline() cuts at '\n' and leaves the '\r', so the empty line between header and body reads
    // as "\r". Stopping there keeps the search out of the body.
    for (std::string line; std::getline(lines, line) && line != "\r";) {
        // The colon has to follow the name directly and case counts, so "To" does not match a
        // longer name. Of a repeated header, only the first is returned.
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            return value;
        }
    }
    return std::string();
}

std::string bodyOf(const std::string& msg)
{
    size_t end = msg.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : msg.substr(end + 4);
}

std::string tagIn(const std::string& headerValue)
{
    size_t at = headerValue.find(";tag=");
    // The tag runs to the next ';' or to the end. From "<sip:a@b>;tag=far1;x=1" the result is
    // "far1". When no ';' follows, the count becomes very large and substr() stops at the end of
    // the text.
    return at == std::string::npos ? std::string() : headerValue.substr(at + 5, headerValue.find(';', at + 5) - at - 5);
}

// An audio offer at port with the m= line's formats and their attribute lines.
std::string offerSdp(int port, const std::string& formats, const std::string& attributes = std::string(),
                     int version = 1)
{
    // The version goes into the o= line and has to rise with each changed offer of the same
    // session. Each attribute line has to bring its own "\r\n". Port 4000 and formats "0 101" give
    // "m=audio 4000 RTP/AVP 0 101".
    return "v=0\r\no=far 77 " + std::to_string(version) +
           " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + "m=audio " + std::to_string(port) +
           " RTP/AVP " + formats + "\r\n" + attributes;
}

// An INVITE from the peer (as 2001, its Contact on its own port) to the station.
std::string inviteFrom(const RawPeer& peer, const std::string& callId, const std::string& fromTag, int cseq,
                       const std::string& branch, const std::string& extra = std::string())
{
    // The To header has no tag, which is what makes this a new call and not a request inside a
    // dialog. $STATION stays in the text until send(), and extra has to consist of whole lines
    // ended by '\n'.
    return peer.local("INVITE sip:1001@127.0.0.1:$STATION SIP/2.0\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:$PORT;branch=z9hG4bK" +
                      branch +
                      "\n"
                      "From: <sip:2001@127.0.0.1:$PORT>;tag=" +
                      fromTag +
                      "\nTo: <sip:1001@127.0.0.1>\n"
                      "Call-ID: " +
                      callId + "\nCSeq: " + std::to_string(cseq) +
                      " INVITE\nContact: <sip:2001@127.0.0.1:$PORT>\nMax-Forwards: 70\n" + extra +
                      "Content-Type: application/sdp\n");
}

// The ACK of a final answer: a 2xx's in a transaction of its own, a failure's in the INVITE's.
void ack(const RawPeer& peer, const std::string& answer, const std::string& branch)
{
    // An ACK keeps the number of its INVITE and changes only the method: "1 INVITE" yields "1".
    // From and To are copied from the answer, so the station's To tag is included.
    std::string cseq = headerOf(answer, "CSeq");
    peer.send(peer.local("ACK sip:1001@127.0.0.1:$STATION SIP/2.0\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:$PORT;branch=z9hG4bK" +
                         branch + "\nFrom: " + headerOf(answer, "From") + "\nTo: " + headerOf(answer, "To") +
                         "\nCall-ID: " + headerOf(answer, "Call-ID") + "\nCSeq: " + cseq.substr(0, cseq.find(' ')) +
                         " ACK\nMax-Forwards: 70\n"));
}

// A request of the peer in the dialog its INVITE set up (answered by ok).
void inDialogRequest(const RawPeer& peer, const std::string& ok, const std::string& method, int cseq,
                     const std::string& extra, const std::string& body = std::string())
{
    // From and To can be copied as they are because the peer was the caller, so From is its own
    // side. Method, number and Call-ID together give each request a branch of its own; cseq has to
    // be higher than in the dialog's previous request.
    peer.send(peer.local(method + " sip:1001@127.0.0.1:$STATION SIP/2.0\n" +
                         "Via: SIP/2.0/UDP 127.0.0.1:$PORT;branch=z9hG4bK" + method + std::to_string(cseq) +
                         headerOf(ok, "Call-ID") + "\nFrom: " + headerOf(ok, "From") + "\nTo: " + headerOf(ok, "To") +
                         "\nCall-ID: " + headerOf(ok, "Call-ID") + "\nCSeq: " + std::to_string(cseq) + " " + method +
                         "\nContact: <sip:2001@127.0.0.1:$PORT>\nMax-Forwards: 70\n" + extra),
              body);
}

// The o= version of an SDP text.
std::string sdpVersion(const std::string& sdp)
{
    size_t o = sdp.find("o=");
    std::istringstream words(sdp.substr(o + 2, sdp.find('\r', o) - o - 2));
    std::string user, id, version;
    words >> user >> id >> version;
    return version;
}

// The peer's answer to a request of the station, with its To tag.
void answerRequest(const RawPeer& peer, const std::string& request, const std::string& status,
                   const std::string& extra = std::string(), const std::string& body = std::string())
{
    std::string to = headerOf(request, "To");
    // A request inside a dialog already carries the peer's tag and keeps it. For the others the
    // tag is the same each time, so provisional and final answers belong to one dialog.
    if (tagIn(to).empty())
        to += ";tag=peer";
    peer.send("SIP/2.0 " + status + "\nVia: " + headerOf(request, "Via") + "\nFrom: " + headerOf(request, "From") +
                  "\nTo: " + to + "\nCall-ID: " + headerOf(request, "Call-ID") +
                  "\nCSeq: " + headerOf(request, "CSeq") + "\n" + extra,
              body);
}

class HostileTest : public CallTest {
protected:
    void SetUp() override
    {
        CallTest::SetUp();
        RawPeer::s_stationPort = [] { return s_station->agent().port(); };
    }
    // The peer's INVITE answered by the station; the 200, ACKed.
    std::string answeredCall(const RawPeer& peer, const std::string& callId, int media,
                             const std::string& extra = std::string())
    {
        // The call starts with CSeq 1, so tests go on with 2. The INVITE and the ACK get different
        // branches because the ACK of a 200 is a transaction of its own. An empty result means
        // that some step failed, so callers assert that it is not empty.
        peer.send(inviteFrom(peer, callId, "far1", 1, callId + "i", extra),
                  offerSdp(media, "0 101", "a=rtpmap:101 telephone-event/8000\r\n"));
        if (!waitFor([] { return !s_client->incoming().empty(); }))
            return std::string();
        ClientChannel* chan = ClientDriver::s_driver.load()->findChan(s_client->incoming().c_str());
        if (!chan)
            return std::string();
        chan->callAnswer(true);
        chan->deref();
        std::string ok = peer.expect("SIP/2.0 200");
        if (!ok.empty())
            ack(peer, ok, callId + "a");
        return ok;
    }
    // Ends the incoming call by the peer's BYE.
    void peerHangsUp(const RawPeer& peer, const std::string& ok, int cseq)
    {
        // cseq has to lie above every number the test has used in this dialog. The 200 is read
        // first, then the station's side is checked.
        inDialogRequest(peer, ok, "BYE", cseq, "");
        EXPECT_FALSE(peer.expect("SIP/2.0 200").empty());
        expectIncomingEnded();
    }
};

TEST_F(HostileTest, OfferWithNoUsableFormatIsRefusedAndNoCallOffered)
{
    // Each row offers nothing the station can use for sound: G729 as static type 18, AMR on a
    // dynamic type, and G722 as type 9. The telephone-event beside G722 carries keys only, so it
    // must not be taken for a usable audio format.
    const struct {
        const char* name;
        const char* formats;
        const char* attributes;
    } cases[] = {
        {"only G729", "18", ""},
        {"only AMR", "96", "a=rtpmap:96 AMR/8000\r\na=fmtp:96 octet-align=1\r\n"},
        {"G722 and telephone-event", "9 101", "a=rtpmap:101 telephone-event/8000\r\n"},
    };
    RawPeer peer;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own Call-ID and branch, so no INVITE is taken for a repeat of the one
        // before. The same branch serves the ACK, since the ACK of a failure belongs to the
        // INVITE's transaction.
        std::string branch = "nomedia" + std::to_string(++n);
        peer.send(inviteFrom(peer, "nomedia-" + std::to_string(n), "t", 1, branch),
                  offerSdp(4000, c.formats, c.attributes));
        std::string refusal = peer.expect("SIP/2.0 488");
        EXPECT_FALSE(refusal.empty());
        ack(peer, refusal, branch);
    }
    EXPECT_TRUE(s_client->incoming().empty()) << "a call was offered";
    EXPECT_FALSE(s_client->hasNote("startup"));
}

TEST_F(HostileTest, ReinviteIsAnsweredByOfferAnswerAndTheNewPortFollowed)
{
    RawPeer peer;
    int first = mediaSocket(), second = mediaSocket();
    std::string ok = answeredCall(peer, "reinvite-1", socketPort(first));
    ASSERT_FALSE(ok.empty());
    std::string version = sdpVersion(bodyOf(ok));
    EXPECT_NE(bodyOf(ok).find("a=sendrecv"), std::string::npos);
    uint8_t got[512];
    timeval tv{0, 100000};
    ::setsockopt(first, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Shows that the audio reaches the first port before anything is renegotiated, so the later
    // arrival at the second port is an effect of the re-offers.
    EXPECT_TRUE(waitFor([&] { return sendAudio(1) == 1 && ::recv(first, got, sizeof(got), 0) > 0; }));

    // The answer mirrors the offer: who only sends is answered with receive only. The second row
    // repeats the first, so the answer stays the same and must keep its version.
    const struct {
        const char* offered;  // the direction the re-offer gives
        const char* answered; // the answer's direction
        bool changed;         // whether the answer differs from the one before
    } steps[] = {
        {"sendonly", "recvonly", true}, {"sendonly", "recvonly", false}, {"inactive", "inactive", true},
        {"recvonly", "sendonly", true}, {"sendrecv", "sendrecv", true},
    };
    int cseq = 2, expectedVersion = std::stoi(version);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.offered);
        // cseq also serves as the version of the offer, so both rise by one with each round.
        inDialogRequest(peer, ok, "INVITE", cseq, "Content-Type: application/sdp\n",
                        offerSdp(socketPort(second), "0", std::string("a=") + step.offered + "\r\n", cseq));
        std::string answer = peer.expect("SIP/2.0 200");
        ASSERT_FALSE(answer.empty());
        ack(peer, answer, "reack" + std::to_string(cseq));
        // The bool adds 1 or 0. Starting from version v, the five answers carry v+1, v+1, v+2, v+3
        // and v+4.
        expectedVersion += step.changed;
        EXPECT_EQ(sdpVersion(bodyOf(answer)), std::to_string(expectedVersion)) << bodyOf(answer);
        EXPECT_NE(bodyOf(answer).find(std::string("a=") + step.answered + "\r\n"), std::string::npos) << bodyOf(answer);
        ++cseq;
    }
    // The station's audio now goes to the port the re-offers gave.
    while (::recv(second, got, sizeof(got), MSG_DONTWAIT) > 0) {
    }
    EXPECT_TRUE(waitFor([&] { return sendAudio(1) == 1 && ::recv(second, got, sizeof(got), 0) > 0; }));
    peerHangsUp(peer, ok, cseq);
    ::close(first);
    ::close(second);
}

TEST_F(HostileTest, InfoBodiesReportOnlyTheDigitsTheirFormatsDefine)
{
    RawPeer peer;
    int media = mediaSocket();
    std::string ok = answeredCall(peer, "info-digits", socketPort(media));
    ASSERT_FALSE(ok.empty());
    // The refused bodies come first: empty or unknown signals, a name that only ends in "Signal",
    // control and quote characters, a number past the keys, and an unknown type, which gets 415
    // instead of 400. Any report they caused would stand ahead of the three good ones.
    const struct {
        const char* type;
        std::string body;
        const char* status;
    } cases[] = {
        {"application/dtmf-relay", "Signal=\r\nDuration=160\r\n", "400"},
        {"application/dtmf-relay", "Signal=Z\r\nDuration=160\r\n", "400"},
        {"application/dtmf-relay", "XSignal=9\r\nDuration=160\r\n", "400"},
        {"application/dtmf-relay", "Signal=\x01\r\n", "400"},
        {"application/dtmf-relay", "Signal=\"\r\n", "400"},
        {"application/dtmf-relay", "Signal=17\r\n", "400"},
        {"application/dtmf", "\xff", "400"},
        {"application/dtmf", "", "400"},
        {"text/plain", "5", "415"},
        // Digits as the formats define them: keys, and event numbers.
        {"application/dtmf-relay", "Signal= 8 \r\nDuration=160\r\n", "200"},
        {"application/dtmf-relay", "Duration=160\r\nsignal=11\r\n", "200"},
        {"application/dtmf", "b", "200"},
    };
    int cseq = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + std::string(" ") + c.body);
        // The next INFO goes out only after the answer to this one was awaited, so the reports
        // come in the table's order.
        inDialogRequest(peer, ok, "INFO", cseq++, std::string("Content-Type: ") + c.type + "\n", c.body);
        EXPECT_FALSE(peer.expect(std::string("SIP/2.0 ") + c.status).empty());
    }
    ASSERT_TRUE(waitFor([] { return s_dtmf.seen().size() >= 3; }));
    // The blanks around 8 are dropped, 11 is the event number of '#', and the letter b is reported
    // in upper case.
    EXPECT_EQ(s_dtmf.seen(), (std::vector<std::string>{"8/sipInfo", "#/sipInfo", "B/sipInfo"}));
    peerHangsUp(peer, ok, cseq);
    ::close(media);
}

TEST_F(HostileTest, KeySentBothAsInfoAndAsEventIsReportedOnce)
{
    RawPeer peer;
    int media = mediaSocket();
    std::string ok = answeredCall(peer, "dtmf-twice", socketPort(media));
    ASSERT_FALSE(ok.empty());
    sockaddr_in station{};
    socklen_t len = sizeof(station);
    // The station's RTP port, from its answer.
    std::string sdp = bodyOf(ok);
    // The port follows the 8 characters of "m=audio ", and stoi() stops at the space after it:
    // "m=audio 40000 RTP/AVP 0" gives 40000.
    int rtpPort = std::stoi(sdp.substr(sdp.find("m=audio ") + 8));
    station.sin_family = AF_INET;
    station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    station.sin_port = htons(uint16_t(rtpPort));
    (void)len;
    int cseq = 2;
    // The same key twice and then another: the second 4 is a new key press and has to be reported,
    // while the INFO copy of each press is not.
    for (char key : {'4', '4', '9'}) {
        int event = key - '0';
        for (int i = 0; i < 3; ++i) {
            // cseq separates the key presses. The first, with cseq 2, has sequence numbers 8, 9,
            // 10 and timestamp 512; the next has 12, 13, 14 and 768. The three packets of one
            // press share a timestamp and count as one event.
            uint8_t packet[16] = {0x80,
                                  uint8_t(i == 0 ? 0xe5 : 101),
                                  0,
                                  uint8_t(cseq * 4 + i),
                                  0,
                                  0,
                                  uint8_t(cseq),
                                  0,
                                  7,
                                  7,
                                  7,
                                  7,
                                  uint8_t(event),
                                  uint8_t(i == 2 ? 0x8a : 0x0a),
                                  0,
                                  160};
            ::sendto(media, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&station), sizeof(station));
        }
        inDialogRequest(peer, ok, "INFO", cseq++, "Content-Type: application/dtmf-relay\n",
                        std::string("Signal=") + key + "\r\nDuration=100\r\n");
        EXPECT_FALSE(peer.expect("SIP/2.0 200").empty());
        // The next key pressed comes later than its copies.
        Thread::msleep(1100);
    }
    EXPECT_TRUE(waitFor([] { return s_dtmf.seen().size() >= 3; }));
    std::vector<std::string> keys;
    // Only the key is compared, because the event or the INFO may be taken first and the way of
    // detection in the report differs accordingly.
    for (const std::string& seen : s_dtmf.seen())
        keys.push_back(seen.substr(0, 1));
    EXPECT_EQ(keys, (std::vector<std::string>{"4", "4", "9"}));
    peerHangsUp(peer, ok, cseq);
    ::close(media);
}

TEST_F(HostileTest, InviteOnACallIdInUseIsANewCallUnlessItIsTheSameOneAgain)
{
    RawPeer peer;
    int media = mediaSocket();
    const std::string sdp = offerSdp(socketPort(media), "0");
    peer.send(inviteFrom(peer, "shared-id", "first", 1, "share1"), sdp);
    ASSERT_TRUE(waitFor([] { return !s_client->incoming().empty(); }));
    std::string firstCall = s_client->incoming();
    // Dropped before the next call comes in and takes the place of this one in the client. The
    // call itself goes on and is ended by its id further down.
    s_client->releaseIncoming();
    // The same INVITE by another path: same tags and CSeq, another branch.
    peer.send(inviteFrom(peer, "shared-id", "first", 1, "share1-forked"), sdp);
    std::string loop = peer.expect("SIP/2.0 482");
    EXPECT_FALSE(loop.empty());
    ack(peer, loop, "share1-forked");
    // Another caller that chose the same Call-ID.
    peer.send(inviteFrom(peer, "shared-id", "second", 1, "share2"), sdp);
    // The incoming id changes only when a second channel starts, so a different id shows that the
    // INVITE was taken as a call of its own.
    EXPECT_TRUE(waitFor([&] { return !s_client->incoming().empty() && s_client->incoming() != firstCall; }));
    s_client->releaseIncoming();
    // A check that nothing comes, so it always uses up its time; 500 ms keeps that short.
    EXPECT_TRUE(peer.expect("SIP/2.0 481", 500).empty());
    for (const std::string& id : {firstCall, s_client->incoming()}) {
        ASSERT_TRUE(Client::callTerminate(id.c_str(), "busy"));
        std::string busy = peer.expect("SIP/2.0 486");
        EXPECT_FALSE(busy.empty());
        // Both calls share the Call-ID, so only the From tag tells which INVITE was refused, and
        // the ACK needs that INVITE's branch.
        ack(peer, busy, tagIn(headerOf(busy, "From")) == "first" ? "share1" : "share2");
    }
    ::close(media);
}

// The station ends a call that came through a record-routing proxy from a
// phone with a GRUU: its BYE goes through the proxy to the whole Contact.
TEST_F(HostileTest, ByeOfACalleeFollowsTheRouteSetToTheWholeContact)
{
    RawPeer peer;
    int media = mediaSocket();
    // The peer plays the nearest proxy as well as the phone. The ftag parameter means nothing to
    // the station, but has to come back unchanged in the answer and in the Route.
    std::string ok = answeredCall(peer, "callee-bye", socketPort(media),
                                  peer.local("Record-Route: <sip:127.0.0.1:$PORT;lr;ftag=far1>\n"
                                             "Record-Route: <sip:10.9.9.9;lr>\n"));
    ASSERT_FALSE(ok.empty());
    EXPECT_NE(ok.find(peer.local("Record-Route: <sip:127.0.0.1:$PORT;lr;ftag=far1>")), std::string::npos);
    ASSERT_TRUE(Client::callTerminate(s_client->incoming().c_str(), "hangup"));
    std::string bye = peer.expect("BYE ");
    ASSERT_FALSE(bye.empty()) << "the BYE did not come through the proxy";
    EXPECT_EQ(bye.substr(0, bye.find('\r')), peer.local("BYE sip:2001@127.0.0.1:$PORT SIP/2.0"));
    // The called side keeps the order in which the Record-Route headers came: the peer first, then
    // 10.9.9.9.
    EXPECT_NE(bye.find(peer.local("Route: <sip:127.0.0.1:$PORT;lr;ftag=far1>\r\nRoute: <sip:10.9.9.9;lr>\r\n")),
              std::string::npos)
        << bye;
    answerRequest(peer, bye, "200 OK");
    expectIncomingEnded();
    ::close(media);
}

// A call the station places through a proxy that challenges the INVITE; the
// far end answers with a GRUU through record-routing proxies. The BYE goes
// to the GRUU with its parameters, by the route set, with the next CSeq.
TEST_F(HostileTest, ByeOfACallerFollowsTheRouteSetWithTheNextCSeq)
{
    RawPeer peer;
    int media = mediaSocket();
    place(peer.local("sip:2001@127.0.0.1:$PORT"));
    std::string invite = peer.expect("INVITE ");
    ASSERT_FALSE(invite.empty());
    answerRequest(peer, invite, "407 Proxy Authentication Required",
                  "Proxy-Authenticate: Digest realm=\"proxy.test\", nonce=\"n1\", algorithm=MD5\n");
    std::string again = peer.expect("INVITE ");
    ASSERT_FALSE(again.empty());
    // The challenged INVITE had number 1; repeating it with credentials is a new request and takes
    // 2. This also shows that expect() did not pick up a retransmission of the first.
    EXPECT_EQ(headerOf(again, "CSeq"), "2 INVITE");
    // The Contact names port 9 and not the peer's, so an ACK or BYE sent straight to it would not
    // arrive here. The peer sees them only if they follow the route set.
    answerRequest(peer, again, "200 OK",
                  peer.local("Record-Route: <sip:10.9.9.9;lr>\nRecord-Route: <sip:127.0.0.1:$PORT;lr>\n"
                             "Contact: <sip:2001@127.0.0.1:9;gr=urn:uuid:f81d4fae-7dec>;+sip.instance=\"<urn:x>\"\n"
                             "Content-Type: application/sdp\n"),
                  offerSdp(socketPort(media), "0"));
    std::string ackOfOk = peer.expect("ACK ");
    EXPECT_EQ(ackOfOk.substr(0, ackOfOk.find('\r')), "ACK sip:2001@127.0.0.1:9;gr=urn:uuid:f81d4fae-7dec SIP/2.0");
    ASSERT_TRUE(waitFor([] { return s_client->hasNote("answered"); }));
    ASSERT_TRUE(Client::callTerminate(s_client->activeChannel(), "hangup"));
    std::string bye = peer.expect("BYE ");
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(bye.substr(0, bye.find('\r')), "BYE sip:2001@127.0.0.1:9;gr=urn:uuid:f81d4fae-7dec SIP/2.0");
    EXPECT_NE(bye.find(peer.local("Route: <sip:127.0.0.1:$PORT;lr>\r\nRoute: <sip:10.9.9.9;lr>\r\n")),
              std::string::npos)
        << bye;
    // The INVITEs used 1 and 2, and the ACK repeats 2 without using up a number, so the BYE gets
    // 3.
    EXPECT_EQ(headerOf(bye, "CSeq"), "3 BYE");
    answerRequest(peer, bye, "200 OK", "");
    EXPECT_TRUE(waitFor([] { return s_client->hasNote("destroyed"); }));
    ::close(media);
}

// A registrar that challenges, grants a short interval and then asks for a
// longer one: each REGISTER on the Call-ID takes a higher CSeq, and a 423 is
// answered once with the Min-Expires it names.
TEST_F(HostileTest, RegistrationsTakeHigherCSeqsAndTakeMinExpiresOnce)
{
    RawPeer registrar;
    std::string server = "127.0.0.1:" + std::to_string(registrar.port());
    TextWindow account("account", {{"acc_protocol", "sip"},
                                   {"acc_username", "1004"},
                                   {"acc_proto_sip_authname", "1004"},
                                   {"acc_password", "fourth-secret"},
                                   {"acc_proto_sip_server", server},
                                   {"acc_proto_sip_interval", "1"}});
    ASSERT_TRUE(s_client->action(&account, "acc_accept"));
    // stoi() reads up to the space, so "2 REGISTER" gives 2.
    auto cseqOf = [](const std::string& request) { return std::stoi(headerOf(request, "CSeq")); };
    std::string first = registrar.expect("REGISTER ");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(headerOf(first, "Expires"), "1");
    // The account asked for 1 s; the refusal names 2 s, which the next REGISTER has to ask for.
    answerRequest(registrar, first, "423 Interval Too Brief", "Min-Expires: 2\n");
    std::string longer = registrar.expect("REGISTER ");
    ASSERT_FALSE(longer.empty());
    EXPECT_EQ(headerOf(longer, "Expires"), "2");
    EXPECT_GT(cseqOf(longer), cseqOf(first));
    // The challenge comes on the repeated request, so the longer interval and the credentials have
    // to work together in one registration.
    answerRequest(registrar, longer, "401 Unauthorized",
                  "WWW-Authenticate: Digest realm=\"reg.test\", nonce=\"r1\", algorithm=MD5\n");
    std::string withAuth = registrar.expect("REGISTER ");
    ASSERT_FALSE(withAuth.empty());
    EXPECT_EQ(cseqOf(withAuth), cseqOf(longer) + 1);
    // The 2 s granted here make the refresh due after 1 s, well within the 5 s allowed for it
    // below.
    answerRequest(registrar, withAuth, "200 OK", registrar.local("Contact: <sip:1004@127.0.0.1>;expires=2\n"));
    ASSERT_TRUE(waitFor([&] { return s_client->hasLogin("sip:1004@" + server + "=true"); }));
    // The refresh, due after half the interval.
    std::string refresh = registrar.expect("REGISTER ", 5000);
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(headerOf(refresh, "Call-ID"), headerOf(first, "Call-ID"));
    EXPECT_GT(cseqOf(refresh), cseqOf(withAuth));
    // A second 423 after a success is taken once more; a repeated one is final.
    answerRequest(registrar, refresh, "423 Interval Too Brief", "Min-Expires: 3\n");
    std::string again = registrar.expect("REGISTER ");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(headerOf(again, "Expires"), "3");
    // The previous REGISTER was already the answer to a 423, with no success in between, so this
    // one ends the attempt. The station must send nothing more and report the login as lost.
    answerRequest(registrar, again, "423 Interval Too Brief", "Min-Expires: 4\n");
    EXPECT_TRUE(registrar.expect("REGISTER ", 1500).empty()) << "a 423 was taken twice in a row";
    EXPECT_TRUE(waitFor([&] { return s_client->hasLogin("sip:1004@" + server + "=false"); }));
}

} // namespace
