// Code-page conversions under a Chinese ANSI code page (936, run with a
// zh_CN.GBK locale), checked against the GBK bytes of glibc's iconv.
#include <gtest/gtest.h>

#include <windows.h>

#include "WinUtility.h"
#include "test_paths.h"

TEST(CodePage936, ConversionsMatchGlibcGbk)
{
    ASSERT_EQ(936u, GetACP());
    const std::string utf8 = ReadWholeFile(TestDataFile("chinese-utf8.txt"));
    const std::string gbk = ReadWholeFile(TestBinaryFile("chinese-gbk.bin"));
    ASSERT_FALSE(utf8.empty());
    ASSERT_FALSE(gbk.empty());
    ASSERT_NE(utf8, gbk);

    EXPECT_EQ(gbk, Utf8ToAnsiString(utf8.c_str()));
    EXPECT_EQ(utf8, AnsiToUtf8String(gbk.c_str()));
    char* ansi = Utf8ToAnsi(utf8.c_str());
    ASSERT_NE(nullptr, ansi);
    EXPECT_EQ(gbk, std::string(ansi));
    delete[] ansi;
}

TEST(CodePage936, UnconvertibleCharactersAreReplaced)
{
    // U+20AC (euro sign) exists in code page 936 as 0x80; U+1F600 does not.
    const std::string converted = Utf8ToAnsiString("a\xF0\x9F\x98\x80"
                                                   "b");
    ASSERT_GE(converted.size(), 3u);
    EXPECT_EQ('a', converted.front());
    EXPECT_EQ('b', converted.back());
}
