// Debug log: line prefix, printing rule, cutting, the ring under many writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "dev_debug_tables.h"

namespace {

// Copies one slot out of the ring by its byte offset and returns the text up to the first zero.
// strnlen stops at the slot size, so a slot without a terminator would give 256 characters and no
// read past the array.
std::string slot_text(unsigned pos)
{
    char line[DEBUG_LINE_SIZE];
    read_debug_slot(pos, line);
    return std::string(line, strnlen(line, sizeof line));
}

// Offsets count bytes, and the write position names the slot that is filled next. Adding the ring
// size before the subtraction keeps the unsigned value from dropping below zero: position 0 gives
// DEBUG_RING_SIZE - DEBUG_LINE_SIZE, the last slot, so stepping back works across the wrap.
unsigned previous_slot(unsigned pos)
{
    return (pos + DEBUG_RING_SIZE - DEBUG_LINE_SIZE) % DEBUG_RING_SIZE;
}

// The write position and the slot are read in two separate calls, so the result is the latest line
// only while no other thread is logging.
std::string newest_line()
{
    return slot_text(previous_slot(get_debug_write_pos()));
}

// The ring and the module table belong to the whole process, so each test starts from an
// initialised ring and default settings, and puts the settings back for whatever runs next.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts the write position back to 0 and leaves the slots empty. The ring tests depend on
        // both, because they compare absolute offsets and count filled slots.
        init_debug_task();
        set_debug_para(DEBUG_DEFAULT_LEVEL, MOD_IDX_MARK_ALL, DEBUG_DEFAULT_CONTENT);
    }
    void TearDown() override { set_debug_para(DEBUG_DEFAULT_LEVEL, MOD_IDX_MARK_ALL, DEBUG_DEFAULT_CONTENT); }

    // The line without its "[MM-DD hh:mm:ss]" time stamp, or "" when it has none.
    static std::string after_time_stamp(const std::string& line)
    {
        // A '0' in the shape stands for any digit, and the other characters must match exactly.
        // The stamp is 16 characters long. Number ranges are not checked, so a month of 99 would
        // pass.
        const char* shape = "[00-00 00:00:00]";
        const size_t n = strlen(shape);
        if (line.size() < n)
            return "";
        for (size_t i = 0; i < n; ++i) {
            // isdigit is undefined for negative values other than EOF, so a char with the top bit
            // set has to be converted first.
            if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
                return "";
        }
        return line.substr(n);
    }
    // Builds the part of the header that follows the time stamp, for example
    // "[PID:1234][DSP][ERROR]". The process number is taken at run time, so the length of a full
    // prefix varies between runs.
    static std::string header_tail(const std::string& mod, const std::string& level)
    {
        return "[PID:" + std::to_string(getpid()) + "][" + mod + "][" + level + "]";
    }
};

// One logging call and the line it must produce. The line is expected in the ring in every case,
// while printed says whether the same line must also reach stdout.
struct PrefixCase {
    const char* what;
    unsigned level;
    unsigned module;
    unsigned content;    // set on the module first
    const char* modName; // expected in the header
    const char* levelName;
    const char* parts; // expected between header and message
    bool printed;
};

// The content value is a bit set: 4 adds the file name, 2 the function, and 1 the line number,
// which shows only together with the file name. So 5 gives "[unit.c 42]" and 3 gives just "[fn]".
// The modules stay at the default level 2, which is why the warning and debug rows are stored but
// not printed.
TEST_F(DebugLog, LinePrefixFollowsLevelModuleAndContent)
{
    const PrefixCase cases[] = {
        {"file and line", RT_ERROR, MOD_VOIPBRIDGE, 5, "VOIPBRIDGE", "ERROR", "[unit.c 42]", true},
        {"header alone", RT_ERROR, MOD_VOIPBRIDGE, 0, "VOIPBRIDGE", "ERROR", "", true},
        {"function", SYS_ERROR, MOD_HW_DSP, 2, "DSP", "ERROR", "[fn]", true},
        {"file without line", SYS_ERROR, MOD_HW_DSP, 4, "DSP", "ERROR", "[unit.c]", true},
        {"everything", SYS_ERROR, MOD_NETPRO_SIPS, 7, "SIPS", "ERROR", "[unit.c 42][fn]", true},
        {"line bit alone adds nothing", SYS_ERROR, MOD_NETPRO_SIPS, 1, "SIPS", "ERROR", "", true},
        {"function, line bit ignored", SYS_ERROR, MOD_NETPRO_SIPS, 3, "SIPS", "ERROR", "[fn]", true},
        {"file without line, function", NORMAL_WARN, MOD_HW_DSP, 6, "DSP", "WARNING", "[unit.c][fn]", false},
        {"level 0 is stored only", NON, MOD_OTHER, 5, "OTHER", "NON", "[unit.c 42]", false},
        {"warning above the module level", KEY_WARN, MOD_OTHER, 5, "OTHER", "WARNING", "[unit.c 42]", false},
        {"debug above the module level", DEBUG_ALL_DAV, MOD_OTHER, 5, "OTHER", "DEBUG", "[unit.c 42]", false},
        {"level 9 counts as 2", 9, MOD_MSGBUS, 5, "MSGBUS", "ERROR", "[unit.c 42]", true},
        {"module 71 is OTHER without parts", RT_ERROR, 71, 7, "OTHER", "ERROR", "", true},
        {"module out of range prints up to 2", KEY_WARN, 500, 7, "OTHER", "WARNING", "", false},
        {"module out of range, level 9", 9, 0xFFFFFFFFu, 7, "OTHER", "ERROR", "", true},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbers from 71 up have no table row to set. The content then goes to OTHER, so the
        // empty parts expected in those rows show that an out-of-range module borrows OTHER's name
        // but not its content bits.
        if (c.module < ALL_MOD_NUMS)
            set_debug_para(DEBUG_PARA_UNCHANGED, c.module, c.content);
        else
            set_debug_para(DEBUG_PARA_UNCHANGED, MOD_OTHER, c.content);
        CaptureStdout out;
        dev_debug_v1(c.level, c.module, "unit.c", 42, "fn", "value %d\n", 7);
        const std::string printed = out.text();
        const std::string line = newest_line();
        // A missing or malformed time stamp turns the left side into "", which can't equal the
        // expected text, so the stamp is checked here as well.
        EXPECT_EQ(after_time_stamp(line), header_tail(c.modName, c.levelName) + c.parts + "value 7\n") << line;
        // Comparing with the stored line itself, time stamp included, shows that the stamp is not
        // taken a second time for printing.
        EXPECT_EQ(printed, c.printed ? line : "");
    }
}

// The module level is an inclusive limit: with the level at DEBUG_INFO a DEBUG_INFO line is
// printed and the higher DEBUG_ALL_DAV is not. A module level of NON silences even SYS_ERROR.
TEST_F(DebugLog, ModuleLevelDecidesPrinting)
{
    set_debug_para(DEBUG_INFO, MOD_VOIPBRIDGE, DEBUG_PARA_UNCHANGED);
    CaptureStdout out;
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f", 1, "g", "shown\n");
    dev_debug_v1(DEBUG_ALL_DAV, MOD_VOIPBRIDGE, "f", 1, "g", "hidden\n");
    set_debug_para(NON, MOD_VOIPBRIDGE, DEBUG_PARA_UNCHANGED);
    dev_debug_v1(SYS_ERROR, MOD_VOIPBRIDGE, "f", 1, "g", "silenced\n");
    const std::string text = out.text();
    EXPECT_NE(text.find("shown"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("silenced"), std::string::npos);
}

TEST_F(DebugLog, LongMessageIsCutWithLineFeedAt254)
{
    const std::string longText(400, 'x');
    // DEBUG_INFO lies above the default level, so this line goes to the ring without being printed
    // and has to be read back from its slot.
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, "g", "%s", longText.c_str());
    char line[DEBUG_LINE_SIZE];
    read_debug_slot(previous_slot(get_debug_write_pos()), line);
    // With 400 characters of input the text runs through index 253, the line feed replaces what
    // would stand at 254, and the terminator takes 255. That makes the string length 255.
    EXPECT_EQ(line[254], '\n');
    EXPECT_EQ(line[255], '\0');
    EXPECT_EQ(strlen(line), 255u);
    EXPECT_EQ(line[253], 'x');
}

// Lines around the 256-byte edge, with the message formatted in the library, left
// to vsnprintf, or a format without arguments: each slot holds the text cut at 255
// characters, zeros behind it, a line feed at 254 and the terminator at 255; the
// printed line is the slot's text.
TEST_F(DebugLog, LinesAtTheBufferEdge)
{
    // Raising the level makes each line appear on stdout too, so the stored and the printed form
    // can be compared.
    set_debug_para(DEBUG_INFO, MOD_VOIPBRIDGE, DEBUG_CONTENT_FILENAME | DEBUG_CONTENT_LINE);
    const std::string prefixTail = header_tail("VOIPBRIDGE", "DEBUG") + "[f.c 1]";
    // The prefix contains the process number, so its length is measured here and the messages are
    // sized from it to hit exact totals.
    const size_t prefixLength = strlen("[00-00 00:00:00]") + prefixTail.size();
    const struct {
        const char* what;
        void (*log)(const std::string& message);
    } writers[] = {
        {"plain conversion",
         [](const std::string& m) { dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, "g", "%s", m.c_str()); }},
        {"conversion left to vsnprintf",
         [](const std::string& m) {
             // The precision argument of "%.*s" must be an int, hence the cast. It is the full
             // message length, so the text equals that of the plain conversion.
             dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, "g", "%.*s", static_cast<int>(m.size()), m.c_str());
         }},
        {"no arguments",
         [](const std::string& m) { dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, "g", m.c_str()); }},
    };
    for (const auto& writer : writers) {
        // Totals count the whole line with its prefix. At 254 the text ends right before the
        // forced line feed, at 255 its last character is overwritten by it, and 256 and 300 are
        // cut. At 252 and 253 zeros remain in between.
        for (size_t total : {252u, 253u, 254u, 255u, 256u, 300u}) {
            SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(total) + " characters");
            std::string message;
            // Each letter follows from its place in the line, such as 's' at index 252, so shifted
            // text shows up. Only letters are used, because one of the writers passes the message
            // as the format itself and a percent sign would be read as a conversion.
            for (size_t i = prefixLength; i < total; ++i)
                message += static_cast<char>('a' + i % 26);
            CaptureStdout out;
            writer.log(message);
            const std::string printed = out.text();

            char slot[DEBUG_LINE_SIZE];
            read_debug_slot(previous_slot(get_debug_write_pos()), slot);
            // The explicit size keeps the zero bytes, so the fill behind the text takes part in
            // the comparison.
            const std::string stored(slot, sizeof slot);
            // The stamp in the expected line is copied from the stored one, so its shape must be
            // proved first or a broken stamp would match itself.
            ASSERT_NE(after_time_stamp(stored), "");
            std::string expect = stored.substr(0, prefixLength - prefixTail.size()) + prefixTail + message;
            // One resize covers both directions: short lines are padded with zeros to 256 bytes
            // and long ones are cut. The last two bytes are then overwritten as the slot format
            // demands.
            expect.resize(DEBUG_LINE_SIZE, '\0');
            expect[DEBUG_LINE_SIZE - 2] = '\n';
            expect[DEBUG_LINE_SIZE - 1] = '\0';
            EXPECT_EQ(stored, expect);
            // Building the string from a char pointer stops at the first zero. A 252-character
            // line is therefore printed without the line feed at 254, while a 254-character line
            // includes it.
            EXPECT_EQ(printed, std::string(slot));
        }
    }
}

// The raw slot is inspected because slot_text stops at the first zero and would hide both the fill
// and the line feed behind it.
TEST_F(DebugLog, ShortLineKeepsZeroFillAndLineFeedBehindIt)
{
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, "g", "short");
    char line[DEBUG_LINE_SIZE];
    read_debug_slot(previous_slot(get_debug_write_pos()), line);
    const size_t len = strlen(line);
    for (size_t i = len; i < 254; ++i)
        ASSERT_EQ(line[i], '\0') << i;
    EXPECT_EQ(line[254], '\n');
}

TEST_F(DebugLog, PieceThatDoesNotFitIsLeftOutWhole)
{
    set_debug_para(DEBUG_PARA_UNCHANGED, MOD_VOIPBRIDGE, DEBUG_CONTENT_FUNCTION);
    const std::string longName(250, 'f');
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "f.c", 1, longName.c_str(), "still here\n");
    std::string line = newest_line();
    // Nothing else in this line contains a lower-case 'f', since the file name is switched off, so
    // finding none proves that not even a part of the long name was stored.
    EXPECT_EQ(line.find('f'), std::string::npos) << line;
    EXPECT_NE(line.find("][DEBUG]still here\n"), std::string::npos) << line;

    // Without room for the file name the file part still closes with "]".
    set_debug_para(DEBUG_PARA_UNCHANGED, MOD_VOIPBRIDGE, DEBUG_CONTENT_FILENAME);
    // Of the two brackets expected, the first ends the level and the second closes the file part,
    // whose opening bracket was left out together with the name.
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, longName.c_str(), 1, "g", "m\n");
    line = newest_line();
    EXPECT_NE(line.find("[DEBUG]]m\n"), std::string::npos) << line;
}

// SYS_ERROR would be printed at the default level, so empty output means the calls were dropped.
// The null function name is refused although the default content 5 would not show it.
TEST_F(DebugLog, NullTextsStoreNothing)
{
    const unsigned before = get_debug_write_pos();
    CaptureStdout out;
    dev_debug_v1(SYS_ERROR, MOD_OTHER, nullptr, 1, "g", "m\n");
    dev_debug_v1(SYS_ERROR, MOD_OTHER, "f", 1, nullptr, "m\n");
    const char* noFormat = nullptr;
    dev_debug_v1(SYS_ERROR, MOD_OTHER, "f", 1, "g", noFormat);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(get_debug_write_pos(), before);
}

TEST_F(DebugLog, RingKeepsTheNewest2048Lines)
{
    for (int i = 1; i <= DEBUG_RING_LINES + 1; ++i)
        dev_debug_v1(NON, MOD_OTHER, "f", 1, "g", "line %d\n", i);
    EXPECT_EQ(get_debug_write_pos(), static_cast<unsigned>(DEBUG_LINE_SIZE));
    EXPECT_NE(slot_text(0).find("]line 2049\n"), std::string::npos);
    EXPECT_NE(slot_text(DEBUG_LINE_SIZE).find("]line 2\n"), std::string::npos);
    for (unsigned pos = 0; pos < DEBUG_RING_SIZE; pos += DEBUG_LINE_SIZE)
        ASSERT_EQ(slot_text(pos).find("]line 1\n"), std::string::npos);
}

TEST_F(DebugLog, PrintingTheRing)
{
    {
        // The inner scope ends this capture before any line is logged, so the later capture holds
        // the output of the second printing alone.
        CaptureStdout out;
        print_alldebug_info();
        EXPECT_EQ(out.text(), "") << "a fresh ring prints nothing";
    }
    for (int i = 1; i <= 3; ++i)
        dev_debug_v1(NON, MOD_OTHER, "f", 1, "g", "line %d\n", i);
    CaptureStdout out;
    print_alldebug_info();
    const std::string text = out.text();
    const std::string tail = header_tail("OTHER", "NON") + "[f 1]";
    std::string expect;
    for (int i = 1; i <= 3; ++i)
        expect += tail + "line " + std::to_string(i) + "\n";
    std::string stripped;
    // Splits the output at its line feeds, keeping each one, and drops the time stamps, which
    // can't be predicted. Text left without a closing line feed fails the test. Joining the pieces
    // also checks that the lines come oldest first.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << text;
        stripped += after_time_stamp(text.substr(at, end - at + 1));
    }
    EXPECT_EQ(stripped, expect) << text;
}

// A line every writer can check for tearing: thread and sequence number, then a
// filler derived from both up to the line's full length.
std::string probe_message(int thread, int seq)
{
    std::string msg = "T" + std::to_string(thread) + "-" + std::to_string(seq) + ":";
    // For thread 3 and sequence 10 the filler is (21 + 10) % 26 = 5, the letter 'f', repeated 200
    // times. Neighbouring sequence numbers get different letters, so a mix of two such lines is
    // visible.
    msg.append(200, static_cast<char>('a' + (thread * 7 + seq) % 26));
    return msg;
}

struct RingLoad {
    int threads;
    int linesEach;
};

TEST_F(DebugLog, ConcurrentWritersNeverShareOrTearASlot)
{
    // The first load writes 1600 lines and leaves part of the 2048 slots empty. The other two
    // write 48000 each and go round the ring more than 23 times, which makes writers meet at the
    // wrap.
    const RingLoad loads[] = {{8, 200}, {8, 6000}, {16, 3000}};
    for (const RingLoad& load : loads) {
        SCOPED_TRACE(std::to_string(load.threads) + " threads x " + std::to_string(load.linesEach));
        init_debug_task();
        std::vector<std::thread> writers;
        for (int t = 0; t < load.threads; ++t) {
            // The thread number is copied because the loop changes it. The load can be held by
            // reference, since all the writers are joined before this iteration ends.
            writers.emplace_back([t, &load] {
                for (int i = 0; i < load.linesEach; ++i)
                    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "w.c", 9, "w", "%s", probe_message(t, i).c_str());
            });
        }
        for (std::thread& w : writers)
            w.join();

        const int total = load.threads * load.linesEach;
        const int expectFilled = std::min(total, static_cast<int>(DEBUG_RING_LINES));
        std::set<std::string> seen;
        int filled = 0;
        for (unsigned pos = 0; pos < DEBUG_RING_SIZE; pos += DEBUG_LINE_SIZE) {
            const std::string line = slot_text(pos);
            // A slot nobody has written since the initialisation reads as empty, which only the
            // first load leaves behind.
            if (line.empty())
                continue;
            ++filled;
            // Inside the header a closing bracket is followed by another opening one, so "]T"
            // first occurs where the probe message starts.
            const size_t at = line.find("]T");
            ASSERT_NE(at, std::string::npos) << line;
            int thread = -1, seq = -1;
            ASSERT_EQ(sscanf(line.c_str() + at + 2, "%d-%d:", &thread, &seq), 2) << line;
            const std::string body = line.substr(at + 1);
            // The prefix and the filler together reach at least 254 characters, so the body always
            // ends in the forced line feed. How much filler fits depends on the process number, so
            // the expected message is cut to the length found.
            const std::string expect = probe_message(thread, seq).substr(0, body.size() - 1) + "\n";
            ASSERT_EQ(body, expect) << "torn slot at " << pos;
            // Thread and sequence number make each message unique, so a failed insert means one
            // line took two slots.
            ASSERT_TRUE(seen.insert(body).second) << "line stored twice: " << body.substr(0, 16);
        }
        EXPECT_EQ(filled, expectFilled);
        // Each line must advance the position by exactly one slot. For 48000 lines that is 48000 %
        // 2048 = 896 slots, or byte offset 229376.
        EXPECT_EQ(get_debug_write_pos(), static_cast<unsigned>(total % DEBUG_RING_LINES) * DEBUG_LINE_SIZE);
    }
}

} // namespace
