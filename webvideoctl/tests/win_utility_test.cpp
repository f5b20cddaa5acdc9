// Win32 utilities under Wine: conversions, the home folder, folder creation
// with the protected-mode write test, free disk space.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "WinUtility.h"
#include "test_paths.h"

namespace {

const char* kZoneKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";

// Sets (or, with no value, removes) the Internet zone's protected-mode value
// for one test and restores what was there.
class ZoneSetting {
public:
    // Keeps the old value as raw bytes with its type, so the destructor can put back a text as
    // well as a number. If the key or the value is absent, m_had stays false and the destructor
    // deletes what the test wrote.
    ZoneSetting()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kZoneKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            // Goes in as the capacity of m_old and comes back as the number of bytes stored.
            DWORD size = sizeof m_old;
            m_had = RegQueryValueExA(key, "2500", nullptr, &m_type, m_old, &size) == ERROR_SUCCESS;
            m_size = size;
            RegCloseKey(key);
        }
    }
    ~ZoneSetting()
    {
        if (m_had)
            Write(m_type, m_old, m_size);
        else
            Remove();
    }
    void SetDword(DWORD value) { Write(REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value); }
    // The terminating zero is part of REG_SZ data, so "3" is stored as two bytes.
    void SetText(const char* text) { Write(REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1)); }
    // Deletes just the value and leaves the key. If the key can't be opened, nothing is done.
    void Remove()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kZoneKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "2500");
            RegCloseKey(key);
        }
    }

private:
    void Write(DWORD type, const BYTE* data, DWORD size)
    {
        HKEY key;
        // Opens the key or creates it when missing. A failed ASSERT returns from this function
        // before the unset handle is used, and that return is why Write must be void.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CURRENT_USER, kZoneKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
        RegSetValueExA(key, "2500", 0, type, data, size);
        RegCloseKey(key);
    }
    bool m_had = false;
    DWORD m_type = 0, m_size = 0;
    BYTE m_old[64] = {};
};

bool IsFolder(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
    // test a missing path would pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Asks Windows directly, as an independent answer to compare with IsUserAdmin. Membership counts
// only while the group is enabled in the token, so an administrator running without elevation
// gives false. A failed call also leaves the answer false.
bool EnabledAdministrator()
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    BOOL member = FALSE;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins)) {
        CheckTokenMembership(nullptr, admins, &member);
        FreeSid(admins);
    }
    return member != FALSE;
}

TEST(TextConversion, NullAndEmptyInputs)
{
    EXPECT_EQ(nullptr, Utf8ToAnsi(nullptr));
    // Empty text gives null just as null does, so callers of the pointer forms must test the
    // result. The String forms turn both into an empty string.
    EXPECT_EQ(nullptr, Utf8ToAnsi(""));
    EXPECT_EQ(nullptr, AnsiToUtf8(nullptr));
    EXPECT_EQ(nullptr, AnsiToUtf8(""));
    EXPECT_EQ("", AnsiToUtf8String(nullptr));
    EXPECT_EQ("", Utf8ToAnsiString(""));
    char* ascii = AnsiToUtf8("rtsp://127.0.0.1/Live");
    ASSERT_NE(nullptr, ascii);
    EXPECT_STREQ("rtsp://127.0.0.1/Live", ascii);
    // The caller owns the converted buffer and must free it with delete[].
    delete[] ascii;
    EXPECT_EQ("C:\\Media\\a.mp4", Utf8ToAnsiString("C:\\Media\\a.mp4"));
}

TEST(HomeFolder, ProfileVariableOrTheFixedFallback)
{
    char saved[1024] = {};
    // Zero means the variable is not set. Remembering that lets the last line delete it again
    // instead of leaving an empty one.
    const bool had = GetEnvironmentVariableA("USERPROFILE", saved, sizeof saved) > 0;
    SetEnvironmentVariableA("USERPROFILE", "C:\\users\\tester");
    EXPECT_STREQ("C:\\users\\tester", GetUserHomeFolder());
    SetEnvironmentVariableA("USERPROFILE", nullptr);
    EXPECT_STREQ("C:\\Program Data", GetUserHomeFolder());
    // The value has 1103 characters: three for the drive and 1100 for the name.
    SetEnvironmentVariableA("USERPROFILE", ("C:\\" + std::string(1100, 'x')).c_str());
    EXPECT_STREQ("C:\\Program Data", GetUserHomeFolder()); // does not fit the buffer
    SetEnvironmentVariableA("USERPROFILE", had ? saved : nullptr);
}

TEST(ProtectedMode, OnlyValueThreeMeansOff)
{
    ZoneSetting zone;
    // With no value stored, protected mode counts as on.
    zone.Remove();
    EXPECT_EQ(1, IsProtectedModeOn());
    zone.SetDword(3);
    EXPECT_EQ(0, IsProtectedModeOn());
    zone.SetDword(0);
    EXPECT_EQ(1, IsProtectedModeOn());
    zone.SetText("3"); // not a 4-byte value
    EXPECT_EQ(1, IsProtectedModeOn());
}

TEST(ProtectedMode, AdministratorTestAgreesWithTheToken)
{
    // Comparing two answers, not expecting a fixed one, lets the test run under either kind of
    // account.
    EXPECT_EQ(EnabledAdministrator() ? 1 : 0, IsUserAdmin());
}

class CreateDirectoryPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Otherwise the creation tests would depend on the account, since protected mode asks for
        // an administrator.
        zone.SetDword(3); // protected mode off
        root = MakeTempFolder();
    }
    // Constructed before SetUp runs, so the user's value is saved before SetDword overwrites it,
    // and restored when the fixture is destroyed.
    ZoneSetting zone;
    std::string root;
};

TEST_F(CreateDirectoryPathTest, CreatesEveryLevel)
{
    const std::string path = root + "\\a\\b\\c";
    EXPECT_EQ(0, CreateDirectoryPath(path.c_str()));
    EXPECT_TRUE(IsFolder(root + "\\a"));
    EXPECT_TRUE(IsFolder(root + "\\a\\b"));
    EXPECT_TRUE(IsFolder(path));
    EXPECT_EQ(0, CreateDirectoryPath((path + "\\").c_str())); // exists already
    EXPECT_EQ(0, CreateDirectoryPath("C:\\"));                // a drive root is only tested
}

TEST_F(CreateDirectoryPathTest, PlainFileInTheMiddleStopsTheWalk)
{
    const std::string file = root + "\\plain";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    // The file can't hold a folder, so the first missing level fails and the deeper one is not
    // reached.
    EXPECT_EQ(-2, CreateDirectoryPath((file + "\\below\\deeper").c_str()));
    EXPECT_FALSE(IsFolder(file + "\\below"));
}

TEST_F(CreateDirectoryPathTest, ProtectedModeNeedsAnAdministrator)
{
    zone.SetDword(0); // protected mode on
    // The folder already exists, so the result depends on the protected-mode test and not on
    // creating anything.
    EXPECT_EQ(IsUserAdmin() ? 0 : -2, CreateDirectoryPath(root.c_str()));
}

TEST_F(CreateDirectoryPathTest, BadPathsFail)
{
    EXPECT_EQ(-1, CreateDirectoryPath(nullptr));
    // A path too long to handle fails with -1 like null, while one that can't be created gives -2.
    // The last row needs a machine without a drive Q.
    EXPECT_EQ(-1, CreateDirectoryPath((root + "\\" + std::string(1100, 'x')).c_str()));
    EXPECT_EQ(-2, CreateDirectoryPath("Q:\\no\\such\\drive"));
}

TEST(DiskSpace, FreeBytesOfTheVolume)
{
    EXPECT_EQ(0u, GetDiskFreeSpaceBytes(nullptr));
    EXPECT_EQ(0u, GetDiskFreeSpaceBytes("Q:\\no\\such\\drive\\"));
    const std::string folder = MakeTempFolder();
    ULARGE_INTEGER available;
    // The first output is the space available to the calling user, which a quota can make smaller
    // than the volume's total free space.
    ASSERT_TRUE(GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr));
    const uint64_t measured = GetDiskFreeSpaceBytes(folder.c_str());
    EXPECT_GT(measured, 0u);
    // Other programs write meanwhile: allow 1 GiB of drift.
    const uint64_t expected = available.QuadPart;
    // Both numbers are unsigned, so the smaller is subtracted from the larger; the other way round
    // would wrap to a huge value.
    EXPECT_LT(measured > expected ? measured - expected : expected - measured, 1ull << 30);
}

} // namespace
