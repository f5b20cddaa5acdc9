/*
 * Runs a SIP engine on its own thread for tests and keeps a record of the events it yields.
 * start() launches loop(), which receives traffic, appends a Seen entry per event, then offers the
 * event to the handler before the engine. Tests block in waitFor() until a predicate over those
 * entries holds. m_mutex guards the entries and the password map, and is not held while the
 * handler runs.
 */
#include "sip_peer.h"

#include <chrono>
#include <fstream>
#include <sstream>

using namespace TelEngine;

namespace sipTest {

Stack::Stack() : SIPEngine("sip-test/1.0"), m_ep(this)
{
    for (const char* m : {"INVITE", "BYE", "CANCEL", "MESSAGE", "REGISTER", "OPTIONS", "INFO"})
        addAllowed(m);
}

Stack::~Stack()
{
    // The thread uses this object's members, so it must be joined before they are destroyed.
    stop();
}

bool Stack::start(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_ep.bind("127.0.0.1", 0))
        return false;
    // Set before the thread exists, otherwise loop() could read false and exit at once.
    m_running = true;
    m_thread = std::thread(&Stack::loop, this);
    return true;
}

void Stack::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void Stack::setPassword(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords[user] = password;
}

bool Stack::buildParty(SIPMessage* message)
{
    return m_ep.buildParty(message);
}

bool Stack::checkUser(const String& username, const String& realm, const String& nonce, const String& method,
                      const String& uri, const String& response, const SIPMessage*, GenObject*)
{
    std::string password;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_passwords.find(username.c_str());
        if (it == m_passwords.end())
            return false;
        // Copied out so the lock is released before the digest is computed.
        password = it->second;
    }
    String expected;
    buildAuth(username, realm, String(password.c_str()), nonce, method, uri, expected);
    return expected == response;
}

SIPTransaction* Stack::send(SIPMessage* request)
{
    request->complete(this);
    return addMessage(request);
}

void Stack::loop()
{
    while (m_running) {
        if (m_held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        bool busy = m_ep.receive(2);
        while (SIPEvent* ev = getEvent()) {
            busy = true;
            // Taken before dispatch, since the event may be deleted below; an event without a
            // message records code 0 and an empty method.
            Seen s{ev->getTransaction(),
                   ev->getState(),
                   ev->getMessage() ? ev->getMessage()->code : 0,
                   ev->getTransaction() ? ev->getTransaction()->getResponseCode() : 0,
                   ev->getMessage() ? ev->getMessage()->method.c_str() : "",
                   ev->isIncoming()};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.push_back(s);
            }
            m_cond.notify_all();
            // A true return means the handler consumed the event, so processEvent() is skipped.
            if (m_handler && m_handler(ev))
                delete ev;
            else
                processEvent(ev);
        }
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Stack::waitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate runs with m_mutex held, so it must not call seen().
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(m_seen); });
}

std::vector<Seen> Stack::seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string, just like an empty file.
    ss << f.rdbuf();
    return ss.str();
}

testsupport::SippRun sippRun(const std::string& scenario, const std::string& remote)
{
    testsupport::SippRun run(std::string(SIPP_DIR) + "/" + scenario, remote);
    run.timeout = std::chrono::seconds(55);
    return run;
}

} // namespace sipTest
