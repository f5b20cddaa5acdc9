// The calls of the SIP server channel on the SIP stack over loopback UDP,
// with an endpoint loop, a "sip" driver, digest passwords and routes of
// the test's own, and sipp peers driven by the scenarios of sipp/.
#pragma once

#include "sipregsrv/sip_call_dispatch.h"
#include "sipregsrv/sip_line.h"
#include "sipregsrv/ysipServerChan.h"

#include "EngineRunner.h"

#include <telengine/Driver.h>
#include <telengine/Engine.h>
#include <telengine/MessageHandler.h>
#include <telengine/sip/udp.h>
#include <testsupport/free_port.h>
#include <testsupport/sipp.h>
#include <testsupport/wait.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace callharness {

using namespace TelEngine;

// Passwords of the devices that may call.
class TestEngine : public SIPEngine {
public:
    TestEngine() : SIPEngine("station-test") {}
    SIPUDPEndpoint* endpoint = nullptr;
    std::map<std::string, std::string> passwords;

    bool buildParty(SIPMessage* message) override { return endpoint && endpoint->buildParty(message); }
    bool checkUser(const String& username, const String& realm, const String& nonce, const String& method,
                   const String& uri, const String& response, const SIPMessage* message, GenObject*) override
    {
        auto it = passwords.find(username.c_str());
        if (it == passwords.end())
            return false;
        // The calls' challenges offer qop=auth.
        NamedList qop("");
        if (const MimeHeaderLine* h = message ? message->getHeader("Authorization") : nullptr)
            for (const char* name : {"qop", "nc", "cnonce"})
                if (const NamedString* p = h->getParam(name))
                    qop.addParam(name, MimeHeaderLine::unquote(*p).c_str());
        String expected;
        buildAuth(username, realm, it->second.c_str(), nonce, method, uri, expected, qop);
        return expected == response;
    }
};

class Station;

class TestDriver : public Driver {
public:
    explicit TestDriver(Station& station) : Driver("sip", "varchans"), m_station(station) {}
    ~TestDriver() override { uninstallRelays(); }
    void initialize() override {}
    bool msgExecute(Message& msg, String& dest) override;
    bool received(Message& msg, int id) override
    {
        if (id == Timer)
            SIPS::SipLines::onTimer(Time::now());
        return Driver::received(msg, id);
    }

private:
    Station& m_station;
};

// Routes "called" to a port of loopback given by the test, with the
// routing parameters given for it.
class RouteTable : public MessageHandler {
public:
    using Params = std::map<std::string, std::string>;
    RouteTable() : MessageHandler("call.route", 100) {}
    void set(const std::string& called, int port, const Params& params = Params())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes[called] = Route{port, params};
    }
    bool received(Message& msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.find(msg.getValue("called", ""));
        if (it == m_routes.end())
            return false;
        msg.retValue() = ("sip/sip:" + it->first + "@127.0.0.1:" + std::to_string(it->second.port)).c_str();
        for (const auto& param : it->second.params)
            msg.setParam(param.first.c_str(), param.second.c_str());
        return true;
    }

private:
    struct Route {
        int port;
        Params params;
    };
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
};

// The station's SIP side: stack, endpoint loop and driver.
class Station final : public SIPS::SipCallHost {
public:
    explicit Station(const SIPS::SipCallSettings& settings = SIPS::SipCallSettings()) : m_settings(settings) {}
    bool start()
    {
        if (const char* level = std::getenv("SIPCALL_DEBUG"))
            debugLevel(std::atoi(level));
        m_engine.endpoint = &m_endpoint;
        // sipp takes only the latest message's retransmissions: on a loaded
        // machine a late repeat of an earlier request would end its scenario.
        m_engine.setTimers(2000000, 8000000, 10000000);
        if (!m_endpoint.bind("127.0.0.1", 0))
            return false;
        m_driver.setup();
        SIPS::SipLines::setHost(this);
        Engine::install(&m_routes);
        Engine::install(&m_users);
        m_running = true;
        m_thread = std::thread([this] { loop(); });
        return true;
    }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        Engine::uninstall(&m_routes);
        Engine::uninstall(&m_users);
    }
    ~Station() { stop(); }

    int port() const { return m_endpoint.port(); }
    RouteTable& routes() { return m_routes; }
    TestEngine& engine() { return m_engine; }
    unsigned calls()
    {
        Lock lock(&m_driver);
        return m_driver.channels().count();
    }

    // The id of an incoming call that is answered; false while there is none.
    bool answeredIncomingCall(String& id)
    {
        Lock lock(&m_driver);
        for (const ObjList* l = m_driver.channels().skipNull(); l; l = l->skipNext()) {
            const Channel* chan = static_cast<const Channel*>(l->get());
            if (chan->isIncoming() && chan->status() == "answered") {
                id = chan->id();
                return true;
            }
        }
        return false;
    }

    SIPEngine* sipEngine() override { return &m_engine; }
    Driver* sipDriver() override { return &m_driver; }
    bool makeParty(SIPMessage* msg, const String& host, int port, const SIPS::YateSIPLine* line) override
    {
        if (host.null()) {
            if (!m_endpoint.buildParty(msg))
                return false;
        } else {
            SIPUDPParty* party = m_endpoint.makeParty(host.c_str(), port);
            if (!party)
                return false;
            msg->setParty(party);
            party->deref();
        }
        if (line)
            line->applyCredentials(msg);
        return true;
    }
    Socket* sipSocket() override { return &m_endpoint.socket(); }
    const SIPS::SipCallSettings& callSettings() const override { return m_settings; }
    bool callerAddress(const String&, String&) override { return false; }
    bool isOwnSocket(const String& host, int port) override
    {
        return SIPS::reachesSocket(host, port, m_endpoint.address(), m_endpoint.port());
    }

private:
    // What the station's endpoint does with each event: a transaction's owner
    // gets its events, new INVITEs and dialog requests go to the calls.
    void loop()
    {
        while (m_running) {
            m_endpoint.receive(5);
            while (SIPEvent* ev = m_engine.getEvent()) {
                if (dispatch(ev))
                    delete ev;
                else
                    m_engine.processEvent(ev);
            }
        }
    }
    bool dispatch(SIPEvent* ev)
    {
        SIPTransaction* tr = ev->getTransaction();
        if (!tr)
            return false;
        sips::SipTransactionOwner* owner = nullptr;
        {
            Lock lock(&m_driver);
            owner = static_cast<sips::SipTransactionOwner*>(tr->getUserData());
            if (owner && !owner->hold())
                owner = nullptr;
        }
        if (owner) {
            bool consumed = owner->processEvent(ev);
            owner->unhold();
            return consumed;
        }
        if (ev->getState() != SIPTransaction::Trying || ev->isOutgoing() || !tr->isIncoming())
            return false;
        const String& method = tr->getMethod();
        if (method == "INVITE") {
            SIPS::SipCalls::invite(*this, ev, tr);
            return true;
        }
        if (method == "BYE" || method == "CANCEL" || method == "INFO" || method == "REFER") {
            if (!SIPS::SipCalls::inDialog(*this, tr))
                tr->setResponse(481);
            return true;
        }
        return false;
    }

    TestEngine m_engine;
    SIPUDPEndpoint m_endpoint{&m_engine};
    TestDriver m_driver{*this};
    RouteTable m_routes;
    SIPS::UserHandler m_users;
    SIPS::SipCallSettings m_settings;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

inline bool TestDriver::msgExecute(Message& msg, String& dest)
{
    return SIPS::SipCalls::execute(m_station, msg, dest);
}

// sipp playing one scenario (its XML text) on a free port.
class Sipp {
public:
    // Ready once sipp has bound its port; extra arguments follow the usual ones.
    bool start(const std::string& scenario, std::vector<std::string> extra = {})
    {
        testsupport::SippRun run(m_sipp.writeScenario(scenario));
        run.timeout = std::chrono::seconds(30);
        run.extra = std::move(extra);
        return m_sipp.start(run);
    }
    int port() const { return m_sipp.port(); }
    // Exit status: 0 when the scenario ran through.
    int wait() { return m_sipp.wait(); }
    // What sipp printed and traced.
    std::string errors() const { return m_sipp.report(); }

private:
    testsupport::Sipp m_sipp{"sipregsrv_sipp"};
};

} // namespace callharness
