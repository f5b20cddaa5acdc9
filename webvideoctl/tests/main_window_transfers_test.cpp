// The main window's transfers under Wine on the stand-in streaming library:
// downloads, upgrades, uploads, exports and imports with the stand-in's
// clock and failures, the names a page may give, voice talk, alarm channels
// and the texts handed to the library's ciphers. The dialogs are answered by
// the test.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LastError.h"
#include "RoutedMessages.h"
#include "StandinMainWindowTest.h"
#include "TravenetStub.h"
#include "Utility.h"
#include "WinUtility.h"
#include "WndMsgInfo.h"
#include "test_paths.h"

namespace {

// The same constant is joined into the expected journal lines and file contents, so changing it
// keeps the comparisons true.
const char kUrl[] = "http://127.0.0.1/ISAPI/file";
// Only a condition that never comes true waits this long; a successful wait ends at the next 5 ms
// poll.
const DWORD kDeadlineMs = 10000;

// Answers the dialogs as a user would and notes what was asked.
class ScriptedDialogs final : public IFileDialogs {
public:
    std::string savePath; // empty: cancelled
    // Becomes the format handed to the library less one: index 2 is journaled as format 1.
    int saveIndex = 1;
    // Empty counts as cancelled here too; an import without a file name then answers 1.
    std::string openPath;
    // One line for each dialog shown, in order. Nothing here empties it, so a test clears it
    // before the step it checks.
    std::vector<std::string> asked;

    // A null extension is noted as "-", and an empty suggestion leaves two spaces, so ExportFile
    // is expected as "save  *.* -".
    std::string PickSaveFile(HWND, const std::string& suggested, const char* filter, const char* extension,
                             int& filterIndex) override
    {
        asked.push_back("save " + suggested + " " + filter + " " + (extension ? extension : "-"));
        filterIndex = saveIndex;
        return savePath;
    }
    std::string PickOpenFile(HWND, const std::string& extension) override
    {
        asked.push_back("open " + extension);
        return openPath;
    }
    // Answers as a cancelled dialog, since no test scripts a folder choice.
    std::string PickFolder(HWND) override
    {
        asked.push_back("folder");
        return std::string();
    }
};

// The null time makes Windows use the current local date. The invariant locale keeps the digits
// and dashes independent of the user's settings, and 16 bytes hold the ten characters with their
// end.
std::string Today()
{
    char day[16] = {};
    GetDateFormatA(LOCALE_INVARIANT, 0, nullptr, "yyyy-MM-dd", day, sizeof day);
    return day;
}

// The condition is tested before the clock, so one that already holds succeeds without sleeping.
// False means the deadline passed, and the caller has to check for it.
bool WaitFor(const std::function<bool()>& condition)
{
    const DWORD deadline = GetTickCount() + kDeadlineMs;
    while (!condition()) {
        // The signed difference stays right when the tick count wraps. With a deadline wrapped to
        // 16 and the clock still at 4294967280 the difference is -32, so waiting goes on; a plain
        // comparison would give up at once.
        if (int32_t(GetTickCount() - deadline) >= 0)
            return false;
        Sleep(5);
    }
    return true;
}

// True for a folder as well as for a file, because only the existence of attributes is tested.
bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns void because ASSERT_NE needs that. A failed assertion leaves only this helper, and the
// calling test goes on with the failure recorded. The folder must exist already, as fopen creates
// none.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Gives the hosted window scripted dialogs and makes sure the download folder exists. Most files
// the tests send lie below that folder, because the window refuses other paths unless the user
// picked them.
class MainWindowTransfersTest : public StandinMainWindowTest {
protected:
    MainWindowTransfersTest() : StandinMainWindowTest(320, 240, 1) {}

    void SetUp() override
    {
        StandinMainWindowTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the lines below would use a host that was not fully set up.
        if (HasFatalFailure())
            return;
        host.main.SetFileDialogs(&dialogs);
        const LocalSettings& settings = GetPluginManager()->GetLocalConfigObject();
        downloads = settings.GetDownloadPath();
        media = settings.GetMediaBasePath();
        // WriteFile and the exports put files straight into this folder, so it has to be there
        // before a test body runs.
        ASSERT_EQ(0, CreateDirectoryPath(downloads.c_str()));
    }
    void TearDown() override
    {
        // The window holds the address of a member of this fixture. The system dialogs are put
        // back while the window and the member both still exist, before the base class takes the
        // window down.
        host.main.SetFileDialogs(&SystemFileDialogs());
        StandinMainWindowTest::TearDown();
    }

    ScriptedDialogs dialogs;
    std::string downloads; // the configured folders (ASCII here)
    std::string media;
};

// ---- start, progress, status, stop and failure ------------------------------------------

TEST_F(MainWindowTransfersTest, RunningTransfersReportTheLibrarysProgressStatusAndStop)
{
    // Placed below the downloads because an upgrade refuses a file from elsewhere that the user
    // has not picked.
    const std::string firmware = downloads + "\\firmware.bin";
    WriteFile(firmware, "image");
    // Each row wraps one kind of transfer in the same five calls, so a single loop checks both.
    // Downloads are addressed by handle; the upgrade has one slot in the window, so its functions
    // ignore the handle.
    struct Case {
        const char* name;
        std::function<long(MainWindowProbe&)> start;     // 0 or a handle
        // An empty download list gives -1, which the loop's assertion rejects before the handle is
        // used.
        std::function<int32_t(MainWindowProbe&)> handle; // the library's handle once started
        std::function<long(MainWindowProbe&, int32_t)> progress, status, stop;
        const char* stopCall;
    } cases[] = {
        {"download", [](MainWindowProbe& m) { return m.StartDownload(kUrl, "auth", "door", "range"); },
         [](MainWindowProbe& m) { return m.m_downloadList.empty() ? -1 : m.m_downloadList.back(); },
         [](MainWindowProbe& m, int32_t h) { return m.GetDownloadProgress(h); },
         [](MainWindowProbe& m, int32_t h) { return m.GetDownloadStatus(h); },
         [](MainWindowProbe& m, int32_t h) { return m.StopDownload(h); }, "StopDownload"},
        {"upgrade", [&](MainWindowProbe& m) { return m.StartUpgrade(kUrl, "status", "auth", firmware.c_str()); },
         [](MainWindowProbe& m) { return m.m_iUpgradeHandle; },
         [](MainWindowProbe& m, int32_t) { return m.UpgradeProgress(); },
         [](MainWindowProbe& m, int32_t) { return m.UpgradeStatus(); },
         [](MainWindowProbe& m, int32_t) { return m.StopUpgrade(); }, "StopUpgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the journal of the previous row, so the later comparison sees this row's stop call
        // alone.
        stub.Reset();
        // Set before the start so that the transfer runs at this pace from its beginning.
        stub.SetTransferPace(5);
        ASSERT_GE(c.start(host.main), 0);
        const int32_t handle = c.handle(host.main);
        ASSERT_GE(handle, 0);
        long last = 0;
        // Progress may repeat between two polls but must not fall, and it has to reach exactly 100
        // before the deadline.
        EXPECT_TRUE(WaitFor([&] {
            const long now = c.progress(host.main, handle);
            EXPECT_GE(now, last);
            last = now;
            return now == 100;
        }));
        EXPECT_EQ(0, c.status(host.main, handle));
        // Puts the library's transfer into state 3 by force. The window has to hand on that number
        // as it is, not just report that something failed.
        ASSERT_EQ(0, stub.FailTransfer(handle, 3));
        EXPECT_EQ(3, c.status(host.main, handle));
        EXPECT_EQ(0, c.stop(host.main, handle));
        // Comparing the whole list proves that the stop reached the library once and with the
        // handle that was started.
        EXPECT_EQ(std::vector<std::string>{std::string(c.stopCall) + "(" + std::to_string(handle) + ")"},
                  stub.Lines(c.stopCall));
        // Stopped: the library refuses the handle and the preset state 1 stays.
        EXPECT_EQ(1, c.status(host.main, handle));
        // A refused progress query reads as 0, although the same transfer had reached 100 before.
        EXPECT_EQ(0, c.progress(host.main, handle));
    }
}

// The kind given by the page selects the base folder, today's date is the next level, and for face
// pictures the text after "faceSnap:ip" is one more folder. The extension is mp4 for plain
// downloads and jpg for pictures; it is added unless the name already ends in it, so "clip"
// becomes clip.mp4 but "clip.jpg" becomes clip.jpg.mp4.
TEST_F(MainWindowTransfersTest, DownloadsGoToTodaysFolderOfTheirKind)
{
    const LocalSettings& settings = GetPluginManager()->GetLocalConfigObject();
    struct Case {
        const char* name;
        const char* kind;
        std::string file;
    } cases[] = {
        {"clip.mp4", "", downloads + "\\" + Today() + "\\clip.mp4"},
        {"view.jpg", "snapmachine", settings.GetSnapViewPicPath() + "\\" + Today() + "\\view.jpg"},
        {"face.jpg", "faceSnap:ip10.0.0.7", settings.GetFaceSnapPicPath() + "\\" + Today() + "\\10.0.0.7\\face.jpg"},
        // The file gets the extension of what is downloaded, whatever the page names it.
        {"evil.hta", "", downloads + "\\" + Today() + "\\evil.hta.mp4"},
        {"clip", "", downloads + "\\" + Today() + "\\clip.mp4"},
        {"clip.jpg", "", downloads + "\\" + Today() + "\\clip.jpg.mp4"},
        {"view.mp4", "snapmachine", settings.GetSnapViewPicPath() + "\\" + Today() + "\\view.mp4.jpg"},
        {"face.hta", "faceSnap:ip10.0.0.7",
         settings.GetFaceSnapPicPath() + "\\" + Today() + "\\10.0.0.7\\face.hta.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.kind);
        stub.Reset();
        const long handle = host.main.StartDownloadEx(kUrl, "auth", c.name, "range", c.kind);
        ASSERT_GE(handle, 0);
        // A started download is appended to the list, and its handle is also the return value.
        EXPECT_EQ(handle, host.main.m_downloadList.back());
        EXPECT_EQ(std::vector<std::string>{"StartDownload(" + std::string(kUrl) + ",auth," + c.file + ",range)"},
                  stub.Lines("StartDownload"));
        // Nothing in the test creates the dated folder, so the file's presence shows that it was
        // made on the way to the library.
        EXPECT_TRUE(FileExists(c.file));
        EXPECT_EQ(0, host.main.StopDownload(handle));
    }
    // Package type 5 downloads through the extended call.
    EXPECT_EQ(0, host.main.SetPackageType(5));
    EXPECT_GE(host.main.StartDownload(kUrl, "auth", "door", "r"), 0);
    EXPECT_EQ(1u, stub.Lines("StartDownloadEx").size());
    // The package type is state of the window and would also steer later downloads, so it is set
    // back.
    EXPECT_EQ(0, host.main.SetPackageType(2));
    // A handle that is not listed is stopped all the same.
    stub.Reset();
    const size_t listed = host.main.m_downloadList.size();
    // The library's refusal comes back as -1, and the list of running downloads is left alone.
    EXPECT_EQ(-1, host.main.StopDownload(4242));
    EXPECT_EQ(std::vector<std::string>{"StopDownload(4242)"}, stub.Lines("StopDownload"));
    EXPECT_EQ(listed, host.main.m_downloadList.size());
}

// Upgrade and upload each have one slot: a second start is refused until the first is stopped.
// Stopping an idle upgrade is harmless and gives 0, unlike voice talk and the alarm channels,
// where a second stop gives -1.
TEST_F(MainWindowTransfersTest, UpgradesAndUploadsRunOneAtATime)
{
    const std::string file = downloads + "\\upload.bin";
    WriteFile(file, "bytes");
    ASSERT_EQ(0, host.main.StartUpgrade(kUrl, "status", "auth", file.c_str()));
    EXPECT_EQ(-1, host.main.StartUpgrade(kUrl, "status", "auth", file.c_str()));
    EXPECT_EQ(0, host.main.StopUpgrade());
    EXPECT_EQ(0, host.main.StopUpgrade());
    // An empty fifth argument is refused although the slot is free; the next line differs only in
    // that argument and starts.
    EXPECT_EQ(-1, host.main.StartUpgradeEx(kUrl, "status", "auth", file.c_str(), "", "b"));
    EXPECT_EQ(0, host.main.StartUpgradeEx(kUrl, "status", "auth", file.c_str(), "a", "b"));
    // Four starts were tried. Only the first and the complete extended one reached the library;
    // the other two were turned away by the window.
    EXPECT_EQ(2u, stub.Lines("StartUpgrade").size());
    EXPECT_EQ(0, host.main.StopUpgrade());

    // With no upload started yet the text is empty; once one runs, the same call gives the
    // library's state text.
    EXPECT_EQ("", host.main.GetUploadErrorInfo());
    EXPECT_EQ(-1, host.main.StartAsynUpload("", "a", "b", file.c_str()));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    ASSERT_EQ(0, host.main.StartAsynUpload(kUrl, "a", "b", file.c_str()));
    EXPECT_EQ(-1, host.main.StartAsynUpload(kUrl, "a", "b", file.c_str()));
    EXPECT_EQ("stand-in upload state 0", host.main.GetUploadErrorInfo());
    EXPECT_EQ("stand-in HTTP error", host.main.GetHttpErrorInfo());
    host.main.StopAsynUpload();
    // Stopping frees the slot. Otherwise the start near the end of the test would be refused for
    // the wrong reason.
    EXPECT_EQ(-1, host.main.m_iAsynUploadHandle);
    // A firmware is always named; a file the user picked for the page may be sent.
    dialogs.asked.clear();
    // Clears the code left by the refused upload above, so that the next check can only be met by
    // the upgrade itself.
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.StartUpgrade(kUrl, "status", "auth", ""));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    EXPECT_TRUE(dialogs.asked.empty());
    const std::string picked = TestDataFile("chinese-utf8.txt");
    // The file exists but lies outside the media folders and has not been picked, so it is refused
    // now. The identical call succeeds once the open dialog has returned this path.
    EXPECT_EQ(-1, host.main.StartUpgrade(kUrl, "status", "auth", picked.c_str()));
    dialogs.openPath = picked;
    // Besides returning the path, this makes the window accept the file, and not for one use only:
    // an upgrade and an import both take it afterwards.
    EXPECT_EQ(picked, host.main.OpenFileBrowser(1, "txt"));
    EXPECT_EQ(std::vector<std::string>{"open txt"}, dialogs.asked);
    EXPECT_EQ(0, host.main.StartUpgrade(kUrl, "status", "auth", picked.c_str()));
    EXPECT_EQ(0, host.main.StopUpgrade());
    EXPECT_EQ(0, host.main.ImportDeviceConfig(kUrl, "v", picked.c_str()));
    // The scripted open dialog would still answer with the picked file, so the empty result shows
    // that 0 does not take its answer from there.
    EXPECT_EQ("", host.main.OpenFileBrowser(0, ""));
    // A library that refuses the start leaves nothing running.
    stub.SetResult("StartAsynUpload", -7);
    // The slot is free and the arguments are good, so the failure comes from the library alone.
    // Its -7 is turned into -1.
    EXPECT_EQ(-1, host.main.StartAsynUpload(kUrl, "a", "b", file.c_str()));
    EXPECT_EQ(-1, host.main.m_iAsynUploadHandle);
}

// A save dialog supplies the target and, for reports and logs, the format as well. The format
// argument does not decide it: the rows passing 2 and 7 with filter index 2 both reach the library
// as 1, and index 1 gives 0.
TEST_F(MainWindowTransfersTest, ExportsWriteTheChosenFileAndImportsReadOne)
{
    const std::string target = downloads + "\\chosen.txt";
    struct Case {
        const char* name;
        std::function<long(MainWindowProbe&)> call;
        int saveIndex;
        std::string asked;   // the dialog asked for, empty when none is shown
        std::string journal; // the library's call
        std::string written; // the stand-in's file
    } cases[] = {
        {"report as text", [](MainWindowProbe& m) { return m.ExportReport(kUrl, "r.txt", 0); }, 1,
         std::string("save r.txt Text files txt"), "ExportReport(" + std::string(kUrl) + "," + target + ",0)",
         "report"},
        {"report in the chosen format", [](MainWindowProbe& m) { return m.ExportReport(kUrl, "", 2); }, 2,
         std::string("save  Text files txt"), "ExportReport(" + std::string(kUrl) + "," + target + ",1)", "report"},
        {"log by dialog", [](MainWindowProbe& m) { return m.ExportDeviceLog(kUrl, "", 7); }, 2,
         std::string("save  Text files txt"), "ExportDeviceLog(" + std::string(kUrl) + "," + target + ",1)", "log"},
        {"configuration", [](MainWindowProbe& m) { return m.ExportDeviceConfig(kUrl, "v", "c.xls", 1); }, 1,
         std::string("save c.xls *.xls xls"), "ExportDeviceConfig(" + std::string(kUrl) + ",v," + target + ")",
         "config"},
        {"file", [](MainWindowProbe& m) { return m.ExportFile(kUrl, "a", "b", 3, 4); }, 1, std::string("save  *.* -"),
         "ExportFile(" + std::string(kUrl) + ",a," + target + ",b,3,4)", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub.Reset();
        // Removes the file of the previous row, so the contents read below must come from this
        // export.
        DeleteFileA(target.c_str());
        dialogs.asked.clear();
        dialogs.savePath = target;
        dialogs.saveIndex = c.saveIndex;
        EXPECT_EQ(0, c.call(host.main));
        EXPECT_EQ(std::vector<std::string>{c.asked}, dialogs.asked);
        // The unfiltered journal must hold one line, so an extra library call of any name would
        // fail here.
        ASSERT_EQ(1u, stub.Lines().size());
        EXPECT_EQ(c.journal, stub.Lines()[0]);
        EXPECT_EQ(c.written + " of " + kUrl + "\n", ReadWholeFile(target));
        // A cancelled dialog gives 1 and exports nothing; a library failure is answered.
        stub.Reset();
        dialogs.savePath.clear();
        // The answer 1 keeps a cancelled dialog apart from success, 0, and from failure, -1.
        EXPECT_EQ(1, c.call(host.main));
        EXPECT_TRUE(stub.Lines().empty());
        dialogs.savePath = downloads + "\\no-such-folder\\x.txt";
        EXPECT_EQ(-1, c.call(host.main));
        EXPECT_EQ(TNSTUB_ERR_FILE, GetPluginLastError());
    }

    // A log named by the page goes to the download folder without a dialog.
    stub.Reset();
    dialogs.asked.clear();
    // The same call with an empty name asked for a file in the table above; a given name settles
    // the target by itself.
    EXPECT_EQ(0, host.main.ExportDeviceLog(kUrl, "device.log", 0));
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ("log of " + std::string(kUrl) + "\n", ReadWholeFile(downloads + "\\device.log"));
    // An empty address is refused even though the file name is good.
    EXPECT_EQ(-1, host.main.ExportReport("", "r.txt", 0));
    EXPECT_EQ(-1, host.main.ExportFile("", "a", "b", 0, 0));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());

    // Imports: a file below the media folders, or one the user picks.
    const std::string config = downloads + "\\config.xls";
    WriteFile(config, "config");
    EXPECT_EQ(0, host.main.ImportDeviceConfig(kUrl, "v", config.c_str()));
    dialogs.asked.clear();
    // This file lies outside the media folders and is accepted because the dialog supplied it.
    dialogs.openPath = TestDataFile("chinese-utf8.txt");
    EXPECT_EQ(0, host.main.ImportDeviceConfig(kUrl, "v", ""));
    EXPECT_EQ(std::vector<std::string>{"open "}, dialogs.asked);
    dialogs.openPath.clear();
    // The dialog is now cancelled, and like a cancelled export the import answers 1.
    EXPECT_EQ(1, host.main.ImportDeviceConfig(kUrl, "v", ""));
    EXPECT_EQ(-1, host.main.ImportDeviceConfig("", "v", config.c_str()));
}

// ---- what a page may name ----------------------------------------------------------

TEST_F(MainWindowTransfersTest, PageNamesOutsideTheirFolderAreRefused)
{
    const std::string outside = TestDataFile("chinese-utf8.txt");
    // Each name breaks the rule in its own way: a parent folder, a full path, either kind of
    // slash, a device name bare and with an extension, a colon, and a length beyond the 255
    // characters Windows allows for one name.
    const std::vector<std::string> names = {"..\\x", "C:\\x",   "a\\b", "a/b",
                                            "CON",   "nul.txt", "x:y",  std::string(300, 'n')};
    const std::vector<std::pair<const char*, std::function<long(MainWindowProbe&, const char*)>>> uses = {
        {"StartDownload", [](MainWindowProbe& m, const char* n) { return m.StartDownload(kUrl, "a", n, ""); }},
        {"StartDownloadEx", [](MainWindowProbe& m, const char* n) { return m.StartDownloadEx(kUrl, "a", n, "", ""); }},
        {"face folder",
         [](MainWindowProbe& m, const char* n) {
             // Here the file name is good and the tested text is the part that would become a
             // folder below the date.
             return m.StartDownloadEx(kUrl, "a", "f.jpg", "", (std::string("faceSnap:ip") + n).c_str());
         }},
        {"ExportDeviceLog", [](MainWindowProbe& m, const char* n) { return m.ExportDeviceLog(kUrl, n, 0); }},
        {"ExportReport", [](MainWindowProbe& m, const char* n) { return m.ExportReport(kUrl, n, 0); }},
        {"ExportDeviceConfig", [](MainWindowProbe& m, const char* n) { return m.ExportDeviceConfig(kUrl, "", n, 1); }},
    };
    // A dialog shown by mistake would be answered with a usable path, and the export would then
    // succeed and be noticed.
    dialogs.savePath = downloads + "\\chosen.txt";
    for (const auto& use : uses) {
        for (const std::string& name : names) {
            // Twenty characters keep the name of 300 readable in a failure message.
            SCOPED_TRACE(std::string(use.first) + " " + name.substr(0, 20));
            stub.Reset();
            dialogs.asked.clear();
            // Reset for every pair, as a code left by the previous name would satisfy the check
            // below.
            SetPluginLastError(0);
            EXPECT_EQ(-1, use.second(host.main, name.c_str()));
            EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
            EXPECT_TRUE(stub.Lines().empty());
            EXPECT_TRUE(dialogs.asked.empty());
        }
    }
    // Files sent away: below the media folders only.
    const std::vector<std::pair<const char*, std::function<long(MainWindowProbe&, const char*)>>> sources = {
        {"StartAsynUpload", [](MainWindowProbe& m, const char* f) { return m.StartAsynUpload(kUrl, "a", "b", f); }},
        {"StartUpgrade", [](MainWindowProbe& m, const char* f) { return m.StartUpgrade(kUrl, "s", "a", f); }},
        {"ImportDeviceConfig", [](MainWindowProbe& m, const char* f) { return m.ImportDeviceConfig(kUrl, "v", f); }},
    };
    for (const auto& source : sources) {
        // An existing file never picked in this test, a path that begins in the download folder
        // but climbs out of it, a system file, and a path without a folder. The second would pass
        // a check that merely compared the beginning of the text.
        for (const std::string& file : {outside, downloads + "\\..\\..\\secret.txt",
                                        std::string("C:\\windows\\win.ini"), std::string("relative.txt")}) {
            SCOPED_TRACE(std::string(source.first) + " " + file);
            stub.Reset();
            SetPluginLastError(0);
            EXPECT_EQ(-1, source.second(host.main, file.c_str()));
            EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
            EXPECT_TRUE(stub.Lines().empty());
        }
    }
}

// A folder must exist on this machine and be given by a full path. The refused paths include an
// existing file, namely the running test program, and a network share.
TEST_F(MainWindowTransfersTest, FoldersAreOpenedOnlyWhenTheyAreLocalFolders)
{
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    // The array deduces as char* and the literals as const char*, and the braces need one element
    // type, hence the cast.
    for (const char* path : {static_cast<const char*>(""), static_cast<const char*>(program), "C:\\no-such-folder",
                             "\\\\127.0.0.1\\share", "relative"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(-1, host.main.OpenDirectory(path));
    }
    EXPECT_EQ(-1, host.main.OpenDirectory(nullptr));
    // DelSnapTestPic takes no name, so the picture has to be created under the fixed name it
    // removes from the media folder.
    const std::string picture = media + "\\Snaptest.jpg";
    WriteFile(picture, "jpg");
    EXPECT_EQ(0, host.main.DelSnapTestPic());
    EXPECT_FALSE(FileExists(picture));
    EXPECT_EQ(0, host.main.DelSnapTestPic()); // nothing left to delete
    ASSERT_TRUE(CreateDirectoryA(picture.c_str(), nullptr));
    EXPECT_EQ(-1, host.main.DelSnapTestPic()); // a folder of that name is not deleted
    // Left in place, the folder would keep a later WriteFile from opening the picture's path.
    RemoveDirectoryA(picture.c_str());
}

// ---- talk and channels -----------------------------------------------------------------

TEST_F(MainWindowTransfersTest, TalkAndChannelsRunOnceAndStopOnce)
{
    // The empty third argument is the only thing wrong here, and it is reported as an argument
    // error, not a state error.
    EXPECT_EQ(-1, host.main.StartVoiceTalk("a", "b", "", "d", 1, 2, 3, 4, 5));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    ASSERT_EQ(0, host.main.StartVoiceTalk("a", "b", kUrl, "d", 1, -1, -1, -1, -1));
    EXPECT_EQ(1u, stub.Lines("StartVoiceTalk").size());
    // The values of -1 must arrive at the library unchanged instead of being replaced by defaults.
    EXPECT_EQ("StartVoiceTalk(a,b," + std::string(kUrl) + ",d,1,-1,-1,-1,-1)", stub.Lines("StartVoiceTalk")[0]);
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.StartVoiceTalk("a", "b", kUrl, "d", 1, 2, 3, 4, 5));
    // The state error tells a caller that talk is already running, as opposed to bad arguments.
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(0, host.main.StopVoiceTalk());
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.StopVoiceTalk());
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());

    ASSERT_EQ(0, host.main.StartAlarmChan(kUrl, "v", "alarm"));
    EXPECT_EQ(-1, host.main.StartAlarmChan(kUrl, "v", "alarm"));
    // Containing "manualCap" is enough to select the second slot, so this start succeeds while the
    // alarm channel is open. The library then gets null in place of the text, as the journal below
    // shows.
    ASSERT_EQ(0, host.main.StartAlarmChan(kUrl, "v", "xx manualCap"));
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.StartAlarmChan(kUrl, "v", "manualCap"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    // Four starts were made and two are journaled; the repeats ended in the window.
    EXPECT_EQ((std::vector<std::string>{"StartAlarmChan(" + std::string(kUrl) + ",v,alarm)",
                                        "StartAlarmChan(" + std::string(kUrl) + ",v,null)"}),
              stub.Lines("StartAlarmChan"));
    EXPECT_EQ(-1, host.main.StartAlarmChan(kUrl, "v", ""));
    // Closing the alarm channel leaves the manual one open, since StopManualCap still succeeds
    // afterwards.
    EXPECT_EQ(0, host.main.StopAlarmChan());
    EXPECT_EQ(-1, host.main.StopAlarmChan());
    EXPECT_EQ(0, host.main.StopManualCap());
    EXPECT_EQ(-1, host.main.StopManualCap());
}

// ---- texts and keys ---------------------------------------------------------------------

TEST_F(MainWindowTransfersTest, CipherCallsGetTheStoredTextModeAndKeyExactly)
{
    // Before any stored text the mode is 0.
    EXPECT_EQ("plain", host.main.GetDecryptString(3, "enc:plain"));
    EXPECT_EQ(std::vector<std::string>{"Decrypt(3,enc:plain,,ptr,0,0)"}, stub.Lines("Decrypt"));
    // With nothing stored the answer is empty and the library is not called at all.
    EXPECT_EQ("", host.main.GetEncryptString(3));
    EXPECT_TRUE(stub.Lines("Encrypt").empty());

    stub.Reset();
    // The second argument is the mode; it appears as the final 1 in both journal lines below,
    // where it was 0 before.
    EXPECT_EQ(0, host.main.SetOriginalString("door secret", 1));
    EXPECT_EQ("enc:door secret", host.main.GetEncryptString(2));
    EXPECT_EQ("door secret", host.main.GetDecryptString(2, "enc:door secret"));
    EXPECT_EQ(0, host.main.SetSecretKey(4, "key-123"));
    // The unfiltered journal also fixes the order of the calls and shows that storing the text
    // makes none.
    EXPECT_EQ((std::vector<std::string>{"Encrypt(2,door secret,,ptr,0,1)", "Decrypt(2,enc:door secret,,ptr,0,1)",
                                        "SetSecretKey(4,key-123)"}),
              stub.Lines());

    // A cipher text that does not fit 1024 bytes with its end is refused, not cut.
    const std::string fits(1019, 'f'), over(1020, 'o');
    EXPECT_EQ(0, host.main.SetOriginalString(fits.c_str(), 0));
    EXPECT_EQ("enc:" + fits, host.main.GetEncryptString(0));
    EXPECT_EQ(0, host.main.SetOriginalString(over.c_str(), 0));
    EXPECT_EQ("", host.main.GetEncryptString(0));
    // Decryption has the same limit on its result: without the prefix 1030 characters remain,
    // which do not fit with their end.
    EXPECT_EQ("", host.main.GetDecryptString(0, ("enc:" + std::string(1030, 'd')).c_str()));
    // The text used next is short, so the empty answer can only come from the library's failure.
    stub.SetResult("Encrypt", -1);
    EXPECT_EQ(0, host.main.SetOriginalString("x", 0));
    EXPECT_EQ("", host.main.GetEncryptString(0));
}

} // namespace

namespace {

// ---- traffic reports pushed by the library ----------------------------------------------

struct Picture {
    // Kept apart from the size of bytes so that a record can claim more than it carries.
    uint32_t length; // as the record says
    // Kind 0 is reported as a plate file; 1 and 2 are reported as the scene picture.
    uint8_t kind;
    // Names the stored file, and its first eight digits name the folder: 20261219101500123 goes to
    // 20261219.
    std::string time;
    std::string bytes; // what follows the record
};

// A vehicle-picture record as a device sends it: header, entries, pictures.
std::vector<uint8_t> VehicleRecord(uint8_t violation, uint8_t colour, int32_t count,
                                   const std::vector<Picture>& pictures)
{
    // Six entries of 92 bytes from offset 308 end at 860, the size of the fixed part. It is
    // zeroed, so unused entries have no length and an empty time.
    std::vector<uint8_t> record(TRAFFIC_RECORD_BYTES, 0);
    // Copies bytes instead of writing through a cast pointer, so an offset needs no alignment.
    auto put = [&](size_t offset, const void* value, size_t size) { std::memcpy(&record[offset], value, size); };
    const int32_t index = 77;
    const uint16_t speed = 63;
    record[12] = 2;
    record[33] = colour;
    // Six bytes take the terminating zero along with the five characters.
    put(88, "AB123", 6);
    put(120, &index, 4);
    put(128, &speed, 2);
    record[132] = violation;
    // Taken from the argument, not from the pictures given, so a test can claim -1 or 99 entries.
    put(304, &count, 4);
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The first entry is at 308, the second at 400. No more than six fit before the picture
        // data.
        const size_t entry = 308 + i * 92;
        put(entry, &pictures[i].length, 4);
        record[entry + 4] = pictures[i].kind;
        // The field holds 64 bytes. A shorter time is ended by the zeros already there; one of 64
        // characters fills it and has no end, which the malformed cases rely on.
        put(entry + 12, pictures[i].time.data(), std::min<size_t>(pictures[i].time.size(), 64));
    }
    // The bytes follow in entry order without gaps, so a reader finds the second picture only by
    // adding the first one's length: "scene" is at 860 and "plate" at 865.
    for (const Picture& p : pictures)
        record.insert(record.end(), p.bytes.begin(), p.bytes.end());
    return record;
}

// Needed because the stored folders and plate files have Chinese names, which the ANSI file calls
// may not be able to express.
std::wstring Wide(const std::string& utf8)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this size with one for the end is
    // enough.
    std::wstring wide(utf8.size() + 1, L'\0');
    // With a length of -1 the returned count includes the terminating zero, which the subtraction
    // drops.
    wide.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], int(wide.size()))) - 1);
    return wide;
}

// The file's bytes; "missing" when it cannot be opened.
std::string ReadUtf8Named(const std::string& utf8)
{
    // Despite its plain look the function also removes the file, so a second read of one path
    // gives "missing" and no picture is left for a later test to find.
    HANDLE file = CreateFileW(Wide(utf8).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "missing";
    // Room for 64 KiB, far more than the few bytes these pictures have; the string is then cut to
    // what was read, so an empty file gives "" and not "missing".
    std::string bytes(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], DWORD(bytes.size()), &read, nullptr);
    // The file was opened without sharing for deletion, so DeleteFileW would fail while this
    // handle is open.
    CloseHandle(file);
    bytes.resize(read);
    DeleteFileW(Wide(utf8).c_str());
    return bytes;
}

struct Report {
    int32_t type;
    std::string text;
    // Filled for window events only and 0 for the reports that carry a text.
    int32_t code, value;
};

// Copies what it needs out of the message into the vector passed as user data, so the tests can
// compare it after the callback has returned.
void KeepReport(WND_MSG_INFO* info, void* user)
{
    auto* reports = static_cast<std::vector<Report>*>(user);
    // For this type pData carries a number and must not be read as text.
    if (info->iMsgType == MSG_WND_EVENT)
        reports->push_back({info->iMsgType, "", int32_t(info->pData), info->lParam1});
    else
        reports->push_back({info->iMsgType, info->Text() ? info->Text() : "", 0, 0});
}

class TrafficReportTest : public MainWindowTransfersTest {
protected:
    // Builds the whole path of a report: the library's callback, the control registered with the
    // manager, the window's callback and an open alarm channel. Reports are pushed on that
    // channel's handle, so it has to be open before Push is used.
    void SetUp() override
    {
        MainWindowTransfersTest::SetUp();
        ASSERT_EQ(0, GetPluginManager()->GetTravenetDso().SetDVRMessageCallBack(PluginStreamSnapMsgCb));
        ASSERT_TRUE(GetPluginManager()->AddControl(&control));
        host.main.SetWindowMsgCallback(KeepReport, &reports);
        ASSERT_EQ(0, host.main.StartAlarmChan(kUrl, "v", "alarm"));
        scenes = GetPluginManager()->GetLocalConfigObject().GetSnapScenePicPath();
    }
    // The channel is closed and the control taken out of the manager before the base class
    // dismantles the window the control refers to.
    void TearDown() override
    {
        host.main.StopAlarmChan();
        GetPluginManager()->RemoveControl(&control);
        MainWindowTransfersTest::TearDown();
    }
    // Without a channel the record goes to the alarm channel opened in SetUp.
    void Push(int32_t type, const std::vector<uint8_t>& record, int32_t channel = -1)
    {
        stub.FireAlarm(type, channel < 0 ? host.main.GetAlarmChanHandle() : channel, record.data(),
                       int32_t(record.size()));
        // Hands the fired report on before Push returns, so a test can look at the reports
        // straight away.
        stub.Deliver();
    }

    // Refers to the window of the inherited host. Being a member of the derived class, it is built
    // after that host and destroyed before it.
    HostedControl control{host.main};
    std::vector<Report> reports;
    std::string scenes;
};

// One record yields one document for each picture. All repeat the vehicle's fields, and only the
// time and the file element differ.
TEST_F(TrafficReportTest, VehiclePicturesAreStoredByViolationAndDate)
{
    // Violation 4 reads as redLight and selects its folder, and colour 1 reads as yellow. Both
    // lengths match their five bytes.
    Push(TN_ALARM_TRAFFIC,
         VehicleRecord(4, 1, 2, {{5, 1, "20261219101500123", "scene"}, {5, 0, "20261219101500124", "plate"}}));
    ASSERT_EQ(2u, reports.size());
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><PictureInformation><picTime>";
    const std::string fields = "<plateColor>yellow</plateColor><picLicense>AB123</picLicense>"
                               "<picCarIndex>77</picCarIndex><picSpeed>63km/h</picSpeed><picDriveChan>2</picDriveChan>"
                               "<picErrorType>redLight</picErrorType>";
    EXPECT_EQ(head + "20261219101500123</picTime>" + fields +
                  "<picFile>20261219101500123.jpg</picFile>"
                  "</PictureInformation>",
              reports[0].text);
    // A plate picture uses plateFile instead of picFile, and a prefix on its name keeps it apart
    // from a scene of the same time.
    EXPECT_EQ(head + "20261219101500124</picTime>" + fields +
                  "<plateFile>车牌20261219101500124.jpg</plateFile></PictureInformation>",
              reports[1].text);
    const int32_t channel = host.main.GetAlarmChanHandle();
    // The size is the fixed 860 bytes with two pictures of five bytes.
    EXPECT_EQ(std::vector<std::string>{"FireAlarm(170," + std::to_string(channel) + ",870)"}, stub.Lines("FireAlarm"));
    const std::string folder = scenes + "\\闯红灯\\20261219\\";
    // Reading back "scene" and then "plate" proves that the data was split at the right place.
    EXPECT_EQ("scene", ReadUtf8Named(folder + "20261219101500123.jpg"));
    EXPECT_EQ("plate", ReadUtf8Named(folder + "车牌20261219101500124.jpg"));

    // An empty picture of kind 2 is still a file; unknown codes read as "unknown".
    reports.clear();
    // Violation 20 and colour 7 have no name of their own. The record still gives a document and a
    // file, in the folder for unknown violations.
    Push(TN_ALARM_TRAFFIC, VehicleRecord(20, 7, 1, {{0, 2, "20261219101600000", ""}}));
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].text.find("<plateColor>unknown</plateColor>"));
    EXPECT_NE(std::string::npos, reports[0].text.find("<picErrorType>unknown</picErrorType>"));
    EXPECT_NE(std::string::npos, reports[0].text.find("<picFile>20261219101600000.jpg</picFile>"));
    EXPECT_EQ("", ReadUtf8Named(scenes + "\\未知\\20261219\\20261219101600000.jpg"));
}

TEST_F(TrafficReportTest, ManualCapturePicturesAreMarkedAndEndTheChannel)
{
    // Opened beside the alarm channel from SetUp, so the two handles must be told apart when the
    // record arrives.
    ASSERT_EQ(0, host.main.StartAlarmChan(kUrl, "v", "manualCap"));
    const int32_t manual = host.main.GetManualCapHandle();
    Push(TN_ALARM_TRAFFIC, VehicleRecord(0, 0, 1, {{3, 1, "20261219101700000", "jpg"}}), manual);
    ASSERT_EQ(1u, reports.size());
    // A position of 0 means that the document begins with this text, so the mark stands before the
    // time.
    EXPECT_EQ(0u, reports[0].text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?><PictureInformation>"
                                       "<IsManualCap>true</IsManualCap><picTime>"));
    EXPECT_EQ("jpg", ReadUtf8Named(scenes + "\\正常\\20261219\\20261219101700000.jpg"));
    // The test does not stop the channel; the arriving picture did. The single stop line below,
    // with the manual handle, shows that the alarm channel was left open.
    EXPECT_EQ(-1, host.main.GetManualCapHandle());
    EXPECT_EQ(std::vector<std::string>{"StopAlarmChan(" + std::to_string(manual) + ")"}, stub.Lines("StopAlarmChan"));
}

// Damage is handled at two levels. A short record, a negative count or an unusable time gives no
// document at all, while a wrong picture length still gives a document but without a file.
TEST_F(TrafficReportTest, MalformedReportsStoreNothing)
{
    // A well-formed record of 864 bytes; its first 859 are one short of the fixed part.
    const std::vector<uint8_t> whole = VehicleRecord(1, 0, 1, {{4, 1, "20261219101800000", "good"}});
    struct Case {
        const char* name;
        int32_t type;
        std::vector<uint8_t> record;
        // A count of 99 is held to the six entries that fit. The length 0x7FFFFFFF would overflow
        // a 32-bit sum with the offset 860, and a length of 5 asks for one byte more than the four
        // that follow. The statistics and light records are each one byte below their sizes of 368
        // and 8.
        size_t documents;
    } cases[] = {
        {"short", TN_ALARM_TRAFFIC, std::vector<uint8_t>(whole.begin(), whole.begin() + 859), 0},
        {"negative count", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, -1, {{4, 1, "20261219101800001", "good"}}), 0},
        // Six documents of empty entries, none with a file.
        {"count over six", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 99, {}), 6},
        {"huge length", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 1, {{0x7FFFFFFF, 1, "20261219101800002", "tiny"}}), 1},
        {"length past the data", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 1, {{5, 1, "20261219101800003", "four"}}), 1},
        {"time naming a path", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 1, {{4, 1, "..\\..\\x", "evil"}}), 0},
        {"time naming a drive", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 1, {{4, 1, "C:x", "evil"}}), 0},
        {"time without its end", TN_ALARM_TRAFFIC, VehicleRecord(1, 0, 1, {{4, 1, std::string(64, '7'), "evil"}}), 0},
        {"short statistics", 171, std::vector<uint8_t>(367, 1), 0},
        {"short lights", 990, std::vector<uint8_t>(7, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        Push(c.type, c.record);
        EXPECT_EQ(c.documents, reports.size());
        // This ending is shared by picFile and plateFile, so neither kind of file may be named.
        for (const Report& r : reports)
            EXPECT_EQ(std::string::npos, r.text.find("File>"));
    }
    // Violation 1 has this folder. "missing" shows that no file was left behind, not even an empty
    // or shortened one.
    EXPECT_EQ("missing", ReadUtf8Named(scenes + "\\低速\\20261219\\20261219101800002.jpg"));
    EXPECT_EQ("missing", ReadUtf8Named(scenes + "\\低速\\20261219\\20261219101800003.jpg"));
}

TEST_F(TrafficReportTest, LightsAndStatisticsBecomeTheirDocuments)
{
    // Eight different values, so an exchanged or skipped light shows in the text.
    std::vector<uint8_t> lights = {1, 0, 2, 3, 4, 5, 6, 7};
    // Both types get the same bytes: 991 uses the first three as left, straight and right, and 990
    // lists all eight by number.
    Push(991, lights);
    Push(990, lights);
    std::vector<uint8_t> statistics(368, 0);
    // Six 16-bit numbers from year to second, written together as 20261219101530 with 000 added
    // for the milliseconds.
    const uint16_t start[6] = {2026, 12, 19, 10, 15, 30};
    std::memcpy(&statistics[108], start, sizeof start);
    // The road count at offset 100 is still 0. Only three reports are expected in the end, so this
    // push must add none.
    Push(171, statistics); // no roads: nothing
    statistics[100] = 3;
    for (int i = 0; i < 3; ++i) {
        // Road entries are 36 bytes long from offset 128, so the three begin at 128, 164 and 200.
        const size_t road = 128 + size_t(i) * 36;
        statistics[road] = uint8_t(10 + i);
        const uint16_t values[4] = {uint16_t(100 + i), uint16_t(20 + i), uint16_t(50 + i), uint16_t(7 + i)};
        // The car flux stands alone at offset 4. The other three values lie side by side from
        // offset 14, which is why the next copy takes six bytes.
        std::memcpy(&statistics[road + 4], &values[0], 2);
        std::memcpy(&statistics[road + 14], &values[1], 6);
    }
    Push(171, statistics);
    ASSERT_EQ(3u, reports.size());
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    EXPECT_EQ(MSG_LIGHTS_INFO, reports[0].type);
    EXPECT_EQ(xml + "<TrafficLight><lightType>991</lightType><leftLight>1</leftLight><straightLight>0</straightLight>"
                    "<rightLight>2</rightLight></TrafficLight>",
              reports[0].text);
    EXPECT_EQ(xml + "<TrafficLight><lightType>990</lightType><lightType0>1</lightType0><lightType1>0</lightType1>"
                    "<lightType2>2</lightType2><lightType3>3</lightType3><lightType4>4</lightType4>"
                    "<lightType5>5</lightType5><lightType6>6</lightType6><lightType7>7</lightType7></TrafficLight>",
              reports[1].text);
    EXPECT_EQ(MSG_TRAFFIC_COLLECT, reports[2].type);
    std::string roads;
    // Repeats the arithmetic that filled the record, so road 1 is expected with id 11, flux 101,
    // occupancy 21, speed 51 and distance 8.
    for (int i = 0; i < 3; ++i)
        roads += "<Road><roadId>" + std::to_string(10 + i) + "</roadId><CarFlux>" + std::to_string(100 + i) +
                 "</CarFlux><AverOccpancy>" + std::to_string(20 + i) + "</AverOccpancy><AverSpeed>" +
                 std::to_string(50 + i) + "</AverSpeed><AverCarDis>" + std::to_string(7 + i) + "</AverCarDis></Road>";
    EXPECT_EQ(xml + "<TrafficCollect><startTime>20261219101530000</startTime><RoadList>" + roads +
                  "</RoadList></TrafficCollect>",
              reports[2].text);
}

} // namespace
