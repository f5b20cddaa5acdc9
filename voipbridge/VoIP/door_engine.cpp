// The door client's skeleton: the client driver, the client's command loop
// and the threads that run the engine ("zarqClientThread", "Engine",
// "timer", "RegThread").
#include "door_client.h"
#include "door_handlers.h"

#include "sip_commands.h"
#include "voipbridge_global.h"

#include <telengine/ClientDriver.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Thread.h>
#include <telengine/Time.h>
#include <telengine/client/sip_client.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <vbthreads/vbthreads.h>

using TelEngine::Debug;
using TelEngine::Engine;

namespace {

// Brings the SIP engine up on its own threads and turns records from a message queue into calls on
// the door client. startSipClient stores the port and arguments and starts a thread that enters
// Engine::main, which is given engineMainCallback. That callback starts the engine thread, makes
// sure the client exists, starts SIP and the timer, then stays in the client's run() until it is
// time to shut down. ZarqDoorClient::main resets the call state, installs the handlers and reads
// commands. The threads meet through s_door and s_engineThread.
constexpr const char* kFacility = "ZarqDoorClient";
constexpr uint32_t kReceiveTimeoutMs = 10000;
constexpr unsigned kRegCheckS = 10;
// Both the default age and the upper limit for the environment override.
constexpr uint32_t kRegReportAgeS = 120;
// A queue that could not be created fails every receive at once.
constexpr unsigned kNoQueueRetryS = 1;
// VOIPBRIDGE_REG_REPORT_S shortens the age after which an account's state is
// reported again (and the check's period with it), for tests.
constexpr const char* kRegReportEnv = "VOIPBRIDGE_REG_REPORT_S";

ZarqDoorClient* s_door = nullptr;
std::unique_ptr<TelEngine::SipClient> s_sip;
// Set by engineMainCallback and cleared by EngineThread::cleanup on another thread, hence atomic;
// the shutdown wait polls it.
std::atomic<TelEngine::Thread*> s_engineThread{nullptr};
int s_argc = 0;
char** s_argv = nullptr;

// Called from the driver's initialize and from engineMainCallback; the first call creates the
// client and later ones return the same object.
ZarqDoorClient* ensure_client()
{
    if (!TelEngine::Client::s_client) {
        s_door = new ZarqDoorClient;
        TelEngine::Client::s_client = s_door;
    }
    return s_door;
}

class ZarqDoorDriver : public TelEngine::ClientDriver {
public:
    void initialize() override
    {
        TelEngine::Output("Initializing module Qt4 client");
        TelEngine::ClientDriver::s_device = Engine::config().getValue("client", "device", "alsa/default");
        if (!TelEngine::Client::s_client) {
            debugCopy(nullptr);
            ensure_client();
        }
        // The device setting is read again on each initialize, but setup() runs only on the first.
        if (!m_setupDone) {
            m_setupDone = true;
            setup();
        }
    }

private:
    bool m_setupDone = false;
};

ZarqDoorDriver& door_driver()
{
    // Allocated once and never deleted, so no destructor runs for it at process exit.
    static ZarqDoorDriver* s_driver = new ZarqDoorDriver;
    return *s_driver;
}

class EngineThread : public TelEngine::Thread {
public:
    EngineThread() : Thread("Engine") {}
    void run() override
    {
        Engine::self()->run();
        Debug(kFacility, 10, "Engine stopped running");
    }
    void cleanup() override
    {
        Debug(kFacility, 10, "EngineThread::cleanup() [%p]", static_cast<void*>(this));
        // Quitting the client comes first, then the pointer is cleared, which ends the wait at the
        // bottom of engineMainCallback.
        if (TelEngine::Client::s_client)
            TelEngine::Client::s_client->quit();
        s_engineThread = nullptr;
    }
};

class TimerThread : public TelEngine::Thread {
public:
    TimerThread() : Thread("timer") {}
    void run() override
    {
        for (;;) {
            TelEngine::Client::idleActions();
            if (s_door)
                s_door->releaseEndedChannels();
            // 100000 microseconds, so roughly ten rounds a second; the loop has no exit of its
            // own.
            TelEngine::Thread::usleep(100000);
        }
    }
};

uint32_t reg_report_age()
{
    const char* text = getenv(kRegReportEnv);
    long value = text ? strtol(text, nullptr, 10) : 0;
    // Accepts 1 to 120: "30" gives 30, while an unset variable, "0", "-5", "abc" or "121" all give
    // 120.
    return value > 0 && value <= long(kRegReportAgeS) ? uint32_t(value) : kRegReportAgeS;
}

class RegThread : public TelEngine::Thread {
public:
    explicit RegThread(ZarqDoorClient& client) : Thread("RegThread"), m_client(client) {}
    void run() override
    {
        uint32_t age = reg_report_age();
        // The check is never rarer than the age itself: age 120 is checked every 10 s, age 3 every
        // 3 s.
        unsigned period = std::min<unsigned>(kRegCheckS, age);
        for (;;) {
            TelEngine::Thread::sleep(period);
            m_client.checkRegTime(TelEngine::Time::secNow(), age);
        }
    }

private:
    // Not owned: the client must outlive this thread, whose loop does not end.
    ZarqDoorClient& m_client;
};

class ZarqClientThread : public TelEngine::Thread {
public:
    ZarqClientThread() : Thread("zarqClientThread") {}
    void run() override;
};

int engineMainCallback()
{
    auto* engine = new EngineThread;
    // Stored before startup, because the new thread may reach cleanup at once; storing it
    // afterwards could overwrite that null with a stale pointer.
    s_engineThread = engine;
    if (!engine->startup()) {
        s_engineThread = nullptr;
        delete engine;
        return 22;
    }
    ZarqDoorClient* client = ensure_client();
    s_sip.reset(new TelEngine::SipClient);
    // A failed bind is only logged; the client still starts.
    if (!s_sip->start("0.0.0.0", Engine::s_sip_port))
        Debug(kFacility, 0, "SIP agent could not bind port %d", Engine::s_sip_port.load());
    client->m_ready = 1;
    auto* timer = new TimerThread;
    if (!timer->startup())
        delete timer;
    // -1 means no halt has been requested; otherwise run() is skipped and shutdown begins
    // directly.
    if (Engine::s_haltcode == -1) {
        Debug(kFacility, 10, "-----------------ZarqDoorClient::run------------------");
        client->run();
    }
    Debug(kFacility, 10, "-------------ZarqDoorClient::cleanup----------");
    Engine::halt(0);
    unsigned long idle = TelEngine::Thread::idleMsec();
    // Waits about ten seconds at most for the engine thread: an idle step of 5 ms gives 2000
    // turns. A step of 0 gives no turns and avoids dividing by zero.
    unsigned long n = idle ? 10000 / idle : 0;
    for (unsigned long i = 0; i < n && s_engineThread; ++i)
        TelEngine::Thread::idle();
    return 0;
}

void ZarqClientThread::run()
{
    Engine::main(s_argc, s_argv, nullptr, Engine::Client, engineMainCallback, false);
}

void send_message(const voip_msg_info* info, voip_msg_answer* answer)
{
    // Without a client nothing is sent and the answer is left untouched.
    if (s_door)
        s_door->sendMessage(info, answer);
}

} // namespace

ZarqDoorClient* door_client()
{
    return s_door;
}

ZarqDoorClient::ZarqDoorClient() : TelEngine::Client("ZarqDoorClient")
{
    memset(m_accounts, 0, sizeof m_accounts);
    memset(&m_msgAnswer, 0, sizeof m_msgAnswer);
    Debug(kFacility, 10, "create ZarqDoorClient");
}

void door_run_command(ZarqDoorClient& client, const void* record, size_t len)
{
    sip_cmd_msg cmd;
    // The record is copied as raw bytes, so its length must match exactly; shorter and longer ones
    // are both dropped.
    if (len != sizeof cmd) {
        Debug(kFacility, 9, "sip mq rcv wrong data");
        return;
    }
    memcpy(&cmd, record, sizeof cmd);
    Debug(kFacility, 1, "receive cmd Type:%d", cmd.type);
    switch (cmd.type) {
    case SIP_CMD_LOGIN: client.login(cmd.payload); break;
    case SIP_CMD_LOGOUT: client.logout(cmd.payload); break;
    case SIP_CMD_CALL: client.startcall(cmd.payload); break;
    case SIP_CMD_HANGUP: client.hangup(cmd.payload); break;
    case SIP_CMD_ANSWER: client.answer(cmd.payload); break;
    default: Debug(kFacility, 0, "sip mq rcv wrong type"); break;
    }
}

void ZarqDoorClient::main()
{
    m_hangUp = false;
    Debug(kFacility, 10, "---------ZarqDoorClient::main--------");
    // Installed once for the life of the process.
    Engine::install(new AttachHandler);
    Engine::install(new DTMFHandler);
    Engine::install(new ChanHandler);
    memset(&m_msgAnswer, 0, sizeof m_msgAnswer);
    m_outgoingStatus = 0;
    m_nameIsNumber = 0;
    m_loginStatus = 0;
    m_ringing = false;
    m_loginWait = false;
    m_reloadPending = false;
    m_answeredHere = false;
    m_refused = false;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_offeredId.clear();
    }
    m_videoForward = 1;
    m_audioForward = 1;
    m_callPending = false;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        memset(m_accounts, 0, sizeof m_accounts);
    }
    // Failure is not fatal here, as the loop below tries again.
    if (createDataMq() == 0)
        Debug(kFacility, 1, "command queue %s ready", sip_cmd_queue_name());
    set_sip_message_sender(send_message);
    Engine::s_answer_start_rtp = 0;
    auto* reg = new RegThread(*this);
    if (!reg->startup())
        delete reg;
    if (Engine::s_haltcode != -1)
        return;
    for (;;) {
        sip_cmd_msg cmd;
        memset(&cmd, 0, sizeof cmd);
        // Fetched anew each round, so a queue created by the retry is picked up on the next one.
        mqd_t queue = sip_cmd_queue();
        if (queue == mqd_t(-1)) {
            TelEngine::Thread::sleep(kNoQueueRetryS);
            createDataMq();
            continue;
        }
        ssize_t len = mqReceive(queue, reinterpret_cast<char*>(&cmd), sizeof cmd, kReceiveTimeoutMs, nullptr);
        // A failed receive is passed on as length 0, which door_run_command rejects, so the zeroed
        // record is never run as a command.
        door_run_command(*this, &cmd, len < 0 ? 0 : size_t(len));
    }
}

void startSipClient(int argc, char** argv)
{
    door_driver();
    voipbridge_global_lock();
    // Keeps the low 16 bits, so the port stays within 0 to 65535; 70596 would become 5060.
    Engine::s_sip_port = get_voipbridge_global()->localPort & 0xffff;
    voipbridge_global_unlock();
    s_argc = argc;
    // Only the pointer is kept and the new thread reads it later, so the caller's array must stay
    // valid after this returns. Both values must be set before startup.
    s_argv = argv;
    auto* thread = new ZarqClientThread;
    if (!thread->startup()) {
        Debug(kFacility, 0, "zarqClientThread could not start");
        delete thread;
    }
}
