/*
 * Checks the version helpers with literal cases: comparing two comma lists number by number,
 * cutting a text at separators and rewriting a list with dots.
 */
#include <gtest/gtest.h>

#include "VersionText.h"

namespace {

TEST(VersionText, Compare)
{
    const struct {
        const char* installed;
        const char* listed;
        int result;
    } cases[] = {
        {"2, 1, 5, 17", "2,1,6,0", -1},
        {"2, 1, 6, 1", "2,1,6,0", 1},
        {"2.1.5.17", "2,1,6,0", 0}, // dots: only the first numbers are compared
        {"1,2", "1,2,3", 0},        // one list runs out first
        {"0, 0, 0, 0", "1,0,0,0", -1},
        {"", "1", 0},
        {"3", "", 0},
        {nullptr, "1", 0},
    };
    // The first differing number decides: "2, 1, 5, 17" against "2,1,6,0" stops at 5 < 6 and gives
    // -1.
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersion(c.installed, c.listed), c.result)
            << (c.installed ? c.installed : "(null)") << " vs " << c.listed;
}

TEST(VersionText, Split)
{
    using Pieces = std::vector<std::string>;
    // An empty piece between separators is kept, but a separator at the end adds none.
    EXPECT_EQ(SplitString("a,,b,", ","), (Pieces{"a", "", "b"}));
    EXPECT_EQ(SplitString("", ","), Pieces{});
    EXPECT_EQ(SplitString(",", ","), Pieces{""});
    // Each character of the second argument separates on its own.
    EXPECT_EQ(SplitString("a;b,c", ",;"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(SplitString("abc", ","), Pieces{"abc"});
}

TEST(VersionText, Dots)
{
    EXPECT_EQ(DotVersionText("2, 1, 5, 17"), "2.1.5.17");
    EXPECT_EQ(DotVersionText(" 1 ,0"), "1.0");
    EXPECT_EQ(DotVersionText(nullptr), "");
}

} // namespace
