// The plugin manager under Wine: the control list, and the streaming
// library's callbacks, fired by the stand-in from its own thread, reaching the
// right control's main window as WM_USER+201.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "PluginManager.h"
#include "RoutedMessages.h"
#include "PluginWindow.h"
#include "LastError.h"
#include "TravenetStub.h"
#include "XmlNode.h"
#include "test_paths.h"

namespace {

// Lies outside every handle the tests fire and is not the -1 that means no pane, so an unset
// handle in a FakeControl matches nothing. The window procedure also stores it as the sub-kind of
// messages that carry no fish-eye record.
const int32_t kNone = -100;

// One routed message as the main window saw it.
struct Routed {
    WPARAM code;
    LPARAM param;
    // Stays kNone for codes outside the fish-eye range and for a null parameter.
    int32_t fishSubKind;         // word 1 of a fish-eye record, read while handling
    std::vector<uint8_t> copy;   // an alarm copy's bytes
    // An unlinked picture, whose address is null, is kept as 0. Offsets let a test compare with
    // fixed numbers although the copy's address changes from run to run.
    std::vector<uint32_t> links; // a traffic copy's picture addresses, as offsets into the copy
};

// Declared early because FakeControl's constructor registers it, while its body needs the complete
// FakeControl.
LRESULT CALLBACK MainWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

// A control with a main window that records what is routed to it.
class FakeControl : public IPluginControl {
public:
    // Filled by the window procedure, which runs on the thread that created the window. That is
    // the test's own thread, so no lock is needed.
    std::vector<Routed> routed;
    int32_t talk = kNone, listener = kNone, alarm = kNone, manual = kNone;
    std::vector<std::pair<int32_t, int>> plays; // play handle, pane
    // The message has room only for a code and a pointer, so the test must say here how many bytes
    // to read. At 0 no bytes are kept and no picture links are read.
    size_t copyLength = 0;                      // bytes of an alarm copy to keep

    FakeControl()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = MainWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "FakeMainWindow";
        // Each test creates several controls, so later registrations fail because the class exists
        // already. The result is ignored, since the first registration serves them all.
        RegisterClassA(&wc);
        // A message-only window is never shown but still takes posted and sent messages. It
        // belongs to the creating thread, which must therefore pump messages for anything to
        // arrive.
        m_wnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        // Messages that arrive during CreateWindowExA come before this pointer is set. The window
        // procedure then finds a null control and hands them to the default handler.
        SetWindowLongPtrA(m_wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~FakeControl() override { DestroyWindow(m_wnd); }

    HWND GetMainWindowHwnd() const override { return m_wnd; }
    int32_t GetVoiceTalkHandle() const override { return talk; }
    // Returns the pane of the first entry with this handle, or -1 if the control doesn't play it.
    int GetWndIndexByPlayID(int32_t play) const override
    {
        for (const auto& p : plays)
            if (p.first == play)
                return p.second;
        return -1;
    }
    int32_t GetFishListenerHandle() const override { return listener; }
    int32_t GetAlarmChanHandle() const override { return alarm; }
    int32_t GetManualCapHandle() const override { return manual; }

private:
    HWND m_wnd;
};

LRESULT CALLBACK MainWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* control = reinterpret_cast<FakeControl*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    if (message != WM_PLUGIN_TRAVENET_EVENT || !control)
        return DefWindowProcA(wnd, message, wParam, lParam);
    Routed r{wParam, lParam, kNone, {}, {}};
    // The sub-kind is taken out during the call, so nothing here depends on how long the record
    // lives after the handler returns.
    if (wParam >= PLUGIN_MSG_FISH_PTZ && wParam <= PLUGIN_MSG_FISH_STATE_1 && lParam)
        r.fishSubKind = reinterpret_cast<const TN_FISH_DATA*>(lParam)->words[1];
    if (wParam < PLUGIN_MSG_FISH_PTZ && lParam) {
        const uint8_t* copy = reinterpret_cast<const uint8_t*>(lParam);
        r.copy.assign(copy, copy + control->copyLength);
        // The picture entries lie at fixed offsets inside the record, so they are read only when
        // the test promises at least a whole record.
        if (control->copyLength >= size_t(TRAFFIC_RECORD_BYTES)) {
            for (int i = 0; i < TRAFFIC_PICTURES; ++i) {
                uint32_t address;
                // Offsets are counted in 4-byte words and multiplied by 4 to give bytes. The
                // address field is itself 4 bytes wide, and memcpy reads it without relying on
                // alignment.
                std::memcpy(&address,
                            copy + (TRAFFIC_HEADER_WORDS + i * TRAFFIC_ENTRY_WORDS + TRAFFIC_ENTRY_POINTER_WORD) * 4,
                            4);
                r.links.push_back(address ? address - uint32_t(reinterpret_cast<uintptr_t>(copy)) : 0);
            }
        }
        // The receiver gives the copy back, and must do so after the bytes and links have been
        // taken from it. From here on r.param is only a number and must not be followed.
        ReleaseRoutedCopy(lParam);
    }
    control->routed.push_back(r);
    return 0;
}

class PluginManagerTest : public ::testing::Test {
protected:
    // The library has to be loaded before its three callbacks can be set. Both controls are added
    // to the list, so each test also shows that the other control is left alone.
    void SetUp() override
    {
        CTravenetDso& dso = manager->GetTravenetDso();
        ASSERT_EQ(0, dso.InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        ASSERT_EQ(0, dso.SetMessageHandler(PluginStreamMsgCallBack, nullptr));
        ASSERT_EQ(0, dso.SetFishMsgCallBack(PluginFishMsgCallBack));
        ASSERT_EQ(0, dso.SetDVRMessageCallBack(PluginStreamSnapMsgCb));
        ASSERT_TRUE(manager->AddControl(&first));
        ASSERT_TRUE(manager->AddControl(&second));
    }
    void TearDown() override
    {
        // The manager was given the addresses of fixture members, so they are taken out before the
        // fixture is destroyed. ControlList has already removed the first one; a second removal
        // just returns false.
        manager->RemoveControl(&first);
        manager->RemoveControl(&second);
        manager->GetTravenetDso().FiniLib();
    }
    // Lets the library's thread deliver while this thread handles what it sends.
    void Deliver()
    {
        // Peeking also runs handlers for messages sent from another thread, so a sender waiting in
        // SendMessage can go on. The limit of 500 rounds keeps a stuck library from hanging the
        // run; the expectations would then fail instead.
        for (int i = 0; i < 500; ++i) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            if (stub.WaitIdle(0, 10) == 0)
                break;
        }
        // Catches messages posted between the last peek and the moment the library was reported
        // idle.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    CPluginManager* manager = GetPluginManager();
    TravenetStubControl stub;
    FakeControl first, second;
};

TEST_F(PluginManagerTest, ControlList)
{
    FakeControl stranger;
    EXPECT_FALSE(manager->AddControl(nullptr));
    EXPECT_FALSE(manager->RemoveControl(nullptr));
    EXPECT_FALSE(manager->RemoveControl(&stranger));
    EXPECT_TRUE(manager->RemoveControl(&first));
    EXPECT_FALSE(manager->RemoveControl(&first));
    // A removed control is never reached again.
    first.plays = {{10, 3}};
    stub.FireMessage(10, 7);
    Deliver();
    EXPECT_TRUE(first.routed.empty());
}

TEST_F(PluginManagerTest, StreamMessagesReachThePaneOfTheirPlay)
{
    // Handle 10 is never fired here. It gives the first control a pane, so a message sent to the
    // wrong control or pane would show up.
    first.plays = {{10, 3}};
    first.talk = 30;
    second.plays = {{20, 5}, {21, 63}};
    stub.FireMessage(21, 7);
    stub.FireMessage(30, TN_MSG_VOICE_TALK);
    stub.FireMessage(99, 7); // nobody plays it
    Deliver();
    // A count of one also shows that the message for handle 99 reached nobody. ASSERT is used
    // because the next lines index the vector.
    ASSERT_EQ(1u, second.routed.size());
    EXPECT_EQ(7u, second.routed[0].code);
    EXPECT_EQ(63, second.routed[0].param);
    ASSERT_EQ(1u, first.routed.size());
    EXPECT_EQ(WPARAM(TN_MSG_VOICE_TALK), first.routed[0].code);
    // Voice talk is matched by the talk handle and has no pane, so the parameter is -1.
    EXPECT_EQ(-1, first.routed[0].param);
}

TEST_F(PluginManagerTest, FishEyeMessagesAreSentByTheirSubKind)
{
    second.listener = 40;
    stub.FireFish(2, 40, 2, 80); // PTZ data
    stub.FireFish(2, 40, 1, 80);
    stub.FireFish(2, 40, 3, 80);
    stub.FireFish(2, 40, 2, 79); // wrong length: a zeroed record, nothing sent
    stub.FireFish(1, 40, 2, 80); // only kind 2 carries data
    stub.FireFish(2, 41, 2, 80); // nobody listens
    Deliver();
    // Six are fired and three arrive, in firing order: sub-kinds 2, 1 and 3 become the PTZ,
    // STATE_1 and STATE_3 codes.
    ASSERT_EQ(3u, second.routed.size());
    EXPECT_EQ(WPARAM(PLUGIN_MSG_FISH_PTZ), second.routed[0].code);
    EXPECT_EQ(2, second.routed[0].fishSubKind);
    EXPECT_EQ(WPARAM(PLUGIN_MSG_FISH_STATE_1), second.routed[1].code);
    EXPECT_EQ(WPARAM(PLUGIN_MSG_FISH_STATE_3), second.routed[2].code);
    EXPECT_TRUE(first.routed.empty());
}

TEST_F(PluginManagerTest, AlarmAndManualCaptureMessages)
{
    first.alarm = 50;
    second.manual = 60;
    const char data[] = "alarm-data";
    // The text has 10 characters and sizeof counts the closing zero, so 11 bytes are sent and
    // compared.
    first.copyLength = second.copyLength = sizeof data;
    stub.FireAlarm(5, 50, data, sizeof data); // alarm channel: type unchanged
    stub.FireAlarm(4, 60, data, sizeof data); // manual capture: 1001
    stub.FireAlarm(5, 60, data, sizeof data); // dropped on the manual channel
    stub.FireAlarm(7, 50, data, sizeof data); // not a handled type
    // Traffic reports are read by their offsets: shorter than their record, dropped.
    stub.FireAlarm(990, 50, nullptr, 0);
    stub.FireAlarm(991, 50, data, 7);
    stub.FireAlarm(171, 50, data, sizeof data);
    stub.FireAlarm(990, 50, data, sizeof data);
    Deliver();
    // Only type 5 and the last 990 get through to the alarm channel. The 11 bytes are enough for
    // type 990 but not for type 171.
    ASSERT_EQ(2u, first.routed.size());
    EXPECT_EQ(5u, first.routed[0].code);
    EXPECT_EQ(std::vector<uint8_t>(data, data + sizeof data), first.routed[0].copy);
    EXPECT_EQ(990u, first.routed[1].code);
    ASSERT_EQ(1u, second.routed.size());
    EXPECT_EQ(WPARAM(PLUGIN_MSG_MANUAL_CAPTURE), second.routed[0].code);
}

// Builds a zeroed record with each length in the first word of its entry, followed by 0xAB picture
// bytes. pictureBytes is separate from the lengths so that a test can claim more data than it
// supplies. Entries without a length stay 0.
std::vector<uint8_t> TrafficRecord(const std::vector<uint32_t>& lengths, size_t pictureBytes)
{
    std::vector<uint8_t> record(TRAFFIC_RECORD_BYTES + pictureBytes, 0xAB);
    std::memset(record.data(), 0, TRAFFIC_RECORD_BYTES);
    for (size_t i = 0; i < lengths.size(); ++i)
        std::memcpy(record.data() + (TRAFFIC_HEADER_WORDS + i * TRAFFIC_ENTRY_WORDS) * 4, &lengths[i], 4);
    return record;
}

TEST_F(PluginManagerTest, TrafficPicturesPointIntoTheCopy)
{
    first.manual = 70;
    second.alarm = 71;
    // Pictures follow the 860-byte record back to back: 10 bytes at 860, 20 at 870, 30 at 890 and
    // 40 at 920, ending exactly at 960. The empty entries get no link.
    const auto record = TrafficRecord({10, 0, 20, 0, 30, 40}, 100);
    first.copyLength = second.copyLength = record.size();
    stub.FireAlarm(TN_ALARM_TRAFFIC, 70, record.data(), int32_t(record.size()));
    // Lengths that run past the data: only the pictures that fit are linked.
    const auto overlong = TrafficRecord({50, 60, 10}, 70);
    stub.FireAlarm(TN_ALARM_TRAFFIC, 71, overlong.data(), int32_t(overlong.size()));
    stub.FireAlarm(TN_ALARM_TRAFFIC, 71, nullptr, 0); // no data: dropped
    // The buffer itself is a full record; only the length passed with it, 100, is too short.
    const auto shortRecord = TrafficRecord({}, 0);
    stub.FireAlarm(TN_ALARM_TRAFFIC, 71, shortRecord.data(), 100); // shorter than the record: dropped
    Deliver();
    ASSERT_EQ(1u, first.routed.size());
    EXPECT_EQ(WPARAM(PLUGIN_MSG_MANUAL_TRAFFIC), first.routed[0].code);
    EXPECT_EQ((std::vector<uint32_t>{860, 0, 870, 0, 890, 920}), first.routed[0].links);
    ASSERT_EQ(1u, second.routed.size());
    EXPECT_EQ(WPARAM(TN_ALARM_TRAFFIC), second.routed[0].code);
    EXPECT_EQ((std::vector<uint32_t>{860, 0, 910}),
              std::vector<uint32_t>(second.routed[0].links.begin(), second.routed[0].links.begin() + 3));
}

TEST(PluginManager, InstallFolderUserAgentAndWpq)
{
    CPluginManager* manager = GetPluginManager();
    char exe[512];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string folder = exe;
    // Cuts at the last backslash, so the expected folder has no trailing separator.
    folder = folder.substr(0, folder.rfind('\\'));
    EXPECT_EQ(folder, manager->GetInstallDir());
    // Asked twice to show that a repeated call gives the same answer.
    EXPECT_EQ(folder, manager->GetInstallDir());

    struct Agent {
        const char* text;
        bool safari, chrome, firefox;
    };
    // Chrome's text also contains Safari, so the second row checks that Chrome wins and the Safari
    // flag stays off.
    const Agent agents[] = {
        {"", false, false, false},
        {"Mozilla/5.0 AppleWebKit Chrome/120 Safari/537", false, true, false},
        {"Mozilla/5.0 AppleWebKit Version/17 Safari/605", true, false, false},
        {"Mozilla/5.0 Gecko/20100101 Firefox/121.0", false, false, true},
        {"mozilla chrome safari firefox", false, false, false}, // case matters
    };
    for (const Agent& a : agents) {
        manager->SetUserAgent(a.text);
        EXPECT_EQ(a.safari, manager->IsSafari()) << a.text;
        EXPECT_EQ(a.chrome, manager->IsChrome()) << a.text;
        EXPECT_EQ(a.firefox, manager->IsFirefox()) << a.text;
    }
    manager->SetUserAgent(nullptr);

    EXPECT_EQ("", manager->GetWpqPointList(nullptr, "x"));
    EXPECT_EQ("", manager->GetWpqPointList("", "x")); // the library refuses it
    const std::string points = manager->GetWpqPointList("a", "bc");
    // Position 0 means that the answer starts with this text; the rest of the list is checked only
    // by its number of points.
    EXPECT_EQ(0u, points.find("<?xml version=\"1.0\" encoding=\"utf-8\"?><WPQPointList><WPQPoint><ImagePoint>"
                              "<x>0.100000</x><y>0.200000</y></ImagePoint><PTZValue><p>0.000000</p>"));
    EXPECT_EQ(4u, size_t(XMLNode::parseString(points.c_str()).getChildNode("WPQPointList").nChildNode("WPQPoint")));
    EXPECT_EQ("1.25", manager->GetWpqVersion());
}

TEST(PluginManager, ImportErrorTextFromTheLibrary)
{
    CPluginManager* manager = GetPluginManager();
    ASSERT_EQ(0, manager->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
    EXPECT_EQ("stand-in import error", manager->GetIpcImportErrorInfo());
    manager->GetTravenetDso().FiniLib();
}

TEST(PluginManager, SpecialInformationKeepsWebVersionAndLayout)
{
// The macro joins string literals at compile time, so every body must be a literal.
#define INFO(body) "<?xml version=\"1.0\"?><Information>" body "</Information>"
    CPluginManager* manager = GetPluginManager();
    // Expects that nothing earlier in the process has stored a web version, so a new test that
    // calls SetSpecialInfo must not run before this one.
    EXPECT_EQ(nullptr, manager->GetWebVersionInfo());
    // Each step keeps what the earlier ones set unless it says otherwise.
    const struct {
        const char* document;
        int32_t type;
        int32_t result, lastError; // lastError -1: not changed
        bool hasWebVersion;
        int32_t webType;
        const char* version;
        const char* build;
        int32_t layout;
        uint8_t layoutSet;
    } steps[] = {
        {nullptr, 0, -1, 5, false, 0, "", "", 0, 0},
        {"<?xml version=\"1.0\"?><Information", 0, -1, 22, false, 0, "", "", 0, 0},
        {"<?xml version=\"1.0\"?><Other><PlayWndType>2</PlayWndType></Other>", 0, -1, -1, false, 0, "", "", 0, 0},
        {INFO("<PlayWndType>2</PlayWndType>"), 1, -1, -1, false, 0, "", "", 0, 0},
        {INFO("<PlayWndType>4</PlayWndType>"), 0, 0, -1, false, 0, "", "", 0, 0},
        {INFO("<WebVersion><Type>ipc</Type><Version>V5.5</Version><Build>b1</Build></WebVersion>"
              "<PlayWndType>2</PlayWndType>"),
         0, 0, -1, true, 2, "V5.5", "b1", 2, 1},
        {INFO("<WebVersion><Type/><Build>b2</Build></WebVersion><PlayWndType>-1</PlayWndType>"), 0, 0, -1, true, 2,
         "V5.5", "b2", 2, 1},
        {INFO("<WebVersion><Type>DVR</Type></WebVersion><PlayWndType>0</PlayWndType>"), 0, 0, -1, true, 0, "V5.5", "b2",
         0, 1},
        {INFO("<WebVersion><Type>dvr</Type></WebVersion>"), 0, 0, -1, true, 1, "V5.5", "b2", 0, 1},
    };
#undef INFO
    for (const auto& s : steps) {
        SCOPED_TRACE(s.document ? s.document : "(null)");
        // Cleared before each step, so that an error left by the step before can't pass for a new
        // one. A row with -1 then expects 0.
        SetPluginLastError(0);
        EXPECT_EQ(s.result, manager->SetSpecialInfo(s.document, s.type));
        EXPECT_EQ(s.lastError == -1 ? 0 : s.lastError, GetPluginLastError());
        const WebVersionInfo* web = manager->GetWebVersionInfo();
        // The pointer stays null until a document with a WebVersion element has been accepted.
        ASSERT_EQ(s.hasWebVersion, web != nullptr);
        if (web) {
            EXPECT_EQ(s.webType, web->type);
            EXPECT_EQ(s.version, web->version);
            EXPECT_EQ(s.build, web->build);
        }
        EXPECT_EQ(s.layout, manager->GetPlayWndType());
        EXPECT_EQ(s.layoutSet, manager->IsPlayWndTypeSet());
    }
    // Empty even though the steps above have stored information.
    EXPECT_EQ("", manager->GetSpecialInfo(1));
}

} // namespace
