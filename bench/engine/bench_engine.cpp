// Dispatch speed: synchronous dispatches through 10 handlers on one thread,
// and queued messages end to end through the engine's worker.
#include <telengine/Engine.h>
#include <telengine/MessageHandler.h>
#include <telengine/Thread.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace TelEngine;

namespace {
// Measures two ways through the engine and prints a rate for each. main first dispatches one
// reused message on its own thread past ten handlers that all decline it, then starts the engine
// loop on a second thread, enqueues messages and polls a counter until the last one is handled.
// Only the synchronous rate is held against the goal, and the exit code is 0 whether or not it is
// met.
class Pass : public MessageHandler {
public:
    Pass(unsigned prio) : MessageHandler("bench.msg", prio) {}
    bool received(Message& msg) override
    {
        m_seen.fetch_add(1, std::memory_order_relaxed);
        // False leaves the message unhandled, so the dispatch goes on to the next handler; true
        // would end it at the first.
        return false;
    }
    std::atomic<long> m_seen{0};
};

class Sink : public MessageHandler {
public:
    Sink() : MessageHandler("bench.queued", 100) {}
    bool received(Message&) override
    {
        m_seen.fetch_add(1, std::memory_order_release);
        return true;
    }
    std::atomic<long> m_seen{0};
};
} // namespace

int main()
{
    std::vector<Pass*> handlers;
    for (unsigned i = 0; i < 10; ++i) {
        handlers.push_back(new Pass(10 + i * 10));
        Engine::install(handlers.back());
    }
    Message msg("bench.msg");
    msg.addParam("id", "sip/1");
    const long syncCount = 2000000;
    // Untimed, so that first-use costs stay out of the rate.
    for (long i = 0; i < 10000; ++i)
        Engine::dispatch(msg);
    uint64_t start = Time::now();
    for (long i = 0; i < syncCount; ++i)
        Engine::dispatch(msg);
    double syncSec = (Time::now() - start) / 1e6;
    printf("synchronous dispatch, 10 handlers, 1 thread: %.0f dispatches/s (%.1f ns each)\n", syncCount / syncSec,
           syncSec * 1e9 / syncCount);

    Sink sink;
    Engine::install(&sink);
    std::thread runner([] { Engine::self()->run(); });
    const long queuedCount = 500000;
    start = Time::now();
    for (long i = 0; i < queuedCount; ++i)
        Engine::enqueue(new Message("bench.queued"));
    // The acquire load pairs with the release increment in the sink; the last sleep can add about
    // 100 us to the measured time.
    while (sink.m_seen.load(std::memory_order_acquire) < queuedCount)
        Thread::usleep(100);
    double queuedSec = (Time::now() - start) / 1e6;
    printf("enqueue to handled, 1 producer thread: %.0f messages/s\n", queuedCount / queuedSec);
    // The loop has to end and its thread be joined before the sink, a local of main, is
    // uninstalled.
    Engine::halt(0);
    runner.join();
    Engine::uninstall(&sink);
    for (Pass* h : handlers) {
        Engine::uninstall(h);
        delete h;
    }
    bool ok = syncCount / syncSec >= 1e6;
    printf("goal of 1000000 synchronous dispatches/s: %s\n", ok ? "met" : "NOT met");
    return 0;
}
