// localconfig.xml under Wine: first start, the file's bytes, the secret key
// protected with the per-user data protection, rewriting and write failures.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "LastError.h"
#include "LocalConfig.h"
#include "XmlNode.h"
#include "test_paths.h"

namespace {

const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Returns the text of the SecretKey element as it stands in the document, still protected if it
// came from the file. A missing element and an empty one both give an empty string, so callers
// that need a stored key check for that first.
std::string KeyElement(const std::string& file)
{
    XMLNode doc = XMLNode::parseString(file.c_str());
    const char* text = doc.getChildNode("LocalConfigInfo").getChildNode("SecretKey").getText();
    return text ? text : "";
}

// Every test gets its own profile folder.
class LocalConfigTest : public ::testing::Test {
protected:
    // The profile variable belongs to the whole process and decides where the settings go, so it
    // is set before a test creates its CLocalConfig. Tests may change or delete it, because the
    // next SetUp sets it again.
    void SetUp() override
    {
        home = MakeTempFolder();
        SetEnvironmentVariableA("USERPROFILE", home.c_str());
        file = home + "\\webvideoctl\\localconfig.xml";
    }
    std::string home, file;
};

TEST_F(LocalConfigTest, FirstStartCreatesTheHiddenFolderAndTheFile)
{
    CLocalConfig config;
    EXPECT_EQ(file, config.GetFilePath());
    const DWORD attributes = GetFileAttributesA((home + "\\webvideoctl").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    const std::string bytes = ReadWholeFile(file);
    // A find result of 0 means that the file starts with this text: the three bytes of the UTF-8
    // mark, the declaration and the first setting, without line breaks.
    EXPECT_EQ(
        0u, bytes.find("\xEF\xBB\xBF" + std::string(kDeclaration) + "<LocalConfigInfo><ProtocolType>0</ProtocolType>"));
    EXPECT_EQ(std::string::npos, bytes.find('\n'));
    EXPECT_EQ(home + "\\Kyva IPC\\RecordFiles", config.GetRecordPath());
    EXPECT_EQ(home + "\\Kyva IPC", config.GetMediaBasePath());
    // Without the three mark bytes, the file and the document given to the page are the same text.
    EXPECT_EQ(bytes.substr(3), config.GetLocalConfig());
}

// The first object is gone before the second is created, so the values below can only have come
// from the file. The ampersand must be escaped there and plain again in the path that is read
// back.
TEST_F(LocalConfigTest, SettingsSurviveARestart)
{
    {
        CLocalConfig config;
        ASSERT_EQ(0, config.SetLocalConfig("<?xml version=\"1.0\"?><LocalConfigInfo><ProtocolType>3</ProtocolType>"
                                           "<RecordPath>D:\\rec &amp; more</RecordPath><IVSMode>1</IVSMode>"
                                           "</LocalConfigInfo>"));
    }
    CLocalConfig again;
    EXPECT_EQ(3, again.GetProtocolType());
    EXPECT_EQ(1, again.GetIVSMode());
    EXPECT_EQ("D:\\rec & more", again.GetRecordPath());
    EXPECT_NE(std::string::npos, ReadWholeFile(file).find("<RecordPath>D:\\rec &amp; more</RecordPath>"));
}

TEST_F(LocalConfigTest, SecretKeyIsProtectedInTheFileAndWriteOnlyForThePage)
{
    // The key holds a character of two UTF-8 bytes, so the round trip also covers text beyond
    // ASCII.
    const std::string key = "s3cr3t-k\xC3\xA9y";
    {
        CLocalConfig config;
        ASSERT_EQ(0, config.SetLocalConfig(("<?xml version=\"1.0\"?><LocalConfigInfo><SecretKey>" + key +
                                            "</SecretKey></LocalConfigInfo>")
                                               .c_str()));
        const std::string page = config.GetLocalConfig();
        EXPECT_EQ(std::string::npos, page.find("s3cr3t"));
        EXPECT_EQ("", KeyElement(page));
        // A page that writes back what it read keeps the key.
        ASSERT_EQ(0, config.SetLocalConfig(page.c_str()));
        // The document written back carried an empty key element, which must not erase the key
        // held in memory.
        EXPECT_EQ(key, config.GetSecretKey());
    }
    const std::string bytes = ReadWholeFile(file);
    EXPECT_EQ(std::string::npos, bytes.find("s3cr3t"));
    const std::string stored = KeyElement(bytes);
    // Checked first, so that a key that was not written at all is told apart from one that does
    // not unprotect.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(key, UnprotectSecretKey(stored));
    CLocalConfig again;
    EXPECT_EQ(key, again.GetSecretKey());
    EXPECT_EQ("", KeyElement(again.GetLocalConfig()));
}

TEST_F(LocalConfigTest, ClearKeyOfAnOlderFileIsTakenAndProtectedAtTheNextWrite)
{
    // No CLocalConfig exists yet to create the folder, and the file has to be there before the
    // constructor reads it.
    CreateDirectoryA((home + "\\webvideoctl").c_str(), nullptr);
    XMLNode doc = XMLNode::parseString("<?xml version=\"1.0\" encoding=\"utf-8\"?><LocalConfigInfo>"
                                       "<SecretKey>plainkey</SecretKey><StreamType>2</StreamType></LocalConfigInfo>");
    ASSERT_EQ(0, doc.writeToFile(file.c_str()));
    CLocalConfig config;
    EXPECT_EQ("plainkey", config.GetSecretKey());
    EXPECT_EQ(2, config.GetStreamType());
    // Reading alone is not expected to change the file; this call causes the write after which the
    // key must be stored in protected form.
    ASSERT_EQ(0, config.SetLocalConfig("<?xml version=\"1.0\"?><LocalConfigInfo><SecretKey>plainkey</SecretKey>"
                                       "</LocalConfigInfo>"));
    const std::string stored = KeyElement(ReadWholeFile(file));
    EXPECT_NE("plainkey", stored);
    EXPECT_EQ("plainkey", UnprotectSecretKey(stored));
}

TEST_F(LocalConfigTest, UnreadableFileIsReplacedByTheCurrentSettings)
{
    CLocalConfig config;
    ASSERT_EQ(0, config.SetLocalConfig("<?xml version=\"1.0\"?><LocalConfigInfo><StreamType>1</StreamType>"
                                       "</LocalConfigInfo>"));
    // Replaces the good file behind the object's back with text that breaks off inside a tag.
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("<LocalConfigInfo><broken", f);
    fclose(f);
    // This call meets the broken file, falls back to the values in memory, here stream type 1, and
    // writes them out again. The file must then equal the returned document with the mark in
    // front.
    const std::string document = config.GetLocalConfig();
    EXPECT_EQ(1, config.GetStreamType());
    EXPECT_EQ("\xEF\xBB\xBF" + document, ReadWholeFile(file));
}

// A null and an empty document are argument errors, while a wrong end tag is a parse error. The
// settings are compared as a whole document, so the protocol type 2 inside the broken text must
// not have been taken over either.
TEST_F(LocalConfigTest, BadDocumentsChangeNothing)
{
    CLocalConfig config;
    const std::string before = config.GetLocalConfig();
    SetPluginLastError(0);
    EXPECT_EQ(-1, config.SetLocalConfig(nullptr));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    EXPECT_EQ(-1, config.SetLocalConfig(""));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    EXPECT_EQ(-1, config.SetLocalConfig("<LocalConfigInfo><ProtocolType>2</Protocol></LocalConfigInfo>"));
    EXPECT_EQ(PLUGIN_ERR_XML_PARSE, GetPluginLastError());
    EXPECT_EQ(before, config.GetLocalConfig());
}

// Two kinds of failure, each with its own error code: the settings folder cannot be created, and
// the file cannot be written. In both the call returns -1, yet the new stream type is already in
// effect.
TEST_F(LocalConfigTest, WriteFailuresKeepTheNewValuesInMemory)
{
    {
        SetEnvironmentVariableA("USERPROFILE", (home + "\\missing").c_str());
        CLocalConfig config; // the folder above the settings folder does not exist
        SetPluginLastError(0);
        EXPECT_EQ(-1, config.SetLocalConfig("<?xml version=\"1.0\"?><LocalConfigInfo><StreamType>3</StreamType>"
                                            "</LocalConfigInfo>"));
        EXPECT_EQ(PLUGIN_ERR_FOLDER_CREATE, GetPluginLastError());
        EXPECT_EQ(3, config.GetStreamType());
    }
    SetEnvironmentVariableA("USERPROFILE", home.c_str());
    CreateDirectoryA((home + "\\webvideoctl").c_str(), nullptr);
    // With a folder of that name in place, opening the file for writing fails although its parent
    // folder exists.
    CreateDirectoryA(file.c_str(), nullptr); // a folder where the file belongs
    CLocalConfig config;
    SetPluginLastError(0);
    EXPECT_EQ(-1, config.SetLocalConfig("<?xml version=\"1.0\"?><LocalConfigInfo><StreamType>2</StreamType>"
                                        "</LocalConfigInfo>"));
    EXPECT_EQ(PLUGIN_ERR_SETTINGS_WRITE, GetPluginLastError());
    EXPECT_EQ(2, config.GetStreamType());
}

TEST_F(LocalConfigTest, WithoutAProfileTheFileLiesUnderProgramData)
{
    // A null value deletes the variable, which is different from setting it to an empty string.
    SetEnvironmentVariableA("USERPROFILE", nullptr);
    // The parent folder is made here because, as the test above shows, a settings folder whose
    // parent is missing is not created. The call simply fails if the folder is already there.
    CreateDirectoryA("C:\\Program Data", nullptr);
    CLocalConfig config;
    EXPECT_EQ("C:\\Program Data\\webvideoctl\\localconfig.xml", config.GetFilePath());
    EXPECT_EQ(0u, ReadWholeFile(config.GetFilePath()).find("\xEF\xBB\xBF"));
    EXPECT_EQ("C:\\Program Data\\Kyva IPC\\CaptureFiles", config.GetCapturePath());
}

} // namespace
