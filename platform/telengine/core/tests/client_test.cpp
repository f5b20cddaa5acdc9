// The client, its channels, driver, logics and windows.
#include <telengine/Client.h>
#include <telengine/ClientDriver.h>
#include "EngineRunner.h"
#include "TestChannels.h"

#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Records every call update the engine reports, as "notify" names.
class TestClient : public Client {
public:
    TestClient() : Client("TestClient") {}
    // The note is the "notify" value, or an empty string if the message has none, kept in order of
    // arrival. The channel id is overwritten each time, so lastId() gives the one from the latest
    // update.
    void upLoadCallInfo(Message& msg) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.push_back(msg.getValue("notify", ""));
        m_lastId = msg["chanid"];
        // The flag is set under the same lock as the note, so a test that has read "startup"
        // through notes() can then read m_startupHadChannel directly and find it written.
        if (msg["notify"] == "startup")
            m_startupHadChannel = msg.userObject("ClientChannel") != nullptr;
    }
    // Keeps each postponed message as name and id, such as "msg.execute:7". No lock is taken,
    // because the test that checks the list runs Client::idleActions() and reads the result on one
    // thread.
    bool received(Message& msg, int id) override
    {
        m_postponed.push_back(std::string(msg.c_str()) + ":" + std::to_string(id));
        return true;
    }
    // Returns a copy made under the lock, so the caller can compare it while further updates come
    // in.
    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notes;
    }
    // Drops only the notes; the last id, the startup flag and the postponed list carry over from
    // one test to the next.
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.clear();
    }
    String lastId()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lastId;
    }
    std::mutex m_lock;
    std::vector<std::string> m_notes;
    std::vector<std::string> m_postponed;
    String m_lastId;
    bool m_startupHadChannel = false;
};

// Answers the client's media request like the program's attach handler.
class Attach : public MessageHandler {
public:
    Attach() : MessageHandler("chan.attach", 100) {}
    // A request without a CallEndpoint object is left to other handlers and not recorded. A
    // recorded entry joins both names, as in "alsa/default|alsa/default".
    bool received(Message& msg) override
    {
        if (!msg.userObject("CallEndpoint"))
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(std::string(msg["source"].c_str()) + "|" + msg["consumer"].c_str());
        return true;
    }
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

// The drivers, the client and the attach handler live for the whole suite, while GoogleTest builds
// a new fixture object, and so a new m_engine, for each test. What one test leaves in the shared
// objects is seen by the next, hence the resets in SetUp and the clearing of m_requests in the
// tests.
class ClientCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_net = new TestDriver;
        s_net->setup();
        s_clientDrv = new ClientDriver;
        s_clientDrv->initialize();
        s_client = new TestClient;
        Client::s_client = s_client;
        Engine::install(&s_attach);
    }
    // Undoes the setup in reverse: first the handler, then the client, and the drivers last.
    static void TearDownTestSuite()
    {
        Engine::uninstall(&s_attach);
        delete s_client;
        delete s_clientDrv;
        delete s_net;
    }
    void SetUp() override
    {
        s_client->clear();
        takeTrace();
        s_destroyed = 0;
        ASSERT_TRUE(m_engine.started());
    }
    // Waits for at least as many notes as expected, then compares the whole list, so an extra note
    // fails too: {"startup", "answered"} does not match an expected {"startup"}. The result of the
    // wait is ignored because the comparison decides.
    bool notesAre(const std::vector<std::string>& expected)
    {
        waitFor([&] { return s_client->notes().size() >= expected.size(); });
        return s_client->notes() == expected;
    }
    static TestDriver* s_net;
    static ClientDriver* s_clientDrv;
    static TestClient* s_client;
    static Attach s_attach;
    EngineRunner m_engine;
};

TestDriver* ClientCalls::s_net = nullptr;
ClientDriver* ClientCalls::s_clientDrv = nullptr;
TestClient* ClientCalls::s_client = nullptr;
Attach ClientCalls::s_attach;

} // namespace

TEST_F(ClientCalls, IncomingCallOfferedAnsweredAndDropped)
{
    Engine::s_isSendRing = true;
    TestChan* net = new TestChan(s_net, false);
    // Copied now, because the test gives up its reference to net below but still needs the id for
    // the trace and the target check.
    String netId = net->id();
    Message* m = net->message("call.preroute");
    m->addParam("caller", "1001");
    m->addParam("called", "2001");
    m->addParam("address", "10.0.0.9:5060");
    ASSERT_TRUE(net->startRouter(m));
    net->deref();
    ASSERT_TRUE(notesAre({"startup"}));
    EXPECT_TRUE(s_client->m_startupHadChannel);
    ASSERT_TRUE(waitFor([&] { return traceHas((netId + " ringing").c_str()); }));

    String chanId = s_client->lastId();
    ClientChannel* chan = s_clientDrv->findChan(chanId);
    ASSERT_NE(chan, nullptr);
    EXPECT_TRUE(chan->isIncoming());
    EXPECT_EQ(chan->party(), "1001");
    EXPECT_EQ(chan->clientParams()["called"], "2001");
    EXPECT_EQ(chan->clientParams()["address"], "10.0.0.9:5060");
    EXPECT_EQ(chan->targetid(), netId);
    // Answering also makes this the active channel, seen both by the driver and by the client, and
    // leads to the single media request checked below.
    chan->callAnswer(true);
    EXPECT_EQ(s_clientDrv->activeId(), chanId);
    EXPECT_EQ(s_client->activeChannel(), chanId);
    ASSERT_TRUE(waitFor([&] { return net->isAnswered(); }));
    {
        std::lock_guard<std::mutex> guard(s_attach.m_lock);
        ASSERT_EQ(s_attach.m_requests.size(), 1u);
        EXPECT_EQ(s_attach.m_requests[0], "alsa/default|alsa/default");
        // Emptied because s_attach is shared and the next call test expects exactly one request of
        // its own.
        s_attach.m_requests.clear();
    }

    EXPECT_FALSE(Client::callTerminate(String(), "hangup"));
    EXPECT_TRUE(Client::callTerminate(chanId, "487", "487"));
    ASSERT_TRUE(waitFor([&] { return s_destroyed == 1; }));
    // Read before the references are released, as chan must not be used after that; the later
    // checks go through the drivers and the recorded notes.
    EXPECT_EQ(chan->reason(), "487");
    // The client releases its reference when it is done with the call.
    chan->deref();
    chan->deref();
    EXPECT_TRUE(notesAre({"startup", "answered", "onhold", "destroyed"}));
    EXPECT_EQ(s_clientDrv->activeId(), "");
    EXPECT_EQ(chans(*s_clientDrv), 0u);
    EXPECT_EQ(chans(*s_net), 0u);
    Engine::s_isSendRing = false;
}

TEST_F(ClientCalls, OutgoingCallRingsAndAnswers)
{
    NamedList params("call");
    params.addParam("account", "sip:1001@10.0.0.1:5060");
    ClientChannel* chan = new ClientChannel(String("test/sip:1002@10.0.0.1:5060"), params);
    EXPECT_EQ(chan->party(), "1002");
    EXPECT_EQ(chan->clientParams()["address"], "10.0.0.1:5060");
    EXPECT_EQ(chan->clientParams()["called"], "1002");
    ASSERT_TRUE(chan->startCall());
    // startCall() has already connected the callee when it returns, so its id can be compared with
    // the peer at once, without waiting.
    String calleeId = s_net->m_last;
    EXPECT_EQ(chan->getPeerId(), calleeId);
    Message* ring = new Message("call.ringing");
    ring->addParam("targetid", chan->id());
    // Queued messages are not deleted here, since the engine disposes of them once handled.
    // Ringing is queued before answered, which fixes the order of the notes.
    Engine::enqueue(ring);
    Message* ans = new Message("call.answered");
    ans->addParam("targetid", chan->id());
    Engine::enqueue(ans);
    ASSERT_TRUE(notesAre({"startup", "ringing", "answered"}));
    EXPECT_TRUE(chan->isAnswered());

    // The drop names the callee, yet its reason must reach the client's channel on the other side.
    // It is dispatched directly, so the reason can be checked as soon as the call returns.
    Message drop("call.drop");
    drop.addParam("id", calleeId);
    drop.addParam("reason", "hangup");
    EXPECT_TRUE(Engine::dispatch(drop));
    EXPECT_EQ(chan->reason(), "hangup");
    // One release is enough here, as this test never looked the channel up with findChan().
    chan->deref();
    EXPECT_TRUE(notesAre({"startup", "ringing", "answered", "onhold", "destroyed"}));
    std::lock_guard<std::mutex> guard(s_attach.m_lock);
    EXPECT_EQ(s_attach.m_requests.size(), 1u);
    s_attach.m_requests.clear();
}

TEST_F(ClientCalls, OutgoingCallWithoutRouteIsRejected)
{
    NamedList params("call");
    ClientChannel* chan = new ClientChannel(String("3000"), params);
    // True only means that the call was started. The target "3000" finds no route, and that shows
    // later, as a "rejected" note and the reason "noroute".
    ASSERT_TRUE(chan->startCall());
    ASSERT_TRUE(notesAre({"startup", "rejected", "onhold"}));
    EXPECT_EQ(chan->reason(), "noroute");
    chan->deref();
    EXPECT_TRUE(notesAre({"startup", "rejected", "onhold", "destroyed"}));
}

TEST(ClientNotifications, NamesOfTheIndicesTheClientUses)
{
    struct Case {
        int index;
        const char* name;
    } cases[] = {{0, "startup"}, {1, "destroyed"}, {3, "onhold"},   {5, "rejected"},
                 {9, "failed"},  {11, "ringing"},  {12, "answered"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(lookup(c.index, ClientChannel::s_notification), c.name);
        // The default of 16 lies outside the listed indices, so a name that is not found cannot
        // pass for a real entry; a default of 0 would look like "startup".
        EXPECT_EQ(lookup(c.name, ClientChannel::s_notification, 16), c.index);
    }
    EXPECT_EQ(lookup("unknown", ClientChannel::s_notification, 16), 16);
}

namespace {
// A logic that takes one action name and records what it was given.
class Logic : public ClientLogic {
public:
    Logic(const char* name, int prio, const char* takes, std::vector<std::string>& seen)
        : ClientLogic(name, prio), m_takes(takes), m_seen(seen)
    {}
    // Notes logic, action, window text and parameter list name, as in
    // "early:call:1001:getRegInfo"; without a window or parameters those parts stay empty, as in
    // "early:other::". Only the action in m_takes returns true, which keeps it from later logics.
    bool action(Window* wnd, const String& name, NamedList* params) override
    {
        String text;
        if (wnd)
            wnd->getText("acc_username", text);
        m_seen.push_back(std::string(this->name().c_str()) + ":" + name.c_str() + ":" + text.c_str() + ":" +
                         (params ? params->c_str() : ""));
        return name == m_takes;
    }
    String m_takes;
    std::vector<std::string>& m_seen;
};

// A headless window that answers one element from its own field.
class Headless : public Window {
public:
    Headless() : Window("account") {}
    bool getText(const String& name, String& text) override
    {
        if (name != "acc_username")
            return false;
        text = "1001";
        return true;
    }
};
} // namespace

TEST(ClientTest, ActionsLogicsMessagesAndSettings)
{
    std::vector<std::string> seen;
    // The logic with the higher number is built first, so the expected order can only come from
    // the priorities. "early" takes acc_accept, so "late" never sees it; "call" passes "early" and
    // ends at "late"; "other" is refused by both.
    Logic late("late", 200, "call", seen);
    Logic early("early", 50, "acc_accept", seen);
    TestClient client;
    Headless wnd;
    NamedList info("getRegInfo");
    EXPECT_TRUE(client.action(&wnd, "acc_accept"));
    EXPECT_TRUE(client.action(&wnd, "call", &info));
    EXPECT_FALSE(client.action(nullptr, "other"));
    EXPECT_EQ(seen, (std::vector<std::string>{"early:acc_accept:1001:", "early:call:1001:getRegInfo",
                                              "late:call:1001:getRegInfo", "early:other::", "late:other::"}));

    NamedList wp("w");
    wp.addParam("context", "loginpassword:sip:u@h:5060");
    EXPECT_TRUE(wnd.setParams(wp));
    EXPECT_EQ(wnd.context(), "loginpassword:sip:u@h:5060");
    String t;
    EXPECT_FALSE(wnd.getText("other", t));

    Message* m = Client::buildMessage("msg.execute", "sip:1001@h:5060");
    EXPECT_EQ((*m)["line"], "sip:1001@h:5060");
    EXPECT_FALSE(m->hasParam("operation"));
    // Postponed messages go to the client in Client::s_client, so the local one takes that place
    // for a while and the former pointer is put back afterwards.
    Client* saved = Client::s_client;
    Client::s_client = &client;
    Client::postpone(*m, 7);
    // Deleted before the idle run to show that the postponed message does not depend on the
    // caller's object.
    delete m;
    EXPECT_TRUE(client.m_postponed.empty());
    Client::idleActions();
    EXPECT_EQ(client.m_postponed, (std::vector<std::string>{"msg.execute:7"}));
    Client::s_client = saved;

    testsupport::TempDir dir("telengine-client");
    std::string file = dir.path("client.conf");
    Configuration cfg(file.c_str(), false);
    cfg.setValue("client", "device", "alsa/default");
    EXPECT_TRUE(Client::save(cfg, nullptr, true));
    // Read back through a second object, so the value must come from the file and not from cfg.
    Configuration back(file.c_str());
    EXPECT_STREQ(back.getValue("client", "device"), "alsa/default");
    Configuration nowhere("/nonexistent-dir/x.conf", false);
    EXPECT_FALSE(Client::save(nowhere, nullptr, false));
}

// A thread that was running before the driver existed sees it whole once it
// is published, and no longer once it is gone (ThreadSanitizer checks the
// publication).
TEST(ClientDriverPublication, ReadersOnOtherThreadsSeeTheDriverComeAndGo)
{
    ASSERT_EQ(ClientDriver::s_driver.load(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop) {
            // The pointer is loaded once into a local, so the one tested is the one used. A driver
            // seen before setActive() adds 0 to the count, and one with "chan/7" active adds 1.
            if (ClientDriver* driver = ClientDriver::s_driver)
                seen += driver->activeId() == "chan/7";
        }
    });
    auto* driver = new ClientDriver;
    driver->setActive("chan/7");
    EXPECT_TRUE(waitFor([&] { return seen > 0; }));
    stop = true;
    // The reader must have ended before the driver is deleted, since it may still be inside
    // activeId().
    reader.join();
    delete driver;
    EXPECT_EQ(ClientDriver::s_driver.load(), nullptr);
}
