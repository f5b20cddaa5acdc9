// Version resources written by windres read back, the update check and the
// installed-file document, on a temporary install folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "FileVersion.h"
#include "XmlNode.h"

namespace {

// A Unix path such as /out/build becomes Z:/out/build, which resolves where the Unix root is
// mounted as drive Z:, as Wine does by default. Windows file functions accept the mix of slash
// styles.
std::string WindowsPath(const char* unixPath)
{
    return std::string("Z:") + unixPath;
}

class FileVersionTest : public ::testing::Test {
protected:
    // Gives each test its own copies of the files, so the expected versions depend on the copied
    // binaries alone. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Unix path of the build folder, which must hold webvideoctl.ocx and the two sample
        // libraries in its tests folder.
        const char* built = std::getenv("WVC_CONTROL_BINARY");
        ASSERT_NE(built, nullptr);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA returns a path that ends in a backslash, so the folder name is appended
        // directly.
        folder = std::string(temp) + "wvc-version-" + std::to_string(GetCurrentProcessId());
        // A folder left by an earlier run of a process with the same id is reused.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        const std::string from = WindowsPath(built);
        // FALSE lets the copy overwrite a file of the same name, so a reused folder does not keep
        // an old binary.
        ASSERT_TRUE(CopyFileA((from + "\\webvideoctl.ocx").c_str(), (folder + "\\webvideoctl.ocx").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileA((from + "\\tests\\version_sample.dll").c_str(), (folder + "\\sample.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((from + "\\tests\\version_none.dll").c_str(), (folder + "\\plain.dll").c_str(), FALSE));
        // Stays empty: one test uses it as an install folder without files, another as a place to
        // step out of.
        ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override
    {
        // RemoveDirectoryA removes empty folders only, so the files and then sub have to go before
        // the folder itself.
        for (const char* name : {"webvideoctl.ocx", "sample.dll", "plain.dll"})
            DeleteFileA((folder + "\\" + name).c_str());
        RemoveDirectoryA((folder + "\\sub").c_str());
        RemoveDirectoryA(folder.c_str());
    }
    std::string In(const char* name) const { return folder + "\\" + name; }

    std::string folder;
};

TEST_F(FileVersionTest, ReadsTheFirstTranslation)
{
    // The same four zeros are expected for ProductName of a file whose FileVersion reads well, for
    // plain.dll and for a path that does not exist, so a caller cannot tell these cases apart by
    // the text.
    EXPECT_EQ(GetFileVersionString(In("webvideoctl.ocx").c_str(), "FileVersion"), "1, 0, 0, 1");
    EXPECT_EQ(GetFileVersionString(In("sample.dll").c_str(), "FileVersion"), "2, 1, 5, 17");
    EXPECT_EQ(GetFileVersionString(In("sample.dll").c_str(), "ProductName"), "0, 0, 0, 0");
    EXPECT_EQ(GetFileVersionString(In("plain.dll").c_str(), "FileVersion"), "0, 0, 0, 0");
    EXPECT_EQ(GetFileVersionString(In("missing.dll").c_str(), "FileVersion"), "0, 0, 0, 0");
}

TEST_F(FileVersionTest, UpdateCheck)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FileVersion>";
    // The installed sample.dll is 2, 1, 5, 17. A listed 2,1,6,0 is newer because 6 beats 5 in the
    // third part, although 0 is below 17 in the fourth; an equal version is no update. The
    // trailing last or x element fills the uncompared final place, so the file before it is the
    // one under test.
    const struct {
        std::string document;
        bool update;
    } cases[] = {
        {head +
             "<Platform name=\"win32\"><sample.dll>2,1,6,0</sample.dll><last>9,9,9,9</last></Platform></FileVersion>",
         true},
        {head + "<Platform name=\"WIN32\"><sample.dll>2,1,6,0</sample.dll><last>1</last></Platform></FileVersion>",
         true},
        {head + "<Platform name=\"win32\"><sample.dll>2,1,5,17</sample.dll><last>1</last></Platform></FileVersion>",
         false},
        // The last listed file is never compared; one file compares nothing.
        {head + "<Platform name=\"win32\"><sample.dll>9,0,0,0</sample.dll></Platform></FileVersion>", false},
        {head + "<Platform name=\"win32\"><webvideoctl.ocx>1,0,0,2</webvideoctl.ocx><x>1</x></Platform></FileVersion>",
         true},
        // Files without a version read as 0, 0, 0, 0.
        {head + "<Platform name=\"win32\"><plain.dll>0,0,0,1</plain.dll><x>1</x></Platform></FileVersion>", true},
        {head + "<Platform name=\"win32\"><missing.dll>1,0</missing.dll><x>1</x></Platform></FileVersion>", true},
        {head + "<Platform name=\"win32\"><sample.dll/><x>1</x></Platform></FileVersion>", false},
        {head + "<Platform name=\"win32\"></Platform></FileVersion>", false},
        {head + "<Platform name=\"win64\"><sample.dll>9</sample.dll><x>1</x></Platform></FileVersion>", false},
        {"<?xml version=\"1.0\"?><Other/>", false},
        {"<FileVersion><", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPluginUpdate(folder.c_str(), c.document.c_str()), c.update) << c.document;
    // Listed names that leave the install folder are not compared.
    const std::string sub = folder + "\\sub";
    // The parent folder does hold sample.dll 2, 1, 5, 17, and a file that is not found would read
    // as zeros. Listed as 2,1,6,0, either reading would report an update, so false shows that the
    // entry was skipped altogether.
    for (const char* name : {"..\\sample.dll", "../sample.dll"}) {
        const std::string outside =
            head + "<Platform name=\"win32\"><" + name + ">2,1,6,0</" + name + "><x>1</x></Platform></FileVersion>";
        EXPECT_FALSE(CheckPluginUpdate(sub.c_str(), outside.c_str())) << outside;
    }
    // The first document reports an update with a valid folder, so the false here comes from the
    // null folder.
    EXPECT_FALSE(CheckPluginUpdate(nullptr, cases[0].document.c_str()));
    EXPECT_FALSE(CheckPluginUpdate(folder.c_str(), nullptr));
}

TEST_F(FileVersionTest, InstalledFileDocument)
{
    const std::string text = GetInstallFileVersionXml(folder.c_str());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><FileVersionInfoList>", 0), 0u);
    int result = -1;
    XMLNode list = XMLNode::parseString(text.c_str(), &result).getChildNode("FileVersionInfoList");
    ASSERT_EQ(result, 0);
    // Keyed by name, so the comparison does not depend on the order in which the folder lists its
    // files.
    std::map<std::string, std::string> versions;
    for (int i = 0; i < list.nChildNode("FileVersionInfo"); ++i) {
        XMLNode info = list.getChildNode("FileVersionInfo", i);
        versions[info.getChildNode("name").getText()] = info.getChildNode("version").getText();
    }
    // No qhost.dll is ever copied into the folder, yet it is expected with a fixed version written
    // with dots. The subfolder must not appear as an entry.
    const std::map<std::string, std::string> expected = {
        {"webvideoctl.ocx", "1, 0, 0, 1"},
        {"sample.dll", "2, 1, 5, 17"},
        {"plain.dll", "0, 0, 0, 0"},
        {"qhost.dll", "1.0.0.0"},
    };
    EXPECT_EQ(versions, expected);
    EXPECT_EQ(list.getChildNode(list.nChildNode() - 1).getChildNode("name").getText(), std::string("qhost.dll"));

    // With no files at all, the qhost.dll entry still stands alone in the list.
    const std::string empty = GetInstallFileVersionXml((folder + "\\sub").c_str());
    EXPECT_EQ(empty, "<?xml version=\"1.0\" encoding=\"utf-8\"?><FileVersionInfoList><FileVersionInfo>"
                     "<name>qhost.dll</name><version>1.0.0.0</version></FileVersionInfo></FileVersionInfoList>");
}

} // namespace
