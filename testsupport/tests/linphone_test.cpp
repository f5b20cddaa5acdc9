// The linphone control against a second linphone, called directly: each
// command reaches the phone and each event it prints is seen.
#include <testsupport/linphone.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testsupport::Linphone;

namespace {

// 0 also for a file that does not exist yet, so polling can begin before the recording does.
off_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

TEST(Linphone, CallsAnswersSendsDigitsBothWaysAndHangsUp)
{
    Linphone caller("linphone_caller"), callee("linphone_callee");
    ASSERT_TRUE(caller.start({})) << caller.output() << caller.debugLog();
    // Only the callee starts with Info; the caller keeps the default until setDtmf() below, so
    // both a start option and a change during a call are tried.
    Linphone::Options infoDigits;
    infoDigits.dtmf = Linphone::Dtmf::Info;
    ASSERT_TRUE(callee.start(infoDigits)) << callee.output();
    EXPECT_EQ(caller.uri(), "sip:linphone@127.0.0.1:" + std::to_string(caller.sipPort()));

    ASSERT_TRUE(caller.call(callee.uri()));
    ASSERT_TRUE(callee.waitIncomingCall()) << callee.output();
    ASSERT_TRUE(callee.answer());
    ASSERT_TRUE(caller.waitConnected()) << caller.output();
    ASSERT_TRUE(callee.waitConnected()) << callee.output();

    ASSERT_TRUE(callee.dtmf('#'));
    EXPECT_TRUE(caller.waitTone('#')) << caller.output();
    // The tone heard by the caller does not tell how it travelled; the sender's debug log does.
    EXPECT_NE(callee.debugLog().find("Signal=#"), std::string::npos) << "sent as INFO";
    ASSERT_TRUE(caller.setDtmf(Linphone::Dtmf::Info));
    ASSERT_TRUE(caller.dtmf('7'));
    EXPECT_TRUE(callee.waitTone('7')) << callee.output();
    // One digit sent must be printed once: a second line would mean that it was taken twice.
    EXPECT_EQ(callee.count("Receiving tone 7"), 1u);

    // Each records what the other plays.
    EXPECT_TRUE(testsupport::waitUntil([&] { return fileSize(caller.recordPath()) > 8000; }, 10s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return fileSize(callee.recordPath()) > 8000; }, 10s));

    // The callee ends a call it did not begin, and both sides must see that end.
    ASSERT_TRUE(callee.hangUp());
    EXPECT_TRUE(caller.waitEnded()) << caller.output();
    EXPECT_TRUE(callee.waitEnded()) << callee.output();

    callee.stop();
    EXPECT_FALSE(callee.running());
    // A command to a stopped phone has to be refused, not reported as sent.
    EXPECT_FALSE(callee.command("quit"));
}
