/*
 * Starts the engine, keeps it running and stops it. main() loads the configuration, initializes
 * the plugins and then calls either the loop it was given or run(), which starts a worker thread
 * and queues a timer message about once a second until a halt code is set. Queued messages are
 * dispatched and deleted by the worker, while dispatch() hands a message to the Dispatcher
 * directly from the calling thread. s_haltcode is the stop signal shared between halt() and run().
 */
#include <telengine/Engine.h>
#include <telengine/Debug.h>
#include <telengine/MessageHandler.h>
#include <telengine/Thread.h>
#include "DebugFail.h"
#include "Dispatcher.h"
#include "Plugins.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace TelEngine {

// -1 means that no halt was requested, and run() loops for as long as it stays so.
std::atomic<int> Engine::s_haltcode(-1);
std::atomic<Engine::RunMode> Engine::s_mode(Engine::Stopped);

std::atomic<int> Engine::s_sip_port(0);
std::atomic<int> Engine::s_audioPort(0);
std::atomic<int> Engine::s_videoPort(0);
String Engine::s_audio_format;
String Engine::s_video_format;
String Engine::s_res_sdp_type;
String Engine::s_res_sdp_info;
String Engine::s_reg_info_type;
String Engine::s_reg_info_vale;
String Engine::s_reg_res_type;
String Engine::s_reg_res_vale;
String Engine::s_localAddr;
String Engine::s_sdpIp;
String Engine::s_version;
char Engine::callerVideoType[128];
char Engine::callerAudioType[128];
char Engine::calledVideoType[128];
char Engine::calledAudioType[128];
std::atomic<int> Engine::s_reportType(-1);
std::atomic<int> Engine::s_chanIsDiscon(0);
std::atomic<bool> Engine::s_isSendRing(false);
std::atomic<int> Engine::s_answer_start_rtp(0);
std::atomic<int> Engine::s_audioActionType(0);
std::atomic<int> Engine::s_videoActionType(0);
std::atomic<int> Engine::s_m_sock(-1);

namespace {
// Held while s_haltcode changes, so that a halt can't slip in between run()'s test of the code and
// its wait and go unnoticed until the next timer.
std::mutex s_haltLock;
std::condition_variable s_haltCond;
std::atomic<bool> s_running(false);
std::atomic<bool> s_initialized(false);
std::atomic<bool> s_workerStop(false);
std::atomic<int> s_workers(0);

// Takes queued messages and dispatches them in order.
class Worker : public Thread {
public:
    Worker() : Thread("Engine Worker", Thread::High) {}
    void run() override
    {
        Dispatcher& d = Dispatcher::instance();
        while (!s_workerStop) {
            // A null result leads back to the test of s_workerStop, so an empty queue doesn't stop
            // the worker from ending.
            Message* msg = d.dequeue(100000);
            if (!msg)
                continue;
            d.dispatch(*msg);
            delete msg;
        }
    }
    // Pairs with the ++s_workers in Engine::run(), which waits for zero before it clears the
    // queue.
    void cleanup() override { --s_workers; }
};
} // namespace

Engine* Engine::self()
{
    static Engine s_engine;
    return &s_engine;
}

Configuration& Engine::config()
{
    // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
    static Configuration* s_config = new Configuration;
    return *s_config;
}

Mutex& Engine::settingsMutex()
{
    static Mutex* s_mutex = new Mutex(true, "EngineSettings");
    return *s_mutex;
}

void Engine::init()
{
    s_initialized = true;
    Plugins::initializeAll();
}

int Engine::main(int argc, const char** argv, const char** env, RunMode mode, EngineLoop loop, bool fail)
{
    if (s_running)
        return -1;
    s_haltcode = -1;
    s_mode = mode;
    setDebugFailAbort(fail);
    // "-c" takes the argument after it as the configuration; other arguments are ignored. A failed
    // load only gives a warning and the start goes on.
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        if (!strcmp(argv[i], "-c") && i + 1 < argc && argv[i + 1]) {
            config() = argv[++i];
            if (!config().load())
                Debug(DebugWarn, "Could not load engine configuration '%s'", config().c_str());
        }
    }
    // Done here so that a loop passed in also finds the plugins initialized; run() sees
    // s_initialized and doesn't repeat it.
    init();
    int code = loop ? loop() : self()->run();
    s_mode = Stopped;
    return code;
}

int Engine::run()
{
    bool expected = false;
    // The atomic exchange lets one caller in; a second one gets -1 and changes nothing.
    if (!s_running.compare_exchange_strong(expected, true))
        return -1;
    if (!s_initialized)
        init();
    s_workerStop = false;
    Worker* worker = new Worker;
    // Counted before the start because the new thread may end and count itself down at once. A
    // failed start takes the count back.
    ++s_workers;
    if (!worker->startup()) {
        --s_workers;
        delete worker;
        Debug(DebugGoOn, "Engine could not start its worker thread");
    }
    uint64_t nextTimer = Time::now() + 1000000;
    {
        std::unique_lock<std::mutex> guard(s_haltLock);
        while (s_haltcode == -1) {
            uint64_t now = Time::now();
            if (now >= nextTimer) {
                // Released while the message is built and queued, so halt() isn't held up; the
                // loop then tests the halt code again.
                guard.unlock();
                Message* m = new Message("engine.timer");
                m->addParam("time", String(Time::secNow()));
                enqueue(m);
                // Stepping from the deadline and not from now avoids drift. A deadline of 5.0 s
                // met at 5.2 s gives 6.0 s; met at 7.5 s, 6.0 s is already past, so the next is
                // 8.5 s and the missed ticks are dropped.
                nextTimer += 1000000;
                if (nextTimer <= now)
                    nextTimer = now + 1000000;
                guard.lock();
                continue;
            }
            s_haltCond.wait_for(guard, std::chrono::microseconds(nextTimer - now));
        }
    }
    // Dispatched while the worker still runs, so messages that halt handlers queue can still be
    // served.
    Message halt("engine.halt");
    halt.addParam("code", String((int)s_haltcode));
    dispatch(halt);
    // Set before the wake-up, otherwise a woken worker could find the flag clear and wait again.
    s_workerStop = true;
    Dispatcher::instance().wakeAll();
    while (s_workers > 0)
        Thread::idle();
    Dispatcher::instance().clearQueue();
    s_initialized = false;
    s_running = false;
    return s_haltcode;
}

// The first code wins: after halt(0), a halt(3) finds 0 where it expects -1 and leaves it.
void Engine::halt(unsigned code)
{
    int expected = -1;
    {
        std::lock_guard<std::mutex> guard(s_haltLock);
        s_haltcode.compare_exchange_strong(expected, (int)code);
    }
    s_haltCond.notify_all();
}

bool Engine::install(MessageHandler* handler)
{
    return Dispatcher::instance().install(handler);
}

bool Engine::uninstall(MessageHandler* handler)
{
    return Dispatcher::instance().uninstall(handler);
}

bool Engine::dispatch(Message& msg)
{
    return Dispatcher::instance().dispatch(msg);
}

bool Engine::dispatch(const char* name)
{
    if (!name)
        return false;
    Message msg(name);
    return dispatch(msg);
}

// The message must come from the heap, since the worker deletes it after dispatch.
bool Engine::enqueue(Message* msg)
{
    return Dispatcher::instance().enqueue(msg);
}

unsigned Engine::queued()
{
    return Dispatcher::instance().queued();
}

bool Engine::heard(const char* name)
{
    return name && Dispatcher::instance().heard(name);
}

} // namespace TelEngine
