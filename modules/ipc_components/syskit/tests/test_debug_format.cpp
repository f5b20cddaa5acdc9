// Message formatting of the debug log: the same bytes as vsnprintf at every cut,
// whether the format is done in the library or handed to vsnprintf.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

#include <string>

#include "debug_format.h"

namespace {

constexpr size_t kBuffer = 300;
constexpr char kUntouched = 0x55;

void format_into(char* out, size_t room, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    format_message(out, room, format, ap);
    va_end(ap);
}

// Every room from 1 to past the full text: the room as vsnprintf leaves it in a
// zeroed buffer, and nothing written behind the room.
template <typename... Args> void expect_as_vsnprintf(const char* format, Args... args)
{
    SCOPED_TRACE(format);
    const int full = snprintf(nullptr, 0, format, args...);
    ASSERT_GE(full, 0);
    const size_t lastRoom = std::min(static_cast<size_t>(full) + 2, kBuffer - 1);
    for (size_t room = 1; room <= lastRoom; ++room) {
        char theirs[kBuffer] = {};
        snprintf(theirs, room, format, args...);
        char ours[kBuffer];
        memset(ours, kUntouched, sizeof ours);
        format_into(ours, room, format, args...);
        ASSERT_EQ(std::string(ours, room), std::string(theirs, room)) << "room " << room;
        ASSERT_EQ(ours[room], kUntouched) << "room " << room;
    }
}

TEST(DebugFormat, PlainConversionsMatchVsnprintf)
{
    expect_as_vsnprintf("no arguments at all\n");
    expect_as_vsnprintf("");
    expect_as_vsnprintf("row %d, col %d, contents %s\n", 4, 1, "10.0.0.1");
    expect_as_vsnprintf("%d %i %u %d %d", INT_MIN, INT_MAX, UINT_MAX, 0, -1);
    expect_as_vsnprintf("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    expect_as_vsnprintf("%zu %zd %zd", SIZE_MAX, static_cast<ssize_t>(-5), static_cast<ssize_t>(SSIZE_MAX));
    // Values past the short and char ranges are narrowed as vsnprintf narrows them.
    expect_as_vsnprintf("%hd %hu %hhd %hhu %hx", 70000, -1, 200, 300, 0x12345);
    expect_as_vsnprintf("%x %X %x %lx %llX %hhx", 0u, 0xDEADBEEFu, 0xABCu, ULONG_MAX, 0x1234ABCDULL, 0x1FF);
    expect_as_vsnprintf("[%5d][%-5d][%05d][%-05d][%05d][%0-6d][%1d]", 42, 42, 42, 42, -42, -7, 12345);
    expect_as_vsnprintf("[%08x][%-8X][%3u][%010lld]", 0xABu, 0xCDu, 7u, LLONG_MIN);
    expect_as_vsnprintf("[%8s][%-8s][%2s][%c][%3c][%-3c]", "ab", "ab", "long", 'x', 'y', 'z');
    expect_as_vsnprintf("%c in the middle, %s", 0, "then more");
    expect_as_vsnprintf("100%% sure, %d%%", 5);
    expect_as_vsnprintf("%9999d|", 3);
}

TEST(DebugFormat, OtherConversionsGoToVsnprintf)
{
    const std::string longText(280, 'q');
    expect_as_vsnprintf("%.3s|%+d|% d|%#x|%*d|%-*d|", "abcdef", 5, 5, 255, 4, 7, 3, 8);
    expect_as_vsnprintf("%p %5.2f %e %o %jd %td", static_cast<const void*>(&longText), 1.25, 2.5, 8, INTMAX_MIN,
                        static_cast<ptrdiff_t>(-3));
    expect_as_vsnprintf("[%s][%10s]", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    expect_as_vsnprintf("%lc and %ls", static_cast<wint_t>(L'w'), L"wide");
    expect_as_vsnprintf("%05s|%-0c|", "s", 'c');
    expect_as_vsnprintf("%99999d|", 3);
    // Found past the cut: the whole format still goes to vsnprintf.
    expect_as_vsnprintf("%s then %.2s", longText.c_str(), "abc");
}

TEST(DebugFormat, DecimalText)
{
    const struct {
        unsigned long long value;
        const char* text;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {4294967295ULL, "4294967295"}, {ULLONG_MAX, "18446744073709551615"}};
    for (const auto& c : cases) {
        char out[24];
        const size_t n = decimal_text(c.value, out);
        EXPECT_EQ(std::string(out, n), c.text);
    }
}

} // namespace
