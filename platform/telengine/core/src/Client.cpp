/*
 * Runs the client thread and passes work to the client's logic objects. postpone() queues copies
 * of messages, and the main loop delivers them through idleActions() on the client's own thread
 * until the engine exits; cleanup() discards what is left. User actions take another path:
 * action() offers them to the registered logics in priority order until one accepts. The queue and
 * the list of logics each have their own mutex.
 */
#include <telengine/Client.h>
#include <telengine/ClientDriver.h>
#include <telengine/Debug.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace TelEngine {

Client* Client::s_client = nullptr;

namespace {
std::mutex& logicsLock()
{
    // Made on first use and never deleted, as is the list below, so logics with static lifetime
    // can register and unregister whatever the order of construction and exit.
    static std::mutex* s_lock = new std::mutex;
    return *s_lock;
}

std::vector<ClientLogic*>& logics()
{
    static std::vector<ClientLogic*>* s_logics = new std::vector<ClientLogic*>;
    return *s_logics;
}

std::mutex s_postLock;
std::deque<std::pair<Message*, int>> s_postponed;
} // namespace

ClientLogic::ClientLogic(const char* name, int priority) : m_name(name), m_priority(priority)
{
    std::lock_guard<std::mutex> guard(logicsLock());
    auto& l = logics();
    auto it = l.begin();
    // Keeps the list in ascending priority, with equals in order of creation: a new 10 goes after
    // an existing 10 and before a 20.
    while (it != l.end() && (*it)->priority() <= priority)
        ++it;
    l.insert(it, this);
}

ClientLogic::~ClientLogic()
{
    std::lock_guard<std::mutex> guard(logicsLock());
    auto& l = logics();
    for (auto it = l.begin(); it != l.end(); ++it) {
        if (*it == this) {
            l.erase(it);
            break;
        }
    }
}

Client::Client(const char* name) : Thread(name ? name : "Client") {}

Client::~Client()
{
    if (s_client == this)
        s_client = nullptr;
}

void Client::run()
{
    initClient();
    main();
}

void Client::main()
{
    while (!Engine::exiting()) {
        idleActions();
        Thread::idle();
    }
}

void Client::cleanup()
{
    std::deque<std::pair<Message*, int>> old;
    {
        std::lock_guard<std::mutex> guard(s_postLock);
        // No later pass will deliver these messages, so they are deleted unhandled.
        old.swap(s_postponed);
    }
    for (auto& p : old)
        delete p.first;
    if (ClientDriver* driver = ClientDriver::s_driver)
        driver->setActive(String());
}

String Client::activeChannel() const
{
    ClientDriver* driver = ClientDriver::s_driver;
    return driver ? driver->activeId() : String();
}

bool Client::action(Window* wnd, const String& name, NamedList* params)
{
    // The logics are called from a copy, without the lock, so an action can create another
    // ClientLogic without deadlock. The new one takes part from the next action on.
    std::vector<ClientLogic*> copy;
    {
        std::lock_guard<std::mutex> guard(logicsLock());
        copy = logics();
    }
    for (ClientLogic* logic : copy)
        if (logic->action(wnd, name, params))
            return true;
    Debug(DebugInfo, "Client action '%s' in window '%s' not handled", name.c_str(), wnd ? wnd->id().c_str() : "");
    return false;
}

// Only queues the request: true does not mean that the call has ended.
bool Client::callTerminate(const String& id, const char* reason, const char* error)
{
    if (id.null())
        return false;
    Message* m = new Message("call.drop");
    m->addParam("id", id);
    if (!TelEngine::null(reason))
        m->addParam("reason", reason);
    if (!TelEngine::null(error))
        m->addParam("error", error);
    return Engine::enqueue(m);
}

Message* Client::buildMessage(const char* msg, const String& account, const char* oper)
{
    Message* m = new Message(msg);
    m->addParam("module", "client");
    m->addParam("line", account);
    if (!TelEngine::null(oper))
        m->addParam("operation", oper);
    return m;
}

bool Client::postpone(const Message& msg, int id)
{
    std::lock_guard<std::mutex> guard(s_postLock);
    // A copy is queued because the caller keeps its own message; the copy is deleted after
    // delivery or in cleanup().
    s_postponed.emplace_back(new Message(msg), id);
    return true;
}

void Client::idleActions()
{
    std::deque<std::pair<Message*, int>> work;
    {
        std::lock_guard<std::mutex> guard(s_postLock);
        // Taking the whole queue at once lets received() call postpone() without deadlock.
        // Messages added that way wait for the next pass.
        work.swap(s_postponed);
    }
    for (auto& p : work) {
        if (s_client)
            s_client->received(*p.first, p.second);
        delete p.first;
    }
}

bool Client::save(Configuration& cfg, Window* parent, bool showErr)
{
    if (cfg.save())
        return true;
    if (showErr)
        Debug(DebugWarn, "Could not save client settings to '%s'", cfg.c_str());
    return false;
}

} // namespace TelEngine
