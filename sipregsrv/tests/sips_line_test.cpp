// A SIP line of the station registered with kamailio: "user.login" with a
// digest challenge, "user.notify" on every change, re-registration before
// the granted time runs out, a call placed on the line to a softphone
// registered there, and the logout.
#include "sip_call_harness.h"

#include "peers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace TelEngine;
using callharness::Station;
using testsupport::waitUntil;

namespace {

// The "user.notify" messages of the lines, as "account registered reason".
class Notifications : public MessageHandler {
public:
    Notifications() : MessageHandler("user.notify", 100) {}
    bool received(Message& msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::string(msg.getValue("account", "")) + " " + msg.getValue("registered", "") + " " +
                         msg.getValue("reason", ""));
        return true;
    }
    bool has(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& s : m_seen)
            if (s == line)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

// The party the engine connects a placed call to.
class Caller : public Channel {
public:
    Caller() : Channel(static_cast<Driver*>(nullptr), "caller/1", false) {}
};

Message login(const std::string& registrarPort, const char* password, const char* interval)
{
    Message m("user.login");
    m.addParam("account", "line1");
    m.addParam("protocol", "sip");
    m.addParam("registrar", ("127.0.0.1:" + registrarPort).c_str());
    m.addParam("username", "1001");
    m.addParam("password", password);
    m.addParam("interval", interval);
    return m;
}

// When the line registers next; lines change under the driver's mutex.
uint64_t resendTime(Station& station)
{
    Lock lock(station.sipDriver());
    const SIPS::YateSIPLine* line = SIPS::SipLines::find("line1");
    return line ? line->resendTime() : 0;
}

TEST(SipLine, RegistersReRegistersCallsAndLogsOut)
{
    EngineRunner engine;
    ASSERT_TRUE(engine.started());
    peers::Registrar registrar;
    ASSERT_TRUE(registrar.start());
    peers::Softphone phone;
    ASSERT_TRUE(phone.start(registrar.port())) << phone.log();
    Station station;
    ASSERT_TRUE(station.start());
    Notifications notes;
    Engine::install(&notes);
    std::string port = std::to_string(registrar.port());

    // Another protocol, or no account, is not a line's.
    Message other = login(port, "door-secret", "60");
    other.setParam("protocol", "iax");
    EXPECT_FALSE(Engine::dispatch(other));

    // A wrong password is refused with the server's reason.
    Message wrong = login(port, "not-it", "60");
    ASSERT_TRUE(Engine::dispatch(wrong));
    EXPECT_TRUE(waitUntil([&] { return notes.has("line1 false Unauthorized"); }, std::chrono::seconds(20)));

    // The right one registers; with 4 s granted the line registers again
    // three seconds later, before the registration runs out.
    Message right = login(port, "door-secret", "4");
    right.addParam("localaddress", ("127.0.0.1:" + std::to_string(station.port())).c_str());
    ASSERT_TRUE(Engine::dispatch(right));
    ASSERT_TRUE(waitUntil([&] { return notes.has("line1 true "); }, std::chrono::seconds(20)));
    ASSERT_TRUE(SIPS::SipLines::isValid("line1"));

    // Requests from the server for the line's user are answered from the line's side.
    const struct {
        const char* name;
        int port;
        const char* uri;
        bool found;
    } sides[] = {
        {"the line's user", registrar.port(), "sip:1001@127.0.0.1", true},
        {"no user", registrar.port(), "sip:127.0.0.1", true},
        {"another user", registrar.port(), "sip:1002@127.0.0.1", false},
        {"another port", registrar.port() + 1, "sip:1001@127.0.0.1", false},
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        String addr;
        int localPort = 0;
        EXPECT_EQ(side.found, SIPS::SipLines::localSide("127.0.0.1", side.port, side.uri, addr, localPort));
        EXPECT_EQ(side.found ? station.port() : 0, localPort);
    }
    uint64_t first = resendTime(station);
    EXPECT_TRUE(waitUntil([&] { return resendTime(station) > first; }, std::chrono::seconds(20)));
    EXPECT_TRUE(SIPS::SipLines::isValid("line1"));

    // A call on the line reaches the softphone registered at the server.
    Caller* caller = new Caller;
    Message exec("call.execute");
    exec.addParam("callto", "sip/1002");
    exec.addParam("line", "line1");
    exec.addParam("id", caller->id().c_str());
    exec.userData(caller);
    EXPECT_TRUE(Engine::dispatch(exec));
    EXPECT_TRUE(phone.waitLog("Call established", 20000)) << phone.log();
    caller->disconnect("hangup");
    EXPECT_TRUE(waitUntil([&] { return station.calls() == 0; }, std::chrono::seconds(20)));
    exec.userData(nullptr);
    caller->deref();

    Message logout = login(port, "door-secret", "4");
    logout.setParam("operation", "logout");
    ASSERT_TRUE(Engine::dispatch(logout));
    EXPECT_TRUE(waitUntil([&] { return notes.has("line1 false "); }, std::chrono::seconds(20)));
    EXPECT_FALSE(SIPS::SipLines::isValid("line1"));
    SIPS::SipLines::clear();
    Engine::uninstall(&notes);
}

} // namespace
