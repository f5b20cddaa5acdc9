// Message dispatch, the queue, the run loop, plugins and modules.
#include <telengine/Engine.h>
#include <telengine/MessageHandler.h>
#include <telengine/Module.h>
#include <telengine/Thread.h>

#include "EngineRunner.h"

#include <gtest/gtest.h>
#include <testsupport/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TelEngine;

namespace {

// Records its name in a shared trace and answers a fixed result.
class Recorder : public MessageHandler {
public:
    // The trace is held by reference and shared by several recorders, so it has to outlive them;
    // the tests declare it first for that reason.
    Recorder(const char* msg, unsigned prio, std::string tag, std::vector<std::string>& trace, bool result = false)
        : MessageHandler(msg, prio, "test"), m_tag(tag), m_trace(trace), m_result(result)
    {}
    bool received(Message& msg) override
    {
        m_trace.push_back(m_tag);
        // Appending to the return value makes the call order visible in the message as well as in
        // the trace.
        msg.retValue() << m_tag.c_str();
        return m_result;
    }

private:
    std::string m_tag;
    std::vector<std::string>& m_trace;
    bool m_result;
};

} // namespace

TEST(Dispatch, PriorityOrderAndStopOnTrue)
{
    std::vector<std::string> trace;
    Recorder attach("chan.attach", 100, "attach", trace);
    Recorder dtmf("chan.attach", 9, "first", trace);
    Recorder rtp("chan.attach", 99, "rtp", trace);
    // "late" shares priority 100 with "attach", which was installed before it and is expected to
    // run before it. It returns true, so "never" at 150 is not reached.
    Recorder late("chan.attach", 100, "late", trace, true);
    Recorder never("chan.attach", 150, "never", trace);
    Recorder other("chan.other", 1, "other", trace, true);
    for (MessageHandler* h : std::vector<MessageHandler*>{&attach, &dtmf, &rtp, &late, &never, &other})
        ASSERT_TRUE(Engine::install(h));
    // A handler that is already installed is refused, so it cannot be called twice for one
    // message.
    EXPECT_FALSE(Engine::install(&attach));

    Message m("chan.attach");
    EXPECT_TRUE(Engine::dispatch(m));
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "rtp", "attach", "late"}));
    EXPECT_EQ(m.retValue(), "firstrtpattachlate");
    EXPECT_EQ(attach.trackName(), "test:100");

    trace.clear();
    Engine::uninstall(&late);
    EXPECT_FALSE(Engine::uninstall(&late));
    // With "late" gone the chain runs on to "never", which returns false like the others, so the
    // dispatch as a whole reports false.
    EXPECT_FALSE(Engine::dispatch(m));
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "rtp", "attach", "never"}));
    Message nobody("no.handler");
    EXPECT_FALSE(Engine::dispatch(nobody));
}

// A name is heard while at least one handler of that name is installed.
TEST(Dispatch, HeardFollowsInstallAndUninstall)
{
    std::vector<std::string> trace;
    Recorder first("test.heard", 10, "first", trace);
    Recorder second("test.heard", 20, "second", trace);
    struct Step {
        MessageHandler* handler;
        bool install;
        bool heard;
    };
    // The first step has no handler and checks the state before any install. Removing "first"
    // leaves the name heard because "second" is still there; only the last removal ends it.
    const Step steps[] = {
        {nullptr, false, false}, {&first, true, true},    {&second, true, true},
        {&first, false, true},   {&second, false, false},
    };
    for (const Step& step : steps) {
        if (step.handler) {
            ASSERT_TRUE(step.install ? Engine::install(step.handler) : Engine::uninstall(step.handler));
        }
        EXPECT_EQ(Engine::heard("test.heard"), step.heard);
        EXPECT_FALSE(Engine::heard("test.heard.other"));
    }
    EXPECT_FALSE(Engine::heard(nullptr));
}

namespace {
// Removes a victim handler, or itself (deleting itself), when called.
class Remover : public MessageHandler {
public:
    Remover(unsigned prio, MessageHandler* victim, int& calls)
        : MessageHandler("test.remove", prio), m_victim(victim), m_calls(calls)
    {}
    // Counts the call before anything is removed, because in the self-removing case the object is
    // gone by the end.
    bool received(Message&) override
    {
        ++m_calls;
        if (m_victim) {
            Engine::uninstall(m_victim);
        } else {
            Engine::uninstall(this);
            delete this;
        }
        // A constant is returned, as no member may be touched after "delete this".
        return false;
    }

private:
    MessageHandler* m_victim;
    int& m_calls;
};
} // namespace

TEST(Dispatch, HandlerRemovedDuringDispatch)
{
    std::vector<std::string> trace;
    int calls = 0;
    Recorder victim("test.remove", 20, "victim", trace);
    Recorder after("test.remove", 30, "after", trace);
    Remover remover(10, &victim, calls);
    // Made with new because it deletes itself when called. Its priority of 25 puts it between the
    // victim at 20 and "after" at 30, so the dispatch has to go on past a handler that no longer
    // exists.
    Remover* self = new Remover(25, nullptr, calls);
    Engine::install(&victim);
    Engine::install(&after);
    Engine::install(&remover);
    Engine::install(self);

    Message m("test.remove");
    Engine::dispatch(m);
    // Two calls: the remover at 10 takes the victim out before its turn at 20, and the one at 25
    // takes out itself. Only "after" is left to write to the trace.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(trace, (std::vector<std::string>{"after"}));
    Engine::dispatch(m);
    // In the second pass only the first remover is called, raising the count from 2 to 3; its
    // victim is already out, so that uninstall changes nothing.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(trace, (std::vector<std::string>{"after", "after"}));
    Engine::uninstall(&after);
    Engine::uninstall(&remover);
}

namespace {
// Writes its own memory while handling, so a use after uninstall shows up.
class Busy : public MessageHandler {
public:
    Busy() : MessageHandler("test.busy", 50) {}
    bool received(Message&) override
    {
        // Fifty separate writes keep the handler busy longer, which makes it likelier that a
        // removal falls within a call. Relaxed order is enough, as only the total matters.
        for (int i = 0; i < 50; ++i)
            m_count.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::atomic<long> m_count{0};
};
} // namespace

TEST(Dispatch, InstallAndRemoveWhileOthersDispatch)
{
    std::atomic<bool> stop(false);
    std::atomic<long> dispatched(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread reuses a message of its own, so the threads share nothing but the
            // engine's handler list and the two atomics.
            Message m("test.busy");
            while (!stop) {
                Engine::dispatch(m);
                ++dispatched;
            }
        });
    }
    // Waits for the first finished dispatch, so that handlers come and go under running traffic
    // and not before the threads have started.
    while (dispatched == 0)
        std::this_thread::yield();
    // Churn until handlers were called while being removed, 300 times at least.
    long called = 0;
    // Time::now() counts microseconds, so this allows five seconds. The limit matters only if 300
    // rounds pass without one handler call; it keeps the loop from running forever.
    uint64_t until = Time::now() + 5000000;
    for (int i = 0; i < 300 || (called == 0 && Time::now() < until); ++i) {
        Busy* h = new Busy;
        Engine::install(h);
        std::this_thread::yield();
        // Uninstall has to wait for calls still in progress, because the count is read and the
        // handler freed right after it returns.
        Engine::uninstall(h);
        called += h->m_count;
        delete h;
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(called, 0);
}

TEST(Message, UserDataAndCopy)
{
    struct Data : public RefObject {
        // Answers its own name with a pointer to itself and leaves other names to the base class.
        // This is how userObject("Data") finds the object while "Channel" gives null.
        void* getObject(const String& name) const override
        {
            return name == "Data" ? const_cast<Data*>(this) : RefObject::getObject(name);
        }
    };
    Data* d = new Data;
    {
        Message m("call.execute", "ret");
        m.userData(d);
        // The count goes from 1 for the creator to 2 with the message and 3 with its copy. Both
        // messages end with the block, which brings it back to 1, and the final deref() frees the
        // object.
        EXPECT_EQ(d->refcount(), 2);
        EXPECT_EQ(m.userObject("Data"), d);
        EXPECT_EQ(m.userObject("Channel"), nullptr);
        m.addParam("callto", "sip/1001");
        Message copy(m);
        EXPECT_EQ(d->refcount(), 3);
        EXPECT_EQ(copy.retValue(), "ret");
        EXPECT_EQ(copy["callto"], "sip/1001");
        EXPECT_EQ(copy.msgTime().usec(), m.msgTime().usec());
        // Assigning a string renames the message and leaves its parameters in place.
        copy = "call.route";
        EXPECT_EQ(copy, "call.route");
        EXPECT_EQ(copy["callto"], "sip/1001");
    }
    EXPECT_EQ(d->refcount(), 1);
    d->deref();
}

namespace {
// Checks that each producer's messages arrive in the order it queued them.
class OrderCheck : public MessageHandler {
public:
    OrderCheck() : MessageHandler("test.order", 100) {}
    // The map starts each producer at 0, so its first message must carry seq 0. A message also
    // counts as an error if it is not handled on one of the engine's own threads, where
    // Thread::current() is not null.
    bool received(Message& msg) override
    {
        int producer = msg.getIntValue("producer");
        int seq = msg.getIntValue("seq");
        std::lock_guard<std::mutex> guard(m_lock);
        if (seq != m_next[producer] || Thread::current() == nullptr)
            ++m_errors;
        // Continues from the number just seen, so one gap does not make all later messages fail:
        // 0, 2, 3 gives one error, at 2.
        m_next[producer] = seq + 1;
        ++m_total;
        return true;
    }
    std::mutex m_lock;
    std::map<int, int> m_next;
    int m_errors = 0;
    int m_total = 0;
};

class HaltSeen : public MessageHandler {
public:
    HaltSeen() : MessageHandler("engine.halt", 100) {}
    bool received(Message& msg) override
    {
        // A missing code is stored as -1, the same value as when no halt message was seen.
        m_code = msg.getIntValue("code", -1);
        return false;
    }
    std::atomic<int> m_code{-1};
};

// The "time" (seconds) of every tick seen.
class TimerSeen : public MessageHandler {
public:
    TimerSeen() : MessageHandler("engine.timer", 100) {}
    bool received(Message& msg) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_times.push_back(msg.getIntValue("time"));
        return false;
    }
    std::vector<int> times()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_times;
};
} // namespace

TEST(Engine, EnqueueServedInOrderFromOtherThreads)
{
    OrderCheck check;
    HaltSeen halt;
    Engine::install(&check);
    Engine::install(&halt);
    EngineRunner engine;
    ASSERT_TRUE(engine.started());
    constexpr int Producers = 4, PerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([p] {
            for (int i = 0; i < PerProducer; ++i) {
                Message* m = new Message("test.order");
                m->addParam("producer", String(p));
                m->addParam("seq", String(i));
                // A failed assertion here ends only this producer's function; the missing messages
                // then show in the total checked at the end.
                ASSERT_TRUE(Engine::enqueue(m));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    testsupport::waitUntil(
        [&] {
            // The total is changed by the handler under this lock, so it is read under it too. It
            // should reach 4 * 2000 = 8000.
            std::lock_guard<std::mutex> guard(check.m_lock);
            return check.m_total == Producers * PerProducer;
        },
        std::chrono::seconds(60));
    // While the engine runs the halt code stays at -1; stop(7) then returns 7, and the halt
    // handler finds the same number in its message.
    EXPECT_EQ(Engine::s_haltcode, -1);
    EXPECT_FALSE(Engine::exiting());
    EXPECT_EQ(engine.stop(7), 7);
    EXPECT_EQ(halt.m_code, 7);
    std::lock_guard<std::mutex> guard(check.m_lock);
    EXPECT_EQ(check.m_total, Producers * PerProducer);
    EXPECT_EQ(check.m_errors, 0);
    Engine::uninstall(&check);
    Engine::uninstall(&halt);
}

namespace {
// Counts how often messages of its kind were finished and destroyed.
class CountedMessage : public Message {
public:
    // Kept outside the messages, which the engine destroys at a time of its own; the counters must
    // therefore outlive every message that refers to them.
    struct Counts {
        std::atomic<int> dispatched{0};
        std::atomic<int> destroyed{0};
    };
    CountedMessage(const char* name, Counts& counts) : Message(name), m_counts(counts) {}
    ~CountedMessage() override { ++m_counts.destroyed; }
    // Counts only messages that no handler accepted. One that was wrongly accepted, or never
    // finished, would leave the counter short of the total.
    void dispatched(bool accepted) override
    {
        if (!accepted)
            ++m_counts.dispatched;
    }

private:
    Counts& m_counts;
};

// Tells whether its last reference went on one of the engine's threads.
class Payload : public RefObject {
public:
    explicit Payload(std::atomic<int>& offEngine) : m_offEngine(offEngine) {}
    ~Payload() override
    {
        if (!Thread::current())
            ++m_offEngine;
    }

private:
    std::atomic<int>& m_offEngine;
};
} // namespace

// Messages nobody listens for, queued among heard ones from many threads:
// each is finished once, unheard, and the heard ones keep their order.
// User data of a message is released by the worker, as for a heard one.
TEST(Engine, UnheardMessagesAreFinishedOnceAmongHeardOnes)
{
    OrderCheck check;
    EngineRunner engine;
    ASSERT_TRUE(engine.started());
    Engine::install(&check);
    constexpr int Producers = 4, PerProducer = 1000;
    CountedMessage::Counts bare, carrying;
    std::atomic<int> offEngine{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < PerProducer; ++i) {
                Message* m = new Message("test.order");
                m->addParam("producer", String(p));
                m->addParam("seq", String(i));
                ASSERT_TRUE(Engine::enqueue(m));
                ASSERT_TRUE(Engine::enqueue(new CountedMessage("test.unheard", bare)));
                auto* withData = new CountedMessage("test.unheard", carrying);
                auto* payload = new Payload(offEngine);
                // The message takes a reference of its own, so the producer can drop its one. This
                // happens before the enqueue: afterwards the worker might finish first, and the
                // last reference would then go on the producer's thread.
                withData->userData(payload);
                payload->deref();
                ASSERT_TRUE(Engine::enqueue(withData));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    constexpr int Total = Producers * PerProducer;
    // Only the messages with data are waited for here; the bare ones are counted once the engine
    // has stopped. Each kind should reach 4 * 1000 = 4000.
    EXPECT_TRUE(testsupport::waitUntil([&] { return carrying.destroyed == Total; }, std::chrono::seconds(60)));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(check.m_lock);
            return check.m_total == Total;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(engine.stop(0), 0);
    Engine::uninstall(&check);
    for (const CountedMessage::Counts* c : {&bare, &carrying}) {
        EXPECT_EQ(c->dispatched, Total);
        EXPECT_EQ(c->destroyed, Total);
    }
    // Read after the stop. Any payload whose last reference went on a thread that is not the
    // engine's would have raised it.
    EXPECT_EQ(offEngine, 0);
    std::lock_guard<std::mutex> guard(check.m_lock);
    EXPECT_EQ(check.m_total, Total);
    EXPECT_EQ(check.m_errors, 0);
}

// Judged by the times the ticks carry, not by the test's clock: ticks are
// due a second apart and a late one moves the next, so three ticks span more
// than one second of their own, however slow the machine.
TEST(Engine, TimerOnceASecond)
{
    TimerSeen timer;
    Engine::install(&timer);
    {
        EngineRunner engine;
        ASSERT_TRUE(engine.started());
        EXPECT_TRUE(testsupport::waitUntil([&] { return timer.times().size() >= 3; }, std::chrono::seconds(60)));
    }
    Engine::uninstall(&timer);
    std::vector<int> times = timer.times();
    ASSERT_GE(times.size(), 3u);
    EXPECT_GT(times.front(), 0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // The times are whole seconds, so ticks at 10.9, 11.9 and 12.9 are recorded as 10, 11 and 12;
    // the third must be greater than the first.
    EXPECT_GT(times[2], times[0]) << "three ticks within one second";
}

namespace {
std::atomic<int> s_inits(0);
std::atomic<int> s_earlyFirst(0);

class TestPlugin : public Plugin {
public:
    TestPlugin() : Plugin("testplugin") {}
    void initialize() override { ++s_inits; }
};

class EarlyPlugin : public Plugin {
public:
    EarlyPlugin() : Plugin("earlyplugin", true) {}
    // Counts only if no TestPlugin has been initialised yet, which shows that the plugin built
    // with true as its second argument comes first.
    void initialize() override
    {
        if (s_inits == 0)
            ++s_earlyFirst;
    }
};

TestPlugin s_plugin;
EarlyPlugin s_early;

// A module answering engine.status and counting its timer relay.
class TestModule : public Module {
public:
    TestModule() : Module("testmod", "misc") {}
    void initialize() override
    {
        installRelay(Timer);
        installRelay(Status);
    }
    // Counts timer messages and then hands every message on to Module, which builds the status
    // answer.
    bool received(Message& msg, int id) override
    {
        if (id == Timer)
            ++m_timers;
        return Module::received(msg, id);
    }
    std::atomic<int> m_timers{0};

protected:
    void statusParams(String& str) override { str << "chans=0"; }
};

int clientLoop()
{
    // Client mode: the program's loop runs the engine on a thread of its own.
    if (Engine::s_haltcode != -1 || Engine::mode() != Engine::Client)
        return 1;
    std::thread t([] { Engine::self()->run(); });
    // The halt may come before the new thread has entered run(); the engine must still end, or the
    // join would never return.
    Engine::halt(0);
    t.join();
    return 22;
}
} // namespace

TEST(Engine, MainInitialisesPluginsAndRunsUntilHalt)
{
    s_inits = 0;
    s_earlyFirst = 0;
    // Must exist before Engine::main() runs, because its relays are installed in initialize() and
    // the halter waits for one of its timer messages.
    TestModule mod;
    std::thread halter([&mod] {
        // The result is not checked, so the halt is sent even if the wait runs out; otherwise
        // main() would not return and the test would hang.
        testsupport::waitUntil([&] { return s_inits > 0 && mod.m_timers > 0; }, std::chrono::seconds(60));
        Engine::halt(3);
    });
    const char* argv[] = {"", nullptr};
    EXPECT_EQ(Engine::main(1, argv, nullptr, Engine::Client, nullptr, false), 3);
    halter.join();
    EXPECT_EQ(s_inits, 1);
    EXPECT_EQ(s_earlyFirst, 1);
    EXPECT_GE(mod.m_timers, 1);
    EXPECT_TRUE(Engine::exiting());

    // With a loop function main() returns that function's value, 22, and not the halt code, which
    // is 0 this time. The plugins are initialised again, so s_inits goes from 1 to 2.
    EXPECT_EQ(Engine::main(1, argv, nullptr, Engine::Client, clientLoop, false), 22);
    EXPECT_EQ(s_inits, 2);
    EXPECT_EQ(Engine::s_haltcode, 0);

    Message status("engine.status");
    // Without a module name the module adds its line but reports false, so that others can add
    // theirs to the same message.
    EXPECT_FALSE(Engine::dispatch(status));
    EXPECT_EQ(status.retValue(), "name=testmod,type=misc;chans=0\r\n");
    Message one("engine.status");
    one.addParam("module", "testmod");
    // A request for this module by name is answered with true, which ends the dispatch; one for
    // another module leaves the return value untouched.
    EXPECT_TRUE(Engine::dispatch(one));
    Message other("engine.status");
    other.addParam("module", "regfile");
    EXPECT_FALSE(Engine::dispatch(other));
    EXPECT_TRUE(other.retValue().null());
}
