// Call legs, channels, drivers, routing and media nodes.
#include <telengine/ClientDriver.h>
#include <telengine/MessageHandler.h>
#include "EngineRunner.h"
#include "TestChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace TelEngine;

namespace {

// Answers call.route for "10*" numbers with a route to the test driver.
class Route : public MessageHandler {
public:
    // Handlers with a lower number run first, so one installed at 50 sees call.route ahead of this
    // one.
    Route() : MessageHandler("call.route", 100) {}
    bool received(Message& msg) override
    {
        const String& called = msg["called"];
        if (called.startsWith("10")) {
            // The return value names the target: "1002" becomes "test/1002", and returning true
            // ends the search for a route.
            msg.retValue() = "test/" + called;
            return true;
        }
        // Finds a route to a target that will not connect, so the call fails after routing and not
        // for want of a route.
        if (called == "offline") {
            msg.retValue() = "test/offline";
            return true;
        }
        return false;
    }
};

// One driver and one route handler serve the whole suite, while the trace and the count of
// destroyed channels start afresh for each test.
class Calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_drv = new TestDriver;
        s_drv->setup();
        Engine::install(&s_route);
    }
    static void TearDownTestSuite()
    {
        // The handler goes before the driver, so no call is routed to a driver that is already
        // deleted.
        Engine::uninstall(&s_route);
        delete s_drv;
    }
    void SetUp() override
    {
        // Called for its side effect: taking the trace empties it of what an earlier test left.
        takeTrace();
        s_destroyed = 0;
    }
    // An incoming call for called, routed the way an endpoint starts one.
    TestChan* incoming(const char* called)
    {
        TestChan* chan = new TestChan(s_drv, false);
        Message* m = chan->message("call.preroute");
        m->addParam("caller", "1001");
        m->addParam("called", called);
        // The router takes over the message. The returned channel still carries the test's own
        // reference, which the test must drop.
        EXPECT_TRUE(chan->startRouter(m));
        return chan;
    }
    static TestDriver* s_drv;
    static Route s_route;
};

TestDriver* Calls::s_drv = nullptr;
Route Calls::s_route;

} // namespace

TEST_F(Calls, RoutedAnsweredAndDropped)
{
    TestChan* caller = incoming("1002");
    // Copied now, because the expected trace needs the id after the channel is gone.
    String callerId = caller->id();
    // Routing runs on another thread, so the test waits for both channels and for the caller's new
    // status.
    ASSERT_TRUE(waitFor([&] { return chans(*s_drv) == 2 && caller->status() == "accepted"; }));
    String calleeId = s_drv->m_last;
    EXPECT_EQ(caller->getPeerId(), calleeId);
    EXPECT_EQ(caller->targetid(), calleeId);

    // The callee reports progress to its caller through the driver relays.
    {
        // The pointer found below stays valid only while the driver is locked, so the message is
        // made before the lock is dropped.
        Lock lock(s_drv);
        Channel* callee = s_drv->find(calleeId);
        ASSERT_NE(callee, nullptr);
        EXPECT_TRUE(callee->isOutgoing());
        Message* ring = callee->message("call.ringing");
        EXPECT_EQ((*ring)["targetid"], callerId);
        EXPECT_EQ((*ring)["peerid"], callerId);
        // Dropped before the dispatch so that the handlers do not run under the driver's lock.
        lock.drop();
        EXPECT_TRUE(Engine::dispatch(ring));
        // Dispatching leaves the message with the caller, unlike enqueue, so it is deleted here.
        delete ring;
    }
    Message ans("call.answered");
    ans.addParam("targetid", callerId);
    EXPECT_TRUE(Engine::dispatch(ans));
    EXPECT_TRUE(caller->isAnswered());
    Message dtmf("chan.dtmf");
    dtmf.addParam("targetid", callerId);
    dtmf.addParam("text", "5");
    EXPECT_TRUE(Engine::dispatch(dtmf));

    String status;
    caller->statusParams(status);
    EXPECT_EQ(status, "id=" + callerId + ",status=answered,peerid=" + calleeId);
    // The call keeps the channel alive without the test's reference, until the drop below.
    caller->deref();

    Message drop("call.drop");
    // Dropping the callee must end both legs; the trace shows the caller disconnecting first, with
    // the same reason.
    drop.addParam("id", calleeId);
    drop.addParam("reason", "hangup");
    EXPECT_TRUE(Engine::dispatch(drop));
    EXPECT_EQ(chans(*s_drv), 0u);
    // The router's thread may still hold the caller for a moment.
    EXPECT_TRUE(waitFor([] { return s_destroyed == 2; }));
    std::vector<std::string> expected = {
        (callerId + " routed test/1002").c_str(),
        (callerId + " accepted " + calleeId).c_str(),
        (callerId + " ringing").c_str(),
        (callerId + " answered").c_str(),
        (callerId + " tone 5").c_str(),
        (callerId + " disconnected final hangup").c_str(),
        (calleeId + " disconnected final hangup").c_str(),
    };
    EXPECT_EQ(takeTrace(), expected);
}

TEST_F(Calls, RejectedCallsEnd)
{
    struct Case {
        const char* called;
        const char* error;
        const char* reason;
    } cases[] = {
        {"2000", "noroute", "No route to call target"},
        {"offline", "offline", "Could not connect to target"},
    };
    for (const Case& c : cases) {
        TestChan* chan = incoming(c.called);
        String id = chan->id();
        chan->deref();
        ASSERT_TRUE(waitFor([&] { return s_destroyed == 1; })) << c.called;
        EXPECT_EQ(chans(*s_drv), 0u);
        std::vector<std::string> expected;
        // "offline" gets as far as a route before it fails, so its trace has one line more than
        // that of "2000".
        if (!strcmp(c.called, "offline"))
            expected.push_back((id + " routed test/offline").c_str());
        expected.push_back((id + " rejected " + c.error + "/" + c.reason).c_str());
        expected.push_back((id + " disconnected final " + c.error).c_str());
        EXPECT_EQ(takeTrace(), expected) << c.called;
        // SetUp runs once for the whole test, so the loop has to reset the count for its next
        // case.
        s_destroyed = 0;
    }
}

// Holds the routing of "held" until another call has been routed; every
// call then goes on to the test route.
class HeldRoute : public MessageHandler {
public:
    // Runs ahead of the suite's handler at 100, so a call can be stopped here before a route is
    // found.
    HeldRoute() : MessageHandler("call.route", 50) {}
    bool received(Message& msg) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (msg["called"] == "held") {
            m_holding = true;
            // The wait releases the mutex, so another call can enter this method and raise
            // m_others. The result is false if 20 seconds pass without one.
            m_released = m_change.wait_for(lock, std::chrono::seconds(20), [this] { return m_others > 0; });
            m_holding = false;
        } else {
            ++m_others;
            m_change.notify_all();
        }
        // Leaves all calls unclaimed, so the handler at 100 still decides on the route.
        return false;
    }
    bool holding()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_holding;
    }
    bool released()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_released;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_change;
    bool m_holding = false;
    bool m_released = false;
    int m_others = 0;
};

TEST_F(Calls, ARouteThatWaitsHoldsUpNoOtherCall)
{
    HeldRoute held;
    Engine::install(&held);
    TestChan* first = incoming("held");
    // The second call may start only once the first is waiting; if it came earlier, m_others would
    // already be raised and nothing would be held.
    ASSERT_TRUE(waitFor([&] { return held.holding(); }));
    TestChan* second = incoming("1002");
    EXPECT_TRUE(waitFor([&] { return second->status() == "accepted"; }));
    EXPECT_TRUE(waitFor([&] { return !held.holding(); }));
    // Tells a release by the second call from a wait that merely ran out.
    EXPECT_TRUE(held.released());
    Engine::uninstall(&held);
    first->deref();
    second->deref();
    Message drop("call.drop");
    // This is the callee of the second call. "held" does not start with "10", so the first call
    // ends without a route and has no callee.
    drop.addParam("id", s_drv->m_last);
    EXPECT_TRUE(Engine::dispatch(drop));
    // Both callers and the callee.
    EXPECT_TRUE(waitFor([] { return s_destroyed == 3; }));
    EXPECT_EQ(chans(*s_drv), 0u);
}

TEST_F(Calls, TimersHaltAndCanAccept)
{
    TestChan* chan = new TestChan(s_drv, true);
    Message execute("call.execute");
    execute.addParam("timeout", "1000");
    // Accepting sets the status and takes the call limit from the timeout parameter, 1000
    // milliseconds from now.
    chan->callAccept(execute);
    EXPECT_GT(chan->maxcall(), Time::now());
    chan->setMaxcall(0);
    EXPECT_EQ(chan->maxcall(), 0u);
    chan->setMaxcall(execute);
    EXPECT_GT(chan->maxcall(), Time::now());
    EXPECT_EQ(chan->status(), "accepted");
    chan->status("ringing");
    // Accepting must not set the status back from "ringing" to "accepted".
    chan->callAccept(execute);
    EXPECT_EQ(chan->status(), "ringing");
    Message tick("engine.timer");
    // The tick carries the present time, which is before the limit, so the channel stays.
    s_drv->received(tick, Module::Timer);
    EXPECT_EQ(chans(*s_drv), 1u);
    // The limit is checked against the time of the message, so moving that 2 seconds ahead passes
    // the 1 second limit without sleeping.
    tick.msgTime() = Time::now() + 2000000;
    s_drv->received(tick, Module::Timer);
    EXPECT_EQ(chans(*s_drv), 0u);
    // The test's reference keeps the dropped channel readable until the deref below.
    EXPECT_EQ(chan->status(), "dropped");
    chan->deref();

    TestChan* a = new TestChan(s_drv, false);
    TestChan* b = new TestChan(s_drv, true);
    ASSERT_TRUE(a->connect(b));
    a->deref();
    b->deref();
    // Two channels exist, so a maximum of 2 leaves no room, while 0 means no limit.
    s_drv->maxChans(2);
    EXPECT_FALSE(s_drv->canAccept());
    s_drv->maxChans(0);
    EXPECT_TRUE(s_drv->canAccept());
    Message halt("engine.halt");
    Engine::dispatch(halt);
    EXPECT_EQ(chans(*s_drv), 0u);
    // The timed-out channel and the two connected ones.
    EXPECT_EQ(s_destroyed, 3);

    Message st("engine.status");
    st.addParam("module", "test");
    EXPECT_TRUE(Engine::dispatch(st));
    EXPECT_EQ(st.retValue(), "name=test,type=varchans;chans=0\r\n");
}

TEST_F(Calls, MessagesCarryChannelParams)
{
    TestChan* chan = new TestChan(s_drv, false);
    chan->address("10.0.0.5:5060");
    chan->billid("b-1");
    NamedList exec("call.execute");
    // Names the parameters to carry over, so "other" stays behind although it is in the same list.
    exec.addParam("copyparams", "caller,osip_X");
    exec.addParam("caller", "1001").addParam("osip_X", "y").addParam("other", "z");
    Message* m = chan->message("chan.startup", &exec, nullptr, false, true);
    EXPECT_EQ((*m)["id"], chan->id());
    EXPECT_EQ((*m)["module"], "test");
    EXPECT_EQ((*m)["status"], "incoming");
    EXPECT_EQ((*m)["address"], "10.0.0.5:5060");
    EXPECT_EQ((*m)["billid"], "b-1");
    EXPECT_EQ((*m)["caller"], "1001");
    EXPECT_EQ((*m)["osip_X"], "y");
    EXPECT_FALSE(m->hasParam("other"));
    EXPECT_EQ(m->userObject("Channel"), chan);
    // The cast gives the address of the base part, which may differ from that of the channel
    // itself.
    EXPECT_EQ(m->userObject("CallEndpoint"), static_cast<CallEndpoint*>(chan));
    delete m;

    s_drv->setFilter("^10\\.0\\.0\\.");
    chan->filterDebug(chan->address());
    EXPECT_TRUE(chan->debugEnabled());
    chan->filterDebug("192.168.1.1:5060");
    EXPECT_FALSE(chan->debugEnabled());
    // A null filter removes the restriction, so the address that was refused before is enabled
    // again.
    s_drv->setFilter(nullptr);
    chan->filterDebug("192.168.1.1:5060");
    EXPECT_TRUE(chan->debugEnabled());

    Message drop("call.drop");
    chan->msgDrop(drop, "hangup");
    chan->deref();
    EXPECT_EQ(s_destroyed, 1);
}

namespace {
// Counts the messages of a name that went past the drivers' relays.
class PastTheRelays : public MessageHandler {
public:
    // Priority 200 comes after the relays, so a message is counted once they have seen it and left
    // it unclaimed.
    explicit PastTheRelays(const char* name) : MessageHandler(name, 200) {}
    bool received(Message&) override
    {
        ++m_count;
        return false;
    }
    std::atomic<int> m_count{0};
};
} // namespace

// The engine's worker is still relaying queued calls to a driver when it is
// destroyed: the relays must be gone before any of the driver's state is.
TEST(Drivers, DestroyedWhileTheWorkerDispatchesToThem)
{
    struct Case {
        const char* name;
        Driver* (*make)();
        const char* callto;
        void (*destroy)(Driver*);
    };
    const Case cases[] = {
        // The engine's way to destroy an object, whatever the driver class.
        {"destruct()", [] { return static_cast<Driver*>(new TestDriver); }, "test/1002",
         [](Driver* drv) { TelEngine::destruct(drv); }},
        // A driver class that removes its relays in its own destructor.
        {"delete", [] { return static_cast<Driver*>(new ClientDriver); }, "client/1002",
         [](Driver* drv) { delete drv; }},
    };
    constexpr int Rounds = 10, PerRound = 200;
    PastTheRelays seen("call.execute");
    Engine::install(&seen);
    EngineRunner engine;
    ASSERT_TRUE(engine.started());
    for (const Case& c : cases) {
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            Driver* drv = c.make();
            drv->setup();
            // The count runs on over all rounds, so each round measures from its own start.
            const int first = seen.m_count;
            for (int i = 0; i < PerRound; ++i) {
                Message* m = new Message("call.execute");
                m->addParam("callto", c.callto);
                Engine::enqueue(m);
            }
            // One message through means the worker is busy with this batch, which is the moment to
            // destroy the driver.
            ASSERT_TRUE(waitFor([&] { return seen.m_count > first; }));
            c.destroy(drv);
            // The rest of the batch must still pass without the driver. Waiting for all 200 also
            // keeps old messages out of the next round.
            ASSERT_TRUE(waitFor([&] { return seen.m_count == first + PerRound; }));
        }
    }
    EXPECT_EQ(engine.stop(0), 0);
    Engine::uninstall(&seen);
}

// The worker's timer relay calls into every channel on the driver's list, so
// a channel joins the list only once it is whole. The timers are queued before
// the channels are made, so nothing orders their making before the relay.
TEST(Drivers, TimerReachesOnlyWholeChannels)
{
    constexpr int Timers = 1000, Chans = 100;
    TestDriver drv;
    drv.setup();
    PastTheRelays timers("engine.timer");
    Engine::install(&timers);
    {
        // The inner block ends the engine before the handler is uninstalled and the driver
        // destroyed.
        EngineRunner engine;
        ASSERT_TRUE(engine.started());
        const int first = timers.m_count;
        for (int i = 0; i < Timers; ++i)
            Engine::enqueue("engine.timer");
        std::vector<TestChan*> made;
        for (int i = 0; i < Chans; ++i)
            made.push_back(new TestChan(&drv, false));
        // Waits for at least the queued number, so further timers do no harm.
        EXPECT_TRUE(waitFor([&] { return timers.m_count >= first + Timers; }));
        EXPECT_EQ(chans(drv), unsigned(Chans));
        for (TestChan* chan : made) {
            // Takes the channel off the driver; the deref then gives up the test's reference.
            chan->dropChan();
            chan->deref();
        }
    }
    Engine::uninstall(&timers);
}

namespace {
// Counts the sources and consumers alive, so 0 at the end of a test shows that all of them were
// freed.
std::atomic<int> s_nodes(0);

class CountConsumer : public DataConsumer {
public:
    CountConsumer() : DataConsumer("mulaw") { ++s_nodes; }
    ~CountConsumer() override { --s_nodes; }
    unsigned long Consume(const DataBlock& data, unsigned long tStamp, unsigned long) override
    {
        m_bytes += data.length();
        ++m_blocks;
        return invalidStamp();
    }
    // Atomic because a source thread adds to it while the test reads.
    std::atomic<unsigned> m_bytes{0};
    std::atomic<unsigned> m_blocks{0};
};

class PlainSource : public DataSource {
public:
    PlainSource() { ++s_nodes; }
    ~PlainSource() override { --s_nodes; }
    void attached(bool added) override { m_attached = added; }
    bool m_attached = false;
};

// Sends 160-byte blocks while looping; counts its cleanup.
class Generator : public ThreadedSource {
public:
    Generator() : ThreadedSource("mulaw") { ++s_nodes; }
    ~Generator() override { --s_nodes; }
    std::atomic<int> m_cleanups{0};
    std::atomic<bool> m_ran{false};

protected:
    void run() override
    {
        m_ran = true;
        DataBlock block(160);
        unsigned long ts = 0;
        // Turns false when the source is stopped or has no consumer left, which ends the thread.
        while (looping()) {
            Forward(block, ts);
            // The stamp grows by one per byte, as mulaw has one byte for each sample.
            ts += 160;
            Thread::msleep(1);
        }
    }
    void cleanup() override { ++m_cleanups; }
};
} // namespace

TEST(Media, EndpointsFollowTheConnection)
{
    s_nodes = 0;
    CallEndpoint* a = new CallEndpoint("a");
    CallEndpoint* b = new CallEndpoint("b");
    PlainSource* src = new PlainSource;
    CountConsumer* cons = new CountConsumer;
    a->setSource(src);
    // The endpoint holds its own reference, so the test can drop its one and still use the pointer
    // while the source stays attached.
    src->deref();
    EXPECT_TRUE(src->m_attached);
    b->setConsumer(cons, "audio");
    cons->deref();
    EXPECT_EQ(a->getSource(), src);
    // Consumers are kept by media type, so the one set for "audio" is not found under "video".
    EXPECT_EQ(b->getConsumer("video"), nullptr);

    DataBlock pkt(172);
    src->Forward(pkt);
    // The endpoints are not connected yet, so the block reaches nobody.
    EXPECT_EQ(cons->m_blocks, 0u);
    ASSERT_TRUE(a->connect(b));
    EXPECT_EQ(a->getPeer(), b);
    EXPECT_EQ(b->getPeerId(), "a");
    src->Forward(pkt);
    EXPECT_EQ(cons->m_bytes, 172u);
    a->disconnect("bye");
    src->Forward(pkt);
    EXPECT_EQ(cons->m_blocks, 1u);
    // The connection held references to both ends, and they are back to the test's own one after
    // the disconnect.
    EXPECT_EQ(a->refcount(), 1);
    EXPECT_EQ(b->refcount(), 1);
    a->deref();
    b->deref();
    EXPECT_EQ(s_nodes, 0);

    EXPECT_TRUE(DataTranslator::canConvert("mulaw", "slin"));
    EXPECT_TRUE(DataTranslator::canConvert("alaw"));
    EXPECT_TRUE(DataTranslator::canConvert("slin", "alaw"));
    EXPECT_FALSE(DataTranslator::canConvert("g729", "slin"));
    EXPECT_FALSE(DataTranslator::canConvert("", ""));
}

TEST(Media, ThreadedSourceFeedsConsumer)
{
    s_nodes = 0;
    CallEndpoint* a = new CallEndpoint("a");
    CallEndpoint* b = new CallEndpoint("b");
    Generator* gen = new Generator;
    CountConsumer* cons = new CountConsumer;
    b->setConsumer(cons, "video");
    cons->deref();
    ASSERT_TRUE(a->connect(b));
    // Set after connecting, the other way round from the test above; the link to the peer's
    // consumer must be made here too.
    a->setSource(gen, "video");
    ASSERT_TRUE(gen->start("gen", Thread::High));
    EXPECT_FALSE(gen->start("again"));
    ASSERT_TRUE(waitFor([&] { return cons->m_blocks >= 5; }));
    EXPECT_EQ(cons->m_bytes % 160, 0u);
    gen->stop();
    // stop returns once the thread has ended, so neither this check nor the one on cleanup needs
    // to wait.
    EXPECT_FALSE(gen->running());
    EXPECT_EQ(gen->m_cleanups, 1);
    // Read after the stop, when no thread is left to add to it.
    unsigned blocks = cons->m_blocks;

    // Without consumers the source stops by itself.
    a->disconnect();
    // Still true from the first run; without the reset the wait below could pass before the second
    // run has begun.
    gen->m_ran = false;
    ASSERT_TRUE(gen->start("gen"));
    ASSERT_TRUE(waitFor([&] { return gen->m_ran && !gen->running(); }));
    // Neither the stopped run nor the unconnected one fed the consumer.
    EXPECT_EQ(cons->m_blocks, blocks);
    EXPECT_EQ(gen->m_cleanups, 2);
    gen->deref();
    a->deref();
    b->deref();
    EXPECT_EQ(s_nodes, 0);
}
