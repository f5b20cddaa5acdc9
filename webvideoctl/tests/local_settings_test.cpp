// The local settings document: defaults, accepted ranges and replacements,
// derived values and the exact document written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LocalSettings.h"
#include "XmlNode.h"

namespace {

// These tests feed small XML documents to a LocalSettings object built on a made-up home folder,
// then read the result through its getters. Each object keeps its state from one document to the
// next, so the order of the calls matters, and the tests build their own objects instead of
// sharing one. ApplyDocument stands for the stored file and ApplyPageDocument for what a page
// sends; they differ in the folders they take and in how they treat an empty key. The last test
// goes the other way and compares the text BuildDocument writes.
const std::string kHome = "C:\\Users\\someone";

// The elements go in unescaped, so callers must pass well-formed XML. An empty string still gives
// a document with a root, and applying that is not a no-op: absent elements such as IVSMode and
// SecretKey are reset by it.
XMLNode Document(const std::string& elements)
{
    return XMLNode::parseString(
        ("<?xml version=\"1.0\" encoding=\"utf-8\"?><LocalConfigInfo>" + elements + "</LocalConfigInfo>").c_str());
}

TEST(LocalSettings, Defaults)
{
    const LocalSettings s(kHome);
    EXPECT_EQ(0, s.GetProtocolType());
    EXPECT_EQ(2, s.GetBuffNumberType());
    // Follows from buffer type 2; the table below pins the other types: 0 gives 1 frame, 1 gives 3
    // and 3 gives 15.
    EXPECT_EQ(6, s.GetBufferFrames());
    EXPECT_EQ(1, s.GetPackageSize());
    // Package size 1 means 512 * 1024 * 1024 bytes; sizes 0 and 2 give half and double that.
    EXPECT_EQ(536870912, s.GetPartSizeBytes());
    EXPECT_EQ(1, s.GetOSDPicInfo());
    EXPECT_EQ(1, s.GetShowWizard());
    EXPECT_EQ(10, s.GetTrajectoryDisplayDuration());
    EXPECT_EQ(kHome + "\\Kyva IPC\\RecordFiles", s.GetRecordPath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\PlaybackFiles", s.GetPlaybackFilePath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\CaptureFiles", s.GetCapturePath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\PlaybackPics", s.GetPlaybackPicPath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\DownloadFiles", s.GetDownloadPath());
    // Folder names are compared letter for letter, so the unusual spellings here are part of what
    // is expected.
    EXPECT_EQ(kHome + "\\Kyva IPC\\SecenPics", s.GetSnapScenePicPath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\ViewPics", s.GetSnapViewPicPath());
    EXPECT_EQ(kHome + "\\Kyva IPC\\InteligentFaceFiles", s.GetFaceSnapPicPath());
    EXPECT_EQ(kHome + "\\Kyva IPC", s.GetMediaBasePath());
    EXPECT_EQ("", s.GetSecretKey());
}

// One row applies two documents in turn to the same object, so the expected value shows whether
// the second was accepted, refused (the first value stays) or replaced by a fixed value.
struct RangeCase {
    const char* first;  // elements applied first ("" for none)
    const char* second; // elements applied next
    // Getters are wrapped to one signature so that a single table can hold them all.
    std::function<int64_t(const LocalSettings&)> get;
    int64_t expected;
};

class RangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, AcceptsRefusesOrReplaces)
{
    const RangeCase& c = GetParam();
    LocalSettings s(kHome);
    // With an empty first part the object still holds its default for the elements tested that
    // way, so those rows start from the default.
    s.ApplyDocument(Document(c.first));
    s.ApplyDocument(Document(c.second));
    EXPECT_EQ(c.expected, c.get(s)) << c.first << " then " << c.second;
}

// The cast gives every lambda the same return type whatever the getter returns.
#define GET(getter) [](const LocalSettings& s) { return int64_t(s.getter()); }

// Out-of-range input is not handled alike for all elements. ProtocolType 7 after 3 keeps 3, yet
// the non-number abc gives 0, and an empty element keeps 3. IVSMode 5 becomes 0, while an absent
// or empty IVSMode becomes -1. OSDPicInfo 2 becomes 0 although its default is 1, whereas
// ShowTemLine 9 becomes 1. In the custom buffer row the second document leaves out BuffNumberType,
// so type 4 stays in force and the refused 0 leaves 40 frames.
INSTANTIATE_TEST_SUITE_P(
    Elements, RangeTable,
    ::testing::Values(
        RangeCase{"<ProtocolType>3</ProtocolType>", "<ProtocolType>7</ProtocolType>", GET(GetProtocolType), 3},
        RangeCase{"<ProtocolType>3</ProtocolType>", "<ProtocolType>abc</ProtocolType>", GET(GetProtocolType), 0},
        RangeCase{"<ProtocolType>3</ProtocolType>", "<ProtocolType></ProtocolType>", GET(GetProtocolType), 3},
        RangeCase{"<StreamType>3</StreamType>", "<StreamType>-1</StreamType>", GET(GetStreamType), 3},
        RangeCase{"", "<PlayWndType>4</PlayWndType>", GET(GetPlayWndType), 4},
        RangeCase{"", "<PlayWndType>5</PlayWndType>", GET(GetPlayWndType), 0},
        RangeCase{"<IVSMode>1</IVSMode>", "<IVSMode>5</IVSMode>", GET(GetIVSMode), 0},
        RangeCase{"<IVSMode>1</IVSMode>", "", GET(GetIVSMode), -1},
        RangeCase{"<IVSMode>1</IVSMode>", "<IVSMode></IVSMode>", GET(GetIVSMode), -1},
        RangeCase{"", "<OSDPicInfo>2</OSDPicInfo>", GET(GetOSDPicInfo), 0},
        RangeCase{"", "<ShowFireBox>2</ShowFireBox>", GET(GetShowFireBox), 1},
        RangeCase{"", "<ShowTemLine>9</ShowTemLine>", GET(GetShowTemLine), 1},
        RangeCase{"", "<CaptureTemp>-3</CaptureTemp>", GET(GetCaptureTemp), 1},
        RangeCase{"", "<ShowWizard>2</ShowWizard>", GET(GetShowWizard), 1},
        RangeCase{"", "<ShowWizard>0</ShowWizard>", GET(GetShowWizard), 0},
        RangeCase{"", "<D3DCapture>2</D3DCapture>", GET(GetD3DCapture), 0},
        RangeCase{"", "<WasteGasDection>1</WasteGasDection>", GET(GetWasteGasDetection), 1},
        RangeCase{"", "<TrajectoryDisplayDuration>0</TrajectoryDisplayDuration>", GET(GetTrajectoryDisplayDuration),
                  10},
        RangeCase{"", "<TrajectoryDisplayDuration>75</TrajectoryDisplayDuration>", GET(GetTrajectoryDisplayDuration),
                  75},
        RangeCase{"<BuffNumberType>4</BuffNumberType><CustomBuffNumber>40</CustomBuffNumber>",
                  "<CustomBuffNumber>0</CustomBuffNumber>", GET(GetBufferFrames), 40},
        RangeCase{"", "<BuffNumberType>0</BuffNumberType>", GET(GetBufferFrames), 1},
        RangeCase{"", "<BuffNumberType>1</BuffNumberType>", GET(GetBufferFrames), 3},
        RangeCase{"", "<BuffNumberType>3</BuffNumberType>", GET(GetBufferFrames), 15},
        RangeCase{"", "<PackgeSize>0</PackgeSize>", GET(GetPartSizeBytes), 268435456},
        RangeCase{"", "<PackgeSize>2</PackgeSize>", GET(GetPartSizeBytes), 1073741824},
        RangeCase{"<PackgeSize>2</PackgeSize>", "<PackgeSize>5</PackgeSize>", GET(GetPackageSize), 2},
        RangeCase{"<PackgeSize>2</PackgeSize>", "<PackgeSize>5</PackgeSize>", GET(GetPartSizeBytes), 1073741824}));

TEST(LocalSettings, FoldersAndTheKey)
{
    LocalSettings s(kHome);
    s.ApplyDocument(Document("<RecordPath>D:\\rec</RecordPath><SecretKey>k1</SecretKey>"));
    EXPECT_EQ("D:\\rec", s.GetRecordPath());
    EXPECT_EQ("k1", s.GetSecretKey());
    // The folder and the key are changed in one document to show that refusing the empty folder
    // does not stop the elements after it.
    s.ApplyDocument(Document("<RecordPath></RecordPath><SecretKey>k2</SecretKey>"));
    EXPECT_EQ("D:\\rec", s.GetRecordPath()); // an empty folder keeps the old one
    EXPECT_EQ("k2", s.GetSecretKey());
    s.ApplyDocument(Document("<CapturePath>E:\\cap</CapturePath>"));
    EXPECT_EQ("", s.GetSecretKey()); // a document without the key empties it
    EXPECT_EQ("E:\\cap", s.GetCapturePath());
}

// A page's folder is taken only if it starts with a drive letter and a separator, either slash
// will do, and has no parent steps, network or device prefix, or second colon. An accepted folder
// is kept exactly as sent, trailing slash included.
TEST(LocalSettings, PageFoldersOnlyAsPlainAbsolutePaths)
{
    const struct {
        const char* folder;
        bool taken;
    } cases[] = {
        {"D:\\rec", true},
        {"e:/media/rec/", true},
        {"rec", false},
        {"..\\..\\Windows", false},
        {"D:\\rec\\..\\..\\Windows", false},
        {"\\\\host\\share\\rec", false},
        {"\\\\?\\D:\\rec", false},
        {"\\\\.\\COM1", false},
        {"D:\\rec:stream", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // A fresh object for each row, so a refused folder must show the default and not the
        // folder of the row before.
        LocalSettings s(kHome);
        const std::string elements =
            std::string("<RecordPath>") + c.folder + "</RecordPath><FaceSnapPicPath>" + c.folder + "</FaceSnapPicPath>";
        // RecordPath and FaceSnapPicPath are the first and the last folder in the written
        // document; both must pass through the same check.
        s.ApplyPageDocument(Document(elements));
        const std::string record = c.taken ? c.folder : kHome + "\\Kyva IPC\\RecordFiles";
        EXPECT_EQ(record, s.GetRecordPath());
        EXPECT_EQ(c.taken ? c.folder : kHome + "\\Kyva IPC\\InteligentFaceFiles", s.GetFaceSnapPicPath());
        // The stored file is the user's own: it keeps what it holds.
        s.ApplyDocument(Document(elements));
        EXPECT_EQ(c.folder, s.GetRecordPath());
    }
}

// Pages read the key back empty, so the empty element they send back keeps it.
TEST(LocalSettings, PageDocumentsKeepTheKeyTheyCannotRead)
{
    LocalSettings s(kHome);
    s.ApplyPageDocument(Document("<SecretKey>k1</SecretKey>"));
    EXPECT_EQ("k1", s.GetSecretKey());
    s.ApplyPageDocument(Document("<SecretKey></SecretKey><StreamType>1</StreamType>"));
    EXPECT_EQ("k1", s.GetSecretKey());
    // The self-closed form must count as present but empty, just like the open and close pair, and
    // not as absent.
    s.ApplyPageDocument(Document("<SecretKey/>"));
    EXPECT_EQ("k1", s.GetSecretKey());
    s.ApplyPageDocument(Document("<SecretKey>k2</SecretKey>"));
    EXPECT_EQ("k2", s.GetSecretKey());
    s.ApplyPageDocument(Document("<StreamType>1</StreamType>"));
    EXPECT_EQ("", s.GetSecretKey()); // a document without the key still empties it
}

// A path is inside when it lies below a configured folder or the media base folder, ignoring
// letter case.
TEST(LocalSettings, FilesBelowTheMediaFolders)
{
    LocalSettings s(kHome);
    // One folder ends in a backslash and the other does not; both must match the files below them.
    s.ApplyDocument(Document("<RecordPath>D:\\rec</RecordPath><FaceSnapPicPath>E:\\faces\\</FaceSnapPicPath>"));
    // The refused rows guard the comparison: D:\record.txt shares the characters of D:\rec but is
    // not below it, and D:\rec\..\secret.txt begins with the folder but steps out of it.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"D:\\rec\\2026-12-19\\door.mp4", true},
        {"e:\\FACES\\a.jpg", true},
        {kHome + "\\Kyva IPC\\CaptureFiles\\2026-12-19\\gate.jpg", true},
        {kHome + "\\Kyva IPC\\Snaptest.jpg", true},
        {kHome + "\\Kyva IPC\\RecordFiles\\old.mp4", true}, // still below the media base folder
        {kHome + "\\Documents\\secret.txt", false},
        {"D:\\rec\\..\\secret.txt", false},
        {"D:\\record.txt", false},
        {"C:\\Windows\\win.ini", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, s.IsInMediaFolder(c.path)) << c.path;
}

TEST(LocalSettings, DocumentWithoutTheRootChangesOnlyWhatAMissingElementChanges)
{
    LocalSettings s(kHome);
    s.ApplyDocument(Document("<ProtocolType>2</ProtocolType><IVSMode>1</IVSMode><SecretKey>k</SecretKey>"));
    // Parsed directly because Document() would add the expected root. The 4 sits under another
    // root and is not read, so the 2 survives, while IVSMode and the key react as if their
    // elements were absent.
    s.ApplyDocument(XMLNode::parseString("<?xml version=\"1.0\"?><Other><ProtocolType>4</ProtocolType></Other>"));
    EXPECT_EQ(2, s.GetProtocolType());
    EXPECT_EQ(-1, s.GetIVSMode());
    EXPECT_EQ("", s.GetSecretKey());
}

TEST(LocalSettings, DocumentInItsOrder)
{
    LocalSettings s("H");
    // IVSMode is given because its absence would write -1, and ShowFireBox so that a value other
    // than 0 shows up among the neighbouring flags.
    s.ApplyDocument(Document("<IVSMode>1</IVSMode><ShowFireBox>1</ShowFireBox>"));
    const std::string base = "H\\Kyva IPC\\";
    // The whole text is compared, so a moved, added or renamed element fails here. The key written
    // is the argument of BuildDocument, not the one held by the settings, which is empty at this
    // point; a&b must come out escaped. CustomBuffNumber is written even though buffer type 2 does
    // not use it.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><LocalConfigInfo><ProtocolType>0</ProtocolType>"
        "<StreamType>0</StreamType><PackgeSize>1</PackgeSize><PlayWndType>0</PlayWndType>"
        "<BuffNumberType>2</BuffNumberType><CustomBuffNumber>20</CustomBuffNumber>"
        "<RecordPath>" +
            base + "RecordFiles</RecordPath><CapturePath>" + base +
            "CaptureFiles</CapturePath>"
            "<PlaybackFilePath>" +
            base + "PlaybackFiles</PlaybackFilePath><PlaybackPicPath>" + base +
            "PlaybackPics</PlaybackPicPath><DownloadPath>" + base +
            "DownloadFiles</DownloadPath>"
            "<SnapScenePicPath>" +
            base + "SecenPics</SnapScenePicPath><SnapViewPicPath>" + base +
            "ViewPics</SnapViewPicPath><FaceSnapPicPath>" + base +
            "InteligentFaceFiles</FaceSnapPicPath>"
            "<IVSMode>1</IVSMode><RealPlayAll>0</RealPlayAll><CaptureFileFormat>0</CaptureFileFormat>"
            "<OSDPosInfo>0</OSDPosInfo><OSDPicInfo>1</OSDPicInfo><HumanTrack>0</HumanTrack>"
            "<VehicleTrack>0</VehicleTrack><ShowWizard>1</ShowWizard><SecretKey>a&amp;b</SecretKey>"
            "<ShowFireBox>1</ShowFireBox><ShowFireDistance>0</ShowFireDistance><ShowFireMaxTemp>0</ShowFireMaxTemp>"
            "<ShowFireMaxTempPos>0</ShowFireMaxTempPos><ShowTemPoint>0</ShowTemPoint><ShowTemLine>0</ShowTemLine>"
            "<ShowTemBox>0</ShowTemBox><CaptureTemp>0</CaptureTemp><D3DCapture>0</D3DCapture>"
            "<TrajectoryDisplayDuration>10</TrajectoryDisplayDuration><ShieldMask>0</ShieldMask>"
            "<WasteGasDection>0</WasteGasDection></LocalConfigInfo>",
        s.BuildDocument("a&b"));
}

} // namespace
