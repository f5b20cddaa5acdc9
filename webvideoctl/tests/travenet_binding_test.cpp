// The streaming-library binding against the stand-in library under Wine:
// loading from a folder, the use count, missing names and the failure
// convention of the wrappers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LastError.h"
#include "TravenetDso.h"
#include "TravenetStub.h"
#include "test_paths.h"

namespace {

// Stored before a call, it shows afterwards whether the wrapper wrote a last error at all; zero
// could not tell "not written" from "no error".
const int32_t kUntouched = 4242; // a last error no call stores

bool LibraryLoaded()
{
    // GetModuleHandle does not raise the module's load count, so asking does not itself keep the
    // library loaded.
    return GetModuleHandleA("Travenet.dll") != nullptr;
}

// Loads one stand-in variant for a test and releases it afterwards.
class BindingTest : public ::testing::Test {
protected:
    // The stub control is connected after InitLib, once the library is in the process. The
    // assertions leave only this helper on failure, not the test that called it.
    void Load(const char* variant)
    {
        ASSERT_EQ(0, dso.InitLib(StandinFolder(variant).c_str()));
        ASSERT_TRUE(stub.Load());
    }
    void TearDown() override
    {
        // The use count belongs to the process, not to this object. The loop gives back whatever a
        // test left over, also one that stopped early, so the next test starts with the library
        // unloaded.
        while (CTravenetDso::UseCount() > 0)
            dso.FiniLib();
        EXPECT_FALSE(LibraryLoaded());
    }

    CTravenetDso dso;
    TravenetStubControl stub;
};

TEST_F(BindingTest, UseCountKeepsTheLibraryForEveryUser)
{
    Load("full");
    EXPECT_EQ(1u, CTravenetDso::UseCount());
    char journal[4096];
    stub.Journal(journal, sizeof journal);
    // The first InitLib hands its folder on to the library, and nothing else has been called by
    // then.
    EXPECT_EQ("InitLib(" + StandinFolder("full") + ")\n", std::string(journal));

    CTravenetDso second; // another user sees the same process-wide binding
    // With the library loaded, InitLib only raises the count and does not look at the folder, so
    // even a senseless one succeeds.
    EXPECT_EQ(0, second.InitLib("ignored while loaded"));
    EXPECT_EQ(2u, CTravenetDso::UseCount());
    EXPECT_EQ(0, second.FiniLib());
    EXPECT_TRUE(LibraryLoaded());
    // A play still starts after the second user has left, which shows that the bound functions
    // survived its FiniLib.
    EXPECT_GE(dso.Play("rtsp://127.0.0.1/live", "auth", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1), 0);

    EXPECT_EQ(0, dso.FiniLib());
    EXPECT_FALSE(LibraryLoaded());
    // There is no use left to give back, so the count cannot fall below zero.
    EXPECT_EQ(-1, dso.FiniLib());
    SetPluginLastError(kUntouched);
    EXPECT_EQ(-1, dso.Stop(0));
    EXPECT_EQ(PLUGIN_ERR_NO_LIBRARY, GetPluginLastError());
}

TEST_F(BindingTest, MissingLibraryLeavesEveryWrapperAnswering600)
{
    // The capture has to start before InitLib, which writes the trace line while it fails.
    StdoutCapture out;
    SetPluginLastError(0);
    EXPECT_EQ(-1, dso.InitLib(WinPath("/nonexistent-folder").c_str()));
    // A position of zero means the output begins with this text, not merely that it contains it.
    EXPECT_EQ(0u, out.Text().find("LoadLibrary error: "));
    EXPECT_EQ(PLUGIN_ERR_NO_LIBRARY, GetPluginLastError());
    EXPECT_EQ(0u, CTravenetDso::UseCount());

    struct Case {
        const char* name;
        std::function<int64_t()> call;
        int64_t answer;
        bool stores600;
    };
    int32_t w = 0, h = 0;
    // Without the library the wrappers answer in one of three ways: -1 for handles and statuses, 0
    // for the volume, time and size, and 600 from GetLastError itself. Resume and ResetPlayWnd
    // also answer -1 but leave the stored error alone, so a caller cannot learn the reason from
    // it.
    const std::vector<Case> cases = {
        {"Play", [&] { return dso.Play("u", "a", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1); }, -1, true},
        {"Stop", [&] { return dso.Stop(1); }, -1, true},
        {"GetPictureSize", [&] { return dso.GetPictureSize(1, &w, &h); }, -1, true},
        {"SubmitHttpRequest", [&] { return dso.SubmitHttpRequest(1, 2, 3, 4, 5); }, -1, true},
        {"StopHttpRequest", [&] { return dso.StopHttpRequest(1); }, -1, true},
        {"Resume", [&] { return dso.Resume(1); }, -1, false},
        {"ResetPlayWnd", [&] { return dso.ResetPlayWnd(1, 2); }, -1, false},
        {"GetVolume", [&] { return dso.GetVolume(1); }, 0, true},
        {"GetPlayedTime", [&] { return dso.GetPlayedTime(1); }, 0, true},
        {"GetRecordFileSize", [&] { return dso.GetRecordFileSize(1); }, 0, true},
        {"GetLastError", [&] { return dso.GetLastError(); }, 600, true},
        {"FEC_PTZ2WindowEx",
         [&] {
             float x = 0, y = 0;
             return dso.FEC_PTZ2WindowEx(1, 0, 1, {0.1f, 0.2f}, {0.5f, 0.5f}, {0.3f, 0.4f}, &x, &y);
         },
         -1, true},
    };
    for (const Case& c : cases) {
        // Reset for each case; otherwise the 600 stored by one wrapper would hide that the next
        // one stores nothing.
        SetPluginLastError(kUntouched);
        EXPECT_EQ(c.answer, c.call()) << c.name;
        EXPECT_EQ(c.stores600 ? PLUGIN_ERR_NO_LIBRARY : kUntouched, GetPluginLastError()) << c.name;
    }
}

TEST_F(BindingTest, MissingNamesAreTracedInResolutionOrderAndAnswer600)
{
    std::string trace;
    {
        // The names are looked up during InitLib, so the capture must already be running when Load
        // is called.
        StdoutCapture out;
        Load("partial");
        trace = out.Text();
    }
    // The partial build lacks TN_Stop, TN_Resume, TN_GetVolume and TN_SR_Rotate:
    // one line each, in the order of resolution.
    std::vector<std::string> lines;
    // Cuts the trace at line feeds; text after the last one would not count as a line.
    for (size_t start = 0, end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(trace.substr(start, end - start));
    const char* missing[] = {"TN_Stop", "TN_Resume", "TN_GetVolume", "TN_SR_Rotate"};
    ASSERT_EQ(4u, lines.size()) << trace;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(0u, lines[i].find("GetProcAddress error: ")) << lines[i];
        const std::string tail = std::string(", ") + missing[i];
        // The last place where the tail occurs must be the very end of the line, so the name has
        // to close it.
        EXPECT_EQ(lines[i].size() - tail.size(), lines[i].rfind(tail)) << lines[i];
    }
    // IsBound takes the names without the TN_ prefix that the library's exports carry.
    EXPECT_FALSE(CTravenetDso::IsBound("SR_Rotate"));
    EXPECT_TRUE(CTravenetDso::IsBound("Play"));

    SetPluginLastError(kUntouched);
    const int32_t play = dso.Play("rtsp://127.0.0.1/a", "", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1);
    EXPECT_GE(play, 0);
    // One missing name does not spoil the others: Play works and leaves the stored error as it
    // was.
    EXPECT_EQ(kUntouched, GetPluginLastError());
    EXPECT_EQ(-1, dso.SR_Rotate(play, nullptr));
    EXPECT_EQ(PLUGIN_ERR_NO_LIBRARY, GetPluginLastError());
    SetPluginLastError(kUntouched);
    EXPECT_EQ(-1, dso.Resume(play));
    // A missing Resume answers -1 without storing 600, just as it does when the whole library is
    // absent.
    EXPECT_EQ(kUntouched, GetPluginLastError());
    EXPECT_EQ(0, dso.GetVolume(play));
    // The untouched value was still in place before GetVolume, so this 600 comes from that call.
    // Its answer of 0 alone looks like a muted volume.
    EXPECT_EQ(PLUGIN_ERR_NO_LIBRARY, GetPluginLastError());
    EXPECT_EQ(0, dso.Pause(play));
}

TEST_F(BindingTest, RefusedInitialisationStoresTheLibraryErrorAndUnloads)
{
    SetPluginLastError(0);
    EXPECT_EQ(-1, dso.InitLib(StandinFolder("initfail").c_str()));
    // The stored code is the library's own reason, not the 600 that stands for a library that is
    // not there.
    EXPECT_EQ(TNSTUB_ERR_INIT_REFUSED, GetPluginLastError());
    EXPECT_EQ(0u, CTravenetDso::UseCount());
    EXPECT_FALSE(LibraryLoaded());
    // After the refusal the binding acts as if it had never been loaded, and now the wrapper does
    // answer with 600.
    EXPECT_EQ(-1, dso.Play("rtsp://127.0.0.1/a", "", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1));
    EXPECT_EQ(PLUGIN_ERR_NO_LIBRARY, GetPluginLastError());
}

TEST_F(BindingTest, HandleAndStatusFailuresStoreTheLibraryLastError)
{
    Load("full");
    struct Case {
        // A name may appear several times, each time with another scripted result, to show where a
        // wrapper draws the line between success and failure.
        const char* name; // the scripted function
        int64_t scripted;
        std::function<int64_t()> call;
        int64_t answer;
        bool storesLibraryError;
    };
    char buffer[1024] = {};
    int32_t state = 1, progress = 0;
    // The rules differ by wrapper. For Play only -1 is a failure, so -2 passes as an answer
    // without an error being stored. For Stop and Resume anything but 0 fails, for StartAsynUpload
    // anything negative. FEC_UpDateParam turns a failing 5 into -1, and SubmitHttpRequest turns -5
    // into -1 without storing an error. The size of 3000000000 does not fit in 32 signed bits, so
    // it shows that the value is never narrowed.
    const std::vector<Case> cases = {
        {"Play", -1, [&] { return dso.Play("u", "a", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1); }, -1,
         true},
        {"Play", -2, [&] { return dso.Play("u", "a", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1); }, -2,
         false},
        {"Play", 7, [&] { return dso.Play("u", "a", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1); }, 7,
         false},
        {"GetNetworkInfo", -1, [&] { return dso.GetNetworkInfo(buffer); }, -1, true},
        {"Stop", 3, [&] { return dso.Stop(1); }, 3, true},
        {"Stop", -1, [&] { return dso.Stop(1); }, -1, true},
        {"Stop", 0, [&] { return dso.Stop(1); }, 0, false},
        {"GetDownloadStatus", 2, [&] { return dso.GetDownloadStatus(1, &state, &progress); }, 2, true},
        {"Resume", 1, [&] { return dso.Resume(1); }, 1, true},
        {"FEC_UpDateParam", 5, [&] { return dso.FEC_UpDateParam(1, 0, nullptr); }, -1, true},
        {"StartAsynUpload", -3, [&] { return dso.StartAsynUpload("u", "a", "b", "p", 0, 0); }, -3, true},
        {"StartAsynUpload", 4, [&] { return dso.StartAsynUpload("u", "a", "b", "p", 0, 0); }, 4, false},
        {"SubmitHttpRequest", -5, [&] { return dso.SubmitHttpRequest(1, 2, 3, 4, 5); }, -1, false},
        {"SendHttpSynRequest", 9, [&] { return dso.SendHttpSynRequest(1, 2, 3, 4, 5, 6); }, 9, false},
        {"StopHttpRequest", -9, [&] { return dso.StopHttpRequest(1); }, -9, false},
        {"GetVolume", 65535, [&] { return dso.GetVolume(1); }, 65535, false},
        {"GetPlayedTime", -1, [&] { return dso.GetPlayedTime(1); }, -1, false},
        {"GetRecordFileSize", 3000000000LL, [&] { return dso.GetRecordFileSize(1); }, 3000000000LL, false},
        {"FEC_PTZ2WindowEx", 6,
         [&] {
             float x = 0, y = 0;
             return dso.FEC_PTZ2WindowEx(1, 0, 1, {0.1f, 0.2f}, {0.5f, 0.5f}, {0.3f, 0.4f}, &x, &y);
         },
         6, true},
    };
    // Raised before each case, so the first one expects 701. As no two cases share a code, an
    // error left over from an earlier case cannot pass for the right one.
    int32_t libraryError = 700;
    for (const Case& c : cases) {
        // Drops the previous case's script, so only the function named in this case answers with a
        // scripted value.
        stub.Reset();
        stub.SetResult(c.name, c.scripted);
        stub.SetLastError(++libraryError);
        SetPluginLastError(kUntouched);
        EXPECT_EQ(c.answer, c.call()) << c.name << " scripted " << c.scripted;
        EXPECT_EQ(c.storesLibraryError ? libraryError : kUntouched, GetPluginLastError())
            << c.name << " scripted " << c.scripted;
    }
}

TEST_F(BindingTest, WrappersPassTheirArgumentsThrough)
{
    Load("full");
    // Empties the journal, which would otherwise begin with the InitLib line.
    stub.Reset();
    SetPluginLastError(kUntouched);
    const int32_t play = dso.Play("rtsp://127.0.0.1:554/ch1", "Basic x", 5, nullptr, "2024-01-02 03:04:05", nullptr, 0,
                                  nullptr, nullptr, 2);
    ASSERT_GE(play, 0);
    float x = 0, y = 0;
    // The points are passed by value here but reach the library as addresses, hence five "ptr"
    // entries in the journal: three points and two outputs.
    EXPECT_EQ(0, dso.FEC_PTZ2WindowEx(3, 0, 1, {0.1f, 0.2f}, {0.5f, 0.5f}, {0.3f, 0.4f}, &x, &y));
    EXPECT_EQ(0, dso.SetVolume(play, 65534));
    EXPECT_EQ(-1, dso.Stop(play + 100)); // a handle the library does not know
    // The failed Stop makes the wrapper ask the library for its last error. That is the single
    // GetLastError line in the journal; the calls that succeed cause none.
    EXPECT_EQ(TNSTUB_ERR_BAD_HANDLE, GetPluginLastError());
    EXPECT_EQ(0, dso.Stop(play));

    char journal[4096];
    stub.Journal(journal, sizeof journal);
    const std::string expected =
        "Play(rtsp://127.0.0.1:554/ch1,Basic x,5,null,2024-01-02 03:04:05,null,0,null,null,2)\n"
        "FEC_PTZ2WindowEx(3,0,1,ptr,ptr,ptr,ptr,ptr)\n"
        "SetVolume(" +
        std::to_string(play) +
        ",65534)\n"
        "Stop(" +
        std::to_string(play + 100) +
        ")\n"
        "GetLastError()\n"
        "Stop(" +
        std::to_string(play) + ")\n";
    // Comparing the whole text also catches extra calls and a wrong order, not just wrong
    // arguments.
    EXPECT_EQ(expected, std::string(journal));
}

} // namespace
