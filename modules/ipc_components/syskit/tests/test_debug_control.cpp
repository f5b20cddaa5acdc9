// The debug family as a process serves it: settings records that arrive
// short, whole or with bytes behind them, the module list, redirection and
// its cancel, and load types that are not of the family.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug_record.h"
#include "syskit/debug_control.h"
#include "syskit/redirection.h"

namespace {

constexpr unsigned kRedirect = 0x10002;
constexpr unsigned kCancel = 0x10003;
constexpr unsigned kSettings = 0x10004;

const char kRefused[] = "settings refused, try 'setDebug -h'\n";
const std::string kHeader = "modulename      \tlevel     \tdisplay(FILENAME,FUNCTION,LINE)\n";

// Filled by the callback in kProfile and emptied by SetUp, so its size tells how often a level
// table was handed on since then.
std::vector<std::string> g_level_tables;

const debug_control_profile kProfile = {MOD_OTHER, MOD_OTHER, "test process", kRefused,
                                        [](const char* table) { g_level_tables.emplace_back(table); }};

class DebugControl : public ::testing::Test {
protected:
    // The debug settings outlive a test within the process, so every module is put back to the
    // defaults before and after each one.
    void SetUp() override
    {
        set_debug_para(DEBUG_DEFAULT_LEVEL, MOD_IDX_MARK_ALL, DEBUG_DEFAULT_CONTENT);
        g_level_tables.clear();
    }
    void TearDown() override { set_debug_para(DEBUG_DEFAULT_LEVEL, MOD_IDX_MARK_ALL, DEBUG_DEFAULT_CONTENT); }

    // Serves the first len bytes of payload from a receive buffer that holds
    // all of payload; the answer length comes back in len.
    bool serve(unsigned load_type, const void* payload, size_t size, int& len)
    {
        // Zeroes behind the payload let answer() find an end. The payload size must not exceed
        // DEBUG_PARA_SENDBUF_SIZE.
        buffer_.assign(DEBUG_PARA_SENDBUF_SIZE, 0);
        memcpy(buffer_.data(), payload, size);
        return control_.serve(load_type, buffer_.data(), &len);
    }
    std::string answer() const { return std::string(buffer_.data(), strnlen(buffer_.data(), buffer_.size())); }

    debug_control control_{kProfile};
    std::vector<char> buffer_;
};

// Reads a module's level back from the printed table: the name column is DEBUG_MOD_NAME_SIZE wide
// and a tab follows, hence the + 1. The first match in the text counts, so the name must not occur
// earlier in it. A module that is not listed gives ~0u.
unsigned level_listed(const char* module)
{
    std::vector<char> text(DEBUG_PARA_SENDBUF_SIZE, 0);
    get_debug_para_print(unsigned(text.size()), text.data());
    const char* row = strstr(text.data(), module);
    return row ? unsigned(strtoul(row + DEBUG_MOD_NAME_SIZE + 1, nullptr, 10)) : ~0u;
}

TEST_F(DebugControl, SettingsRecordIsReadOnlyWhenAllOfItArrived)
{
    // What the buffer must hold after serving. kEmpty does not mean a cleared buffer: the payload
    // must still be there unchanged.
    enum Answer {
        kTable,
        kModuleList,
        kErrorText,
        kEmpty
    };
    struct Case {
        const char* what;
        const char* name;
        uint8_t flags;
        int sent; // bytes the bus says arrived; the buffer always holds the whole record
        Answer answer;
        unsigned level_after; // of VOIPBRIDGE
        bool level_applied;
    };
    // The whole record is 32 bytes, so 31 leaves out its last byte, the flags. In the flags, 0x02
    // marks the name as given and 0x04 the level, so 0x03 names a module without changing its
    // level. The lower-case name must find VOIPBRIDGE.
    const Case cases[] = {
        {"whole record", "voipbridge", 0x06, 32, kTable, 5, true},
        {"bytes behind the record are not read", "voipbridge", 0x06, 40, kTable, 5, true},
        {"one byte short: refused, flags byte unread", "voipbridge", 0x06, 31, kErrorText, 2, false},
        {"nothing arrived", "voipbridge", 0x06, 0, kEmpty, 2, false},
        {"negative length", "voipbridge", 0x06, -4, kEmpty, 2, false},
        {"no level flag: applied, no level followed", "voipbridge", 0x03, 32, kTable, 2, false},
        {"no name flag", "voipbridge", 0x04, 32, kErrorText, 2, false},
        {"unknown name", "nosuch", 0x06, 32, kErrorText, 2, false},
        {"module list", "", DEBUG_PARA_LIST_MODULES, 32, kModuleList, 2, false},
        {"module list, longer payload", "", DEBUG_PARA_LIST_MODULES, 64, kModuleList, 2, false},
        {"module list flag that did not arrive", "", DEBUG_PARA_LIST_MODULES, 31, kErrorText, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Called by hand because the fixture runs it once per test, not per case: a level of 5 or
        // a collected table would otherwise carry over into the next row.
        SetUp();
        unsigned char payload[64];
        // The filler makes the bytes behind the record non-zero, and 64 bytes cover the longest
        // length in the table.
        memset(payload, 0x5A, sizeof payload);
        DEBUG_PARA_RECV r = make_record(c.name, c.flags, 5, DEBUG_DEFAULT_CONTENT);
        memcpy(payload, &r, sizeof r);
        int len = c.sent;
        // Even a refused record counts as served, since its load type is of the family; the length
        // comes back as 0 and the answer is read from the buffer as text.
        EXPECT_TRUE(serve(kSettings, payload, sizeof payload, len));
        EXPECT_EQ(len, 0);
        switch (c.answer) {
        case kTable:
            EXPECT_EQ(answer(), kHeader + "VOIPBRIDGE      \t" + std::to_string(c.level_after) + "         \t101\n");
            break;
        case kModuleList: EXPECT_EQ(answer().rfind("-m --module", 0), 0u) << answer(); break;
        // The refusal is cut to what arrived, less one byte for the terminator: kRefused has 36
        // characters, of which 31 remain for 32 bytes sent and 30 for 31.
        case kErrorText: EXPECT_EQ(answer(), std::string(kRefused).substr(0, size_t(c.sent) - 1)); break;
        case kEmpty: EXPECT_EQ(memcmp(buffer_.data(), payload, sizeof payload), 0) << "buffer untouched"; break;
        }
        EXPECT_EQ(level_listed("VOIPBRIDGE"), c.level_after);
        // An ASSERT, because the next check reads element 0. The callback runs only for a record
        // that changed a level, and must get the same table as the answer.
        ASSERT_EQ(g_level_tables.size(), c.level_applied ? 1u : 0u);
        if (c.level_applied) {
            EXPECT_EQ(g_level_tables[0], answer());
        }
    }
}

// The length claims a whole record, yet without a payload there is nothing to read or write, so
// only the length can answer.
TEST_F(DebugControl, NullSettingsPayloadAnswersWithLengthZero)
{
    int len = 32;
    EXPECT_TRUE(control_.serve(kSettings, nullptr, &len));
    EXPECT_EQ(len, 0);
}

// A well-formed settings record is sent under each foreign load type. It must be reported as not
// served, with length, buffer and levels all unchanged, so that the caller can still pass it on.
TEST_F(DebugControl, OtherLoadTypesAreLeftAlone)
{
    for (unsigned load_type : {0x10001u, 0x10005u, 0x40001u, 0x40004u, 0x50004u}) {
        SCOPED_TRACE(load_type);
        DEBUG_PARA_RECV r = make_record("ALL", 0x06, 7);
        int len = sizeof r;
        EXPECT_FALSE(serve(load_type, &r, sizeof r, len));
        EXPECT_EQ(len, int(sizeof r));
        EXPECT_EQ(memcmp(buffer_.data(), &r, sizeof r), 0);
        EXPECT_EQ(level_listed("VOIPBRIDGE"), unsigned(DEBUG_DEFAULT_LEVEL));
    }
}

// These tests redirect the real output of the test process, so the fixture has to give both
// streams back even when a test stops early.
class DebugControlRedirect : public DebugControl {
protected:
    void SetUp() override
    {
        DebugControl::SetUp();
        ASSERT_FALSE(dir_.path().empty());
        // Cancelling points standard error at the saved standard output.
        saved_stderr_ = dup(STDERR_FILENO);
    }
    void TearDown() override
    {
        // Cancels whether or not the test already did. Standard error is restored after that,
        // since cancelling points it at the saved standard output.
        int len = 0;
        control_.serve(kCancel, nullptr, &len);
        fflush(stderr);
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
        DebugControl::TearDown();
    }

    // A device file in the test's folder; sent with its terminator unless cut.
    std::string device(const char* name) { return dir_.write(name, ""); }
    // The buffer always holds the path with its terminator; only sent tells the server how much
    // arrived. Returns the length that came back.
    int redirect_to(const std::string& path, int sent)
    {
        int len = sent;
        EXPECT_TRUE(serve(kRedirect, path.c_str(), path.size() + 1, len));
        return len;
    }
    // Reads through a stream of its own, so what was printed must be flushed before the call.
    static std::string contents(const std::string& path)
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    testsupport::TempDir dir_{"syskit-debugctl"};
    int saved_stderr_ = -1;
};

TEST_F(DebugControlRedirect, OutputGoesToTheDeviceUntilCancelled)
{
    const std::string first = device("first");
    const std::string second = device("second");
    const int whole = int(first.size() + 1);
    EXPECT_EQ(redirect_to(first, whole), whole) << "answered with the payload unchanged";
    // A null argument asks for the recorded name. The test stops here if it is missing, as the
    // later checks need the redirection.
    ASSERT_STREQ(sys_output_dev(nullptr), first.c_str());
    printf("to the first device\n");
    fflush(stdout);

    // A second redirection while one is in force is refused; output stays.
    EXPECT_EQ(redirect_to(second, whole), 0);
    printf("still the first\n");
    fflush(stdout);

    // An arbitrary length, there to show that cancelling hands it back unchanged.
    int len = 7;
    EXPECT_TRUE(control_.serve(kCancel, buffer_.data(), &len));
    EXPECT_EQ(len, 7);
    EXPECT_EQ(sys_output_dev(nullptr), nullptr);
    printf("back on standard output\n");
    fflush(stdout);

    // The refusal's own lines may stand between the two.
    const std::string text = contents(first);
    const size_t at = text.find("to the first device\n");
    EXPECT_NE(at, std::string::npos) << text;
    // Searching from the first text on checks the order of the two as well as their presence.
    EXPECT_NE(text.find("still the first\n", at), std::string::npos) << text;
    EXPECT_EQ(text.find("back on standard output"), std::string::npos) << text;
    EXPECT_EQ(contents(second), "");
}

TEST_F(DebugControlRedirect, PathMustBeTerminatedWithinWhatArrived)
{
    const std::string path = device("dev");
    // The first length stops just short of the terminator, though the buffer does hold one behind
    // it; the others stand for nothing arrived and a negative count. Each must come back as 0 with
    // no device recorded.
    for (int sent : {int(path.size()), 0, -1}) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(redirect_to(path, sent), 0);
        EXPECT_EQ(sys_output_dev(nullptr), nullptr);
    }
    // A positive length does not make up for a null payload.
    int len = 32;
    EXPECT_TRUE(control_.serve(kRedirect, nullptr, &len));
    EXPECT_EQ(len, 0);
}

// Cancelling takes no payload, so neither the bytes nor the length may change. The length of 12
// differs from the 9 bytes copied in, which shows that it is not worked out anew.
TEST_F(DebugControlRedirect, CancelWithNothingRedirectedKeepsTheLength)
{
    int len = 12;
    EXPECT_TRUE(serve(kCancel, "not read", 9, len));
    EXPECT_EQ(len, 12);
    EXPECT_EQ(answer(), "not read");
}

} // namespace
