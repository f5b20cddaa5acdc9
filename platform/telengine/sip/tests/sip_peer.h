// Test helpers: a SIP stack on a loopback UDP port with its own event
// thread, and sipp runs against it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <telengine/sip/udp.h>
#include <testsupport/sipp.h>
#include <thread>
#include <vector>

namespace sipTest {

// One event as the test saw it.
struct Seen {
    TelEngine::SIPTransaction* trans; // identity only, never dereferenced
    int state;
    int code;      // answer code of the message, 0 for requests
    int transCode; // the transaction's response code when the event was seen
    std::string method;
    bool incoming;
};

class Stack : public TelEngine::SIPEngine {
public:
    // Returns true when it consumed the event (the stack deletes it then).
    using Handler = std::function<bool(TelEngine::SIPEvent*)>;

    Stack();
    ~Stack() override;
    bool start(Handler handler = Handler());
    void stop();
    int port() const { return m_ep.port(); }
    void setPassword(const std::string& user, const std::string& password);
    // While held the stack neither reads nor runs its timers, as when its thread is late.
    void hold(bool held) { m_held = held; }

    bool buildParty(TelEngine::SIPMessage* message) override;
    bool checkUser(const TelEngine::String& username, const TelEngine::String& realm, const TelEngine::String& nonce,
                   const TelEngine::String& method, const TelEngine::String& uri, const TelEngine::String& response,
                   const TelEngine::SIPMessage* message, TelEngine::GenObject* userData) override;

    // Sends a request built by the caller (completed here); the transaction.
    TelEngine::SIPTransaction* send(TelEngine::SIPMessage* request);
    // Waits until pred() holds over the events seen so far.
    bool waitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int ms);
    std::vector<Seen> seen();

private:
    void loop();
    TelEngine::SIPUDPEndpoint m_ep;
    Handler m_handler;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Seen> m_seen;
    std::map<std::string, std::string> m_passwords;
};

// A run of a scenario of the sipp folder, towards remote (a server scenario
// when empty).
testsupport::SippRun sippRun(const std::string& scenario, const std::string& remote = std::string());
std::string readFile(const std::string& path);

} // namespace sipTest
