// Accounts and MESSAGE against kamailio on loopback: register, refresh,
// messages relayed to the registered contact, unregister, wrong password.
#include "peers.h"

#include <telengine/Debug.h>
#include <telengine/client/sip_agent.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace TelEngine;

namespace {

// One registration report, held in copied strings so that it stays valid after the agent's
// callback has returned.
struct Report {
    std::string account;
    bool registered;
};

// Collects what the agent reports, so a test can wait for it.
class Watcher {
public:
    void attach(SipAgent& agent)
    {
        // The agent reports from its own processing while the test thread waits, so each report is
        // stored under the mutex and then signalled. Reports stay in order of arrival and are
        // never removed.
        agent.onRegistration([this](const String& account, bool registered, const SipBody&, const String&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({account.c_str(), registered});
            m_cond.notify_all();
        });
    }
    // Waits for the n-th report (1-based).
    bool waitReports(size_t n, int ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping, so a report that came earlier is not missed.
        // The count runs from attach(): after waitReports(1), waitReports(2) waits for just one
        // more. False means the time ran out.
        return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_reports.size() >= n; });
    }
    Report at(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The index is 0-based while waitReports() counts from 1, so at(0) belongs after
        // waitReports(1). An index past the end throws std::out_of_range.
        return m_reports.at(i);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Report> m_reports;
};

// Waits for the final answer of one MESSAGE.
class MessageWait {
public:
    SipAgent::MessageAnswer handler()
    {
        // The handler refers back to this object, which therefore has to live until the last
        // answer has come.
        return [this](const NamedList& answer) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_codes.push_back(answer.getIntValue("code"));
            // A provisional answer such as 100 is listed in m_codes but leaves m_final alone, so
            // last() gives the answer with the final code and body.
            if (answer.getIntValue("code") >= 200)
                m_final = answer;
            m_cond.notify_all();
        };
    }
    int finalCode(int ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The result of the wait is not needed, because the code returned tells the outcome: 0 if
        // nothing came in time, a code below 200 if only provisional answers did.
        m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_codes.empty() && m_codes.back() >= 200; });
        return m_codes.empty() ? 0 : m_codes.back();
    }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }
    NamedList last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_final;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int> m_codes;
    NamedList m_final{"answer"};
};

std::mutex s_logMutex;
// Grows over the whole suite and is not cleared between tests, so counts and searches cover
// everything logged since SetUpTestSuite(). Access needs s_logMutex.
std::string s_log;

void captureLine(const char* line, int)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_log += line;
    s_log += '\n';
}

size_t logCount(const std::string& text)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = s_log.find(text); at != std::string::npos; at = s_log.find(text, at + 1))
        ++n;
    return n;
}

class AccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_registrar = new peers::Registrar;
        ASSERT_TRUE(s_registrar->start()) << "kamailio did not start";
        setDebugOutput(captureLine);
        // The tests count refresh answers in the log and search it for passwords, so the output is
        // captured at the most detailed level.
        debugLevel(DebugAll);
    }
    static void TearDownTestSuite()
    {
        setDebugOutput(nullptr);
        delete s_registrar;
        s_registrar = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(station.start("127.0.0.1", 0));
        // Attached before a test registers anything, so the first report cannot slip past.
        watcher.attach(station);
    }

    SipAccountSettings account(const char* number, const char* password, int interval = 60)
    {
        SipAccountSettings s;
        s.user = number;
        s.number = number;
        s.password = password;
        s.host = "127.0.0.1";
        s.port = s_registrar->port();
        s.interval = interval;
        s.description = "Door";
        return s;
    }
    NamedList message(const char* from, const char* to, const char* password, const char* text)
    {
        std::string host = "@127.0.0.1:" + std::to_string(s_registrar->port());
        NamedList m("msg.execute");
        m.setParam("line", (std::string("sip:") + from + host).c_str());
        m.setParam("uri", (std::string("sip:") + to + host).c_str());
        m.setParam("authname", from);
        m.setParam("password", password);
        m.setParam("xsip_type", "text/plain");
        m.setParam("xsip_body", text);
        return m;
    }

    static peers::Registrar* s_registrar;
    SipAgent station;
    Watcher watcher;
};
peers::Registrar* AccountTest::s_registrar = nullptr;

TEST_F(AccountTest, RegistersRefreshesReceivesMessagesAndUnregisters)
{
    SipAccountSettings door = account("1001", "door-secret", 2);
    ASSERT_TRUE(station.registerAccount(door));
    ASSERT_TRUE(watcher.waitReports(1));
    EXPECT_EQ(watcher.at(0).account, door.account().c_str());
    EXPECT_TRUE(watcher.at(0).registered);

    std::mutex mutex;
    std::vector<std::string> bodies;
    station.onMessage([&](const NamedList& msg, SipBody& answer) {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(msg.getValue("xsip_body"));
        // Code 0 marks a request that came in, as opposed to the status of an answer.
        EXPECT_STREQ(msg.getValue("code"), "0");
        answer.type = "text/plain";
        answer.text = "seen";
        // The returned number becomes the status of the answer, and answer.type and answer.text
        // its body; the sender checks both below.
        return 200;
    });

    // Granted 2 s and refreshed each second: after three refreshes the first
    // grant has run out, so the binding lives on the refreshes alone.
    const std::string answered = "for " + std::string(door.account().c_str()) + " answered 200";
    // The first of the four answers belongs to the registration itself, the other three to
    // refreshes. The account in the text keeps other accounts' answers out of the count.
    ASSERT_TRUE(testsupport::waitUntil([&] { return logCount(answered) >= 4; }, std::chrono::seconds(60)));
    EXPECT_EQ(watcher.count(), 1u) << "a refresh that changes nothing is not reported";

    SipAgent other;
    ASSERT_TRUE(other.start("127.0.0.1", 0));
    MessageWait sent;
    ASSERT_TRUE(other.sendMessage(message("1002", "1001", "other-secret", "door open?"), sent.handler()));
    EXPECT_EQ(sent.finalCode(), 200);
    EXPECT_STREQ(sent.last().getValue("xsip_body"), "seen");
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Exactly one entry: the message was delivered, and delivered once.
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], "door open?");
    }

    ASSERT_TRUE(station.unregisterAccount(door.account()));
    ASSERT_TRUE(watcher.waitReports(2));
    EXPECT_FALSE(watcher.at(1).registered);
    EXPECT_FALSE(station.isRegistered(door.account()));

    MessageWait gone;
    ASSERT_TRUE(other.sendMessage(message("1002", "1001", "other-secret", "anyone?"), gone.handler()));
    // The 404 comes from kamailio, so the binding is gone at the registrar too and not only in the
    // station's own state.
    EXPECT_EQ(gone.finalCode(), 404);
    // Stopped before s_logMutex is taken below, because whatever the agent logs while stopping
    // passes through captureLine(), which needs that mutex.
    other.stop();

    std::lock_guard<std::mutex> lock(s_logMutex);
    EXPECT_EQ(s_log.find("door-secret"), std::string::npos);
    EXPECT_EQ(s_log.find("other-secret"), std::string::npos);
}

TEST_F(AccountTest, WrongPasswordIsReportedNotRegistered)
{
    SipAccountSettings door = account("1001", "not-the-password");
    ASSERT_TRUE(station.registerAccount(door));
    ASSERT_TRUE(watcher.waitReports(1));
    EXPECT_FALSE(watcher.at(0).registered);
    EXPECT_FALSE(station.isRegistered(door.account()));
}

TEST_F(AccountTest, UnknownAccountCannotBeUnregistered)
{
    // The first address is well formed but was never registered with this test's station; the
    // second is no address at all. Both have to be refused.
    EXPECT_FALSE(station.unregisterAccount("sip:1001@127.0.0.1:5060"));
    EXPECT_FALSE(station.unregisterAccount("not an account"));
}

TEST_F(AccountTest, MessageToAnUnregisteredUserGetsTheRegistrarsAnswer)
{
    MessageWait sent;
    // kamailio's route lets MESSAGE through without credentials.
    ASSERT_TRUE(station.sendMessage(message("1001", "1002", "door-secret", "hello"), sent.handler()));
    // Nobody registers 1002 in this fixture, so kamailio has no contact to relay to and answers
    // itself.
    EXPECT_EQ(sent.finalCode(), 404);
}

} // namespace
