// The "sip" driver's routing of calls placed on its lines.
#include "sipregsrv/sips_sip_driver.h"

#include <gtest/gtest.h>

using namespace TelEngine;

namespace {

class OneLine : public sips::SipCallChannel {
public:
    void invite(SIPEvent*, SIPTransaction*) override {}
    bool inDialog(SIPEvent*, SIPTransaction*) override { return false; }
    bool execute(Message&, String&) override { return false; }
    void dropAll(Message&) override {}
    bool hasLine(const String& name) const override { return name == "office"; }
};

TEST(SipDriver, CallsForItsLinesRouteThroughIt)
{
    sips::SipServerDriver driver;
    OneLine calls;
    driver.setCallChannel(&calls);
    const struct {
        const char* name;
        const char* line;
        const char* called;
        bool routed;
    } cases[] = {
        {"its line", "office", "2001", true},
        {"another line", "home", "2001", false},
        {"no line", nullptr, "2001", false},
        {"nobody called", "office", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message route("call.route");
        // A null entry leaves the parameter out of the message altogether, which is not the same
        // as sending it empty.
        if (c.line)
            route.addParam("line", c.line);
        if (c.called)
            route.addParam("called", c.called);
        EXPECT_EQ(c.routed, driver.received(route, Module::Route));
        // An unrouted call must also leave the return value empty, not just return false.
        EXPECT_EQ(c.routed ? "sip/2001" : "", route.retValue());
    }
    // calls is declared after driver and so destroyed first; detaching it keeps the driver from
    // holding a dangling pointer.
    driver.setCallChannel(nullptr);
}

} // namespace
