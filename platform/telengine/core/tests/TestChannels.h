// Test stand-ins: a driver whose channels trace what the engine calls on them.
#pragma once

#include <telengine/Driver.h>
#include <telengine/Engine.h>
#include <telengine/Thread.h>
#include <testsupport/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace TelEngine;

namespace {

std::mutex s_traceLock;
std::vector<std::string> s_trace;
std::atomic<int> s_destroyed(0);

void trace(const String& who, const char* what, const char* arg = nullptr)
{
    std::lock_guard<std::mutex> guard(s_traceLock);
    std::string line = std::string(who.c_str()) + " " + what;
    if (arg)
        line += std::string(" ") + arg;
    s_trace.push_back(line);
}

[[maybe_unused]] bool traceHas(const std::string& line)
{
    std::lock_guard<std::mutex> guard(s_traceLock);
    for (const std::string& l : s_trace)
        if (l == line)
            return true;
    return false;
}

std::vector<std::string> takeTrace()
{
    std::lock_guard<std::mutex> guard(s_traceLock);
    std::vector<std::string> t;
    t.swap(s_trace);
    return t;
}

// A channel that writes each engine call it gets into the trace.
class TestChan : public Channel {
public:
    TestChan(Driver* drv, bool outgoing) : Channel(drv, nullptr, outgoing) { initChan(); }
    ~TestChan() override { ++s_destroyed; }
    bool msgRinging(Message& msg) override
    {
        trace(id(), "ringing");
        return Channel::msgRinging(msg);
    }
    bool msgAnswered(Message& msg) override
    {
        trace(id(), "answered");
        return Channel::msgAnswered(msg);
    }
    bool msgTone(Message& msg, const char* tone) override
    {
        trace(id(), "tone", tone);
        return true;
    }
    bool callRouted(Message& msg) override
    {
        trace(id(), "routed", msg.retValue());
        return Channel::callRouted(msg);
    }
    // Traced before the status changes: a test that waits for "accepted" finds the line.
    void callAccept(Message& msg) override
    {
        trace(id(), "accepted", msg.getValue("targetid", msg.getValue("peerid")));
        Channel::callAccept(msg);
    }
    void callRejected(const char* error, const char* reason, const Message* msg) override
    {
        Channel::callRejected(error, reason, msg);
        trace(id(), "rejected", (std::string(error) + "/" + reason).c_str());
    }

protected:
    void disconnected(bool final, const char* reason) override
    {
        trace(id(), final ? "disconnected final" : "disconnected", reason);
        Channel::disconnected(final, reason);
    }
};

// "test/<number>" places an outgoing TestChan; "test/offline" fails like a
// driver whose line is not registered.
class TestDriver : public Driver {
public:
    TestDriver() : Driver("test", "varchans") {}
    void initialize() override {}
    bool msgExecute(Message& msg, String& dest) override
    {
        Channel* caller = static_cast<Channel*>(msg.userObject("Channel"));
        if (!caller)
            return false;
        if (dest == "offline") {
            msg.setParam("error", "offline");
            return false;
        }
        TestChan* callee = new TestChan(this, true);
        callee->targetid(msg.getValue("id"));
        bool ok = caller->connect(callee, msg.getValue("reason"));
        if (ok) {
            msg.setParam("peerid", callee->id());
            msg.setParam("targetid", callee->id());
            m_last = callee->id();
        }
        callee->deref();
        return ok;
    }
    String m_last;
};

// Generous: a loaded machine is slow, and the wait ends as soon as pred holds.
inline bool waitFor(const std::function<bool()>& pred)
{
    return testsupport::waitUntil(pred, std::chrono::seconds(30));
}

unsigned chans(Driver& drv)
{
    Lock lock(drv);
    return drv.channels().count();
}

} // namespace
