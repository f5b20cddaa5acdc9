// Debug settings records and the tables they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_record.h"
#include "dev_debug_tables.h"

namespace {

// Reads the live table without a bounds check, so mod must be below ALL_MOD_NUMS.
unsigned level_of(unsigned mod)
{
    return get_allmod_attr_info()[mod].level;
}

unsigned content_of(unsigned mod)
{
    return get_allmod_attr_info()[mod].content;
}

int count_lines(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Ends in a line feed and therefore counts as one line in count_lines. It is 60 characters long,
// which the capacity test relies on.
const std::string kHeader = "modulename      \tlevel     \tdisplay(FILENAME,FUNCTION,LINE)\n";

// The module table is shared by the whole process, so the defaults, level 2 and content 5, are
// written before each test and again after it.
class DebugSettings : public ::testing::Test {
protected:
    void SetUp() override { set_debug_para(DEBUG_DEFAULT_LEVEL, MOD_IDX_MARK_ALL, DEBUG_DEFAULT_CONTENT); }
    void TearDown() override { SetUp(); }
};

// One settings record and its effect. In flags, 0x02 says the name is given, 0x04 the level and
// 0x01 the content, so 0x06 changes the level alone. firstMod is included in the range and endMod
// is not: 44 to 68 covers 24 modules.
struct RecordCase {
    const char* what;
    const char* name;
    uint8_t flags;
    uint32_t level;
    uint32_t content;
    int result;
    int rows;          // table rows written (header excluded); -1: buffer untouched
    unsigned firstMod; // range expected to change
    unsigned endMod;
    unsigned wantLevel; // in the range afterwards
    unsigned wantContent;
};

TEST_F(DebugSettings, RecordsSelectModulesClassesOrAll)
{
    const RecordCase cases[] = {
        {"module by name, any case", "voipbridge", 0x06, 6, 0, 0, 1, 65, 66, 6, 5},
        {"class sets the mask only", "HW_CLASS", 0x03, 0, 7, 0, 24, 44, 68, 2, 7},
        {"ALL with a level above 7 stores 2", "all", 0x04 | 0x02, 9, 0, 0, 71, 0, 71, 2, 5},
        {"level word 0xFFFFFFFF leaves levels", "SIPS", 0x06, 0xFFFFFFFFu, 0, 0, 1, 11, 12, 2, 5},
        {"content is masked to 3 bits", "DSP", 0x03, 0, 0x1F, 0, 1, 45, 46, 2, 7},
        {"OTHER is the module, not the class", "other", 0x07, 7, 0, 0, 1, 68, 69, 7, 0},
        {"last class ends at 71", "ipc_classs", 0x06, 4, 0, 0, 2, 69, 71, 4, 5},
        {"16-character name counts 15", "DAL_CARD_READERX", 0x06, 5, 0, 0, 1, 35, 36, 5, 5},
        {"no name flag", "VOIPBRIDGE", 0x05, 6, 0, -1, -1, 0, 71, 2, 5},
        {"unknown name", "NOSUCHMODULE", 0x06, 6, 0, -1, -1, 0, 71, 2, 5},
        {"empty name", "", 0x06, 6, 0, -1, -1, 0, 71, 2, 5},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases change the shared table, so each one has to start from the defaults again.
        SetUp();
        DEBUG_PARA_RECV rec = make_record(c.name, c.flags, c.level, c.content);
        // The filler shows whether anything was written, and the zero in the last byte stops the
        // string built below even when the buffer was left alone.
        std::vector<char> out(DEBUG_PARA_SENDBUF_SIZE, '#');
        out.back() = '\0';
        EXPECT_EQ(set_debug_para_withcheck(reinterpret_cast<char*>(&rec), out.data(), out.size()), c.result);
        const std::string text(out.data());
        if (c.rows < 0) {
            EXPECT_EQ(text, std::string(out.size() - 1, '#'));
        } else {
            EXPECT_EQ(text.compare(0, kHeader.size(), kHeader), 0) << text;
            EXPECT_EQ(count_lines(text), c.rows + 1) << text;
        }
        // The refused records list the whole table with the default values here, so this loop
        // proves that they changed no module.
        for (unsigned m = c.firstMod; m < c.endMod; ++m) {
            ASSERT_EQ(level_of(m), c.wantLevel) << "module " << m;
            ASSERT_EQ(content_of(m), c.wantContent) << "module " << m;
        }
        // Everything outside the range must still hold its defaults, which catches a selection
        // that is one module too wide on either side.
        for (unsigned m = 0; m < ALL_MOD_NUMS; ++m) {
            if (m >= c.firstMod && m < c.endMod)
                continue;
            ASSERT_EQ(level_of(m), 2u) << "module " << m << " outside the selection";
            ASSERT_EQ(content_of(m), 5u) << "module " << m << " outside the selection";
        }
    }
}

TEST_F(DebugSettings, RowFormatAndInPlaceRecord)
{
    // The record lies in the output buffer, as the device processes pass it.
    std::vector<char> buf(DEBUG_PARA_SENDBUF_SIZE, 0);
    DEBUG_PARA_RECV rec = make_record("voipbridge", 0x06, 6);
    memcpy(buf.data(), &rec, sizeof rec);
    // Input and output share the same memory, so the record has to be read completely before the
    // table text overwrites it.
    ASSERT_EQ(set_debug_para_withcheck(buf.data(), buf.data(), buf.size()), 0);
    EXPECT_EQ(std::string(buf.data()), kHeader + "VOIPBRIDGE      \t6         \t101\n");

    // Only the name flag is set, so nothing in the table changes. The call also shows that a null
    // output with capacity 0 is accepted.
    DEBUG_PARA_RECV upper = make_record("dsp", 0x02);
    set_debug_para_withcheck(reinterpret_cast<char*>(&upper), nullptr, 0);
    EXPECT_STREQ(upper.name, "DSP") << "the name is upper-cased in the caller's record";

    EXPECT_EQ(set_debug_para_withcheck(nullptr, buf.data(), buf.size()), -1);
}

TEST_F(DebugSettings, OutputIsCutAtTheCapacity)
{
    DEBUG_PARA_RECV rec = make_record("ALL", 0x02);
    std::vector<char> out(64, '#');
    ASSERT_EQ(set_debug_para_withcheck(reinterpret_cast<char*>(&rec), out.data(), 64), 0);
    // A capacity of 64 leaves 63 characters and the terminator: the 60 of the header and the first
    // three of the first module's row.
    EXPECT_EQ(strnlen(out.data(), 64), 63u);
    EXPECT_EQ(std::string(out.data()), kHeader + "RTS");

    std::vector<char> tiny(1, '#');
    // The function appends to the text already in the buffer. This one-byte buffer holds no
    // terminator, so the end of that text must be looked for within the capacity.
    get_debug_para_print(1, tiny.data());
    EXPECT_EQ(tiny[0], '#') << "a full buffer is left as it is";
}

TEST_F(DebugSettings, OpenModuleTableAppendsAndCounts)
{
    char out[DEBUG_PARA_SENDBUF_SIZE * 2] = "before\n";
    get_debug_para_print(sizeof out, out);
    std::string text(out);
    EXPECT_EQ(text.compare(0, 7 + kHeader.size(), "before\n" + kHeader), 0);
    EXPECT_NE(text.find("has open debug module nums is : 71\n"), std::string::npos);
    // The terms are the line already present, the header, one row for each of the 71 modules and
    // the closing count.
    EXPECT_EQ(count_lines(text), 1 + 1 + 71 + 1);

    // A module counts as open while its level is not NON. Closing all of them and reopening one
    // leaves a single row.
    set_debug_para(NON, MOD_IDX_MARK_ALL, DEBUG_PARA_UNCHANGED);
    set_debug_para(DEBUG_INFO, MOD_NETPRO_SIPS, DEBUG_PARA_UNCHANGED);
    // Without emptying the buffer the next table would be added behind the previous one.
    out[0] = '\0';
    get_debug_para_print(sizeof out, out);
    EXPECT_EQ(std::string(out),
              kHeader + "SIPS            \t6         \t101\n" + "has open debug module nums is : 1\n");

    set_debug_para(NON, MOD_IDX_MARK_ALL, DEBUG_PARA_UNCHANGED);
    out[0] = '\0';
    get_debug_para_print(sizeof out, out);
    EXPECT_EQ(std::string(out), kHeader + "has open debug module nums is : 0\n");
}

TEST_F(DebugSettings, ModuleNameList)
{
    char out[DEBUG_PARA_SENDBUF_SIZE] = "";
    print_allmodname(sizeof out, out);
    const std::string text(out);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(text.rfind("-m --module moudule name. below is all modules name\n\tALL\n\tmodule class NETPRO_CLASS:\n\t "
                         "  RTSP WEBSERVER ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n\tmodule class OTHER:\n\t   OTHER \n\tmodule class IPC_CLASSS:\n\t   MSGBUS IPC_VOLCORE "),
              std::string::npos);
    EXPECT_EQ(text.back(), ' ');
    // The blanks on both sides keep a module name from being found inside a longer one.
    for (unsigned m = 0; m < ALL_MOD_NUMS; ++m)
        EXPECT_NE(text.find(std::string(" ") + get_allmod_attr_info()[m].mod_name + " "), std::string::npos);
}

TEST_F(DebugSettings, DirectSelectorsOutOfRangeChangeNothing)
{
    // 71 is the first number past the modules, and the next call names a class that does not
    // exist. Both pass 7 for level and content, which differs from the defaults, so a stray write
    // would show.
    set_debug_para(7, ALL_MOD_NUMS, 7);
    set_debug_para(7, MOD_IDX_MARK_CLASS | 6, 7);
    for (unsigned m = 0; m < ALL_MOD_NUMS; ++m) {
        ASSERT_EQ(level_of(m), 2u);
        ASSERT_EQ(content_of(m), 5u);
    }
    set_debug_para(DEBUG_NOTICE, MOD_IDX_MARK_CLASS | MOD_NETFUN_CLASS_ID, 0);
    // The class covers modules 36 to 43. Checking 35 and 44 as well as both ends catches a range
    // that is off by one.
    EXPECT_EQ(level_of(35), 2u);
    EXPECT_EQ(level_of(36), 5u);
    EXPECT_EQ(level_of(43), 5u);
    EXPECT_EQ(content_of(43), 0u);
    EXPECT_EQ(level_of(44), 2u);
}

} // namespace
