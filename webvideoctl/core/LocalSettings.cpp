/*
 * Holds the rules by which a LocalConfigInfo document changes the settings, and writes the
 * settings out in the same form. Both public entry points end in Apply, which differs by source
 * only for the folders and the secret key. Small helpers read one element each and leave the field
 * alone when it is missing or empty; IVSMode and SecretKey have their own rules for that. Apply
 * and BuildDocumentNode must use the same element names, odd spellings included, or a saved value
 * would not be read back.
 */
#include "LocalSettings.h"

#include <cstdlib>

#include "Utility.h"
#include "XmlNode.h"

namespace {

// Value rules of a numeric element that has a text.
int32_t InRangeElse(int32_t value, int32_t low, int32_t high, int32_t otherwise)
{
    // Both ends belong to the range.
    return (value >= low && value <= high) ? value : otherwise;
}

// Applies `rule` to the element's number when it has a text; true when it had.
template <class Rule> bool ReadNumber(const XMLNode& root, const char* name, Rule rule)
{
    const char* text = root.getChildNode(name).getText();
    if (!text || !*text)
        return false;
    // A text that is not a number counts as 0 and is passed to the rule like a real 0. The result
    // tells only that there was a text, not that its value was accepted.
    rule(int32_t(std::atoi(text)));
    return true;
}

void ReadRange(const XMLNode& root, const char* name, int32_t& field, int32_t low, int32_t high)
{
    // The field is its own fallback, so a number out of range changes nothing: StreamType 7 leaves
    // a stored 2 at 2.
    ReadNumber(root, name, [&](int32_t v) { field = InRangeElse(v, low, high, field); });
}

// 0 or 1 taken; any other number becomes `otherwise`.
void ReadFlag(const XMLNode& root, const char* name, int32_t& field, int32_t otherwise)
{
    ReadNumber(root, name, [&](int32_t v) { field = InRangeElse(v, 0, 1, otherwise); });
}

void ReadFolder(const XMLNode& root, const char* name, std::string& field, bool plainOnly)
{
    const char* text = root.getChildNode(name).getText();
    // A refused folder keeps the previous one, and no error is reported.
    if (text && *text && (!plainOnly || IsPlainAbsolutePath(text)))
        field = text;
}

void AddText(XMLNode& root, const char* name, const std::string& value)
{
    root.addChild(name).setText(value.c_str());
}

} // namespace

// Only puts the default paths together; no folder is created here. A document can replace the
// eight subfolders but not the base itself.
LocalSettings::LocalSettings(const std::string& homeUtf8)
{
    const std::string base = homeUtf8 + "\\Kyva IPC";
    m_strRecordPath = base + "\\RecordFiles";
    m_strPlaybackFilePath = base + "\\PlaybackFiles";
    m_strCapturePath = base + "\\CaptureFiles";
    m_strPlaybackPicPath = base + "\\PlaybackPics";
    m_strDownloadPath = base + "\\DownloadFiles";
    m_strSnapScenePicPath = base + "\\SecenPics";
    m_strSnapViewPicPath = base + "\\ViewPics";
    m_strFaceSnapPicPath = base + "\\InteligentFaceFiles";
    m_strMediaBasePath = base;
}

int32_t LocalSettings::GetBufferFrames() const
{
    // The default case serves type 4, the only other value Apply lets in. The initial type 2 gives
    // 6 frames, and the custom number then has no effect.
    switch (m_iBuffNumberType) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 6;
    case 3: return 15;
    default: return m_iCustomBuffNumber;
    }
}

bool LocalSettings::IsInMediaFolder(const std::string& path) const
{
    // The default folders lie below the base, but a document may have moved any of them elsewhere,
    // so each is tested as well as the base.
    for (const std::string* folder :
         {&m_strRecordPath, &m_strPlaybackFilePath, &m_strCapturePath, &m_strPlaybackPicPath, &m_strDownloadPath,
          &m_strSnapScenePicPath, &m_strSnapViewPicPath, &m_strFaceSnapPicPath, &m_strMediaBasePath})
        if (IsInsideFolder(path, *folder))
            return true;
    return false;
}

void LocalSettings::ApplyDocument(const XMLNode& document)
{
    Apply(document, Source::File);
}

void LocalSettings::ApplyPageDocument(const XMLNode& document)
{
    Apply(document, Source::Page);
}

void LocalSettings::Apply(const XMLNode& document, Source source)
{
    const bool page = source == Source::Page;
    // Without this element everything below counts as missing: IVSMode becomes -1, the key is
    // emptied and the other fields stay.
    const XMLNode root = document.getChildNode("LocalConfigInfo");

    ReadRange(root, "ProtocolType", m_iProtocolType, 0, 4);
    ReadRange(root, "StreamType", m_iStreamType, 0, 3);
    ReadRange(root, "PackgeSize", m_iPackageSize, 0, 2);
    // Worked out from the stored size class, so the two agree even when the element was refused: 0
    // gives 256 MiB, 1 gives 512 MiB and 2 gives 1 GiB.
    m_iPartSizeBytes = m_iPackageSize == 0 ? 268435456 : m_iPackageSize == 2 ? 1073741824 : 536870912;
    ReadRange(root, "PlayWndType", m_iPlayWndType, 0, 4);
    // A missing or empty element is recorded as -1, apart from a real 0 or 1; a number such as 7
    // becomes 0.
    if (!ReadNumber(root, "IVSMode", [&](int32_t v) { m_iIVSMode = InRangeElse(v, 0, 1, 0); }))
        m_iIVSMode = -1;
    // The last argument is the value for a wrong number, not the default: OSDPicInfo starts at 1,
    // yet a 2 sets it to 0.
    ReadFlag(root, "RealPlayAll", m_iRealPlayAll, 0);
    ReadFlag(root, "CaptureFileFormat", m_iCaptureFileFormat, 0);
    ReadFlag(root, "OSDPosInfo", m_iOSDPosInfo, 0);
    ReadFlag(root, "OSDPicInfo", m_iOSDPicInfo, 0);
    ReadFlag(root, "HumanTrack", m_iHumanTrack, 0);
    ReadFlag(root, "VehicleTrack", m_iVehicleTrack, 0);
    ReadFlag(root, "ShowWizard", m_iShowWizard, 1);
    ReadRange(root, "BuffNumberType", m_iBuffNumberType, 0, 4);
    // Zero and negative numbers keep the present count; there is no upper limit.
    ReadNumber(root, "CustomBuffNumber", [&](int32_t v) {
        if (v > 0)
            m_iCustomBuffNumber = v;
    });

    // For a page the last argument demands a plain absolute path; folders from the settings file
    // are taken as they stand.
    ReadFolder(root, "RecordPath", m_strRecordPath, page);
    ReadFolder(root, "CapturePath", m_strCapturePath, page);
    ReadFolder(root, "PlaybackFilePath", m_strPlaybackFilePath, page);
    ReadFolder(root, "PlaybackPicPath", m_strPlaybackPicPath, page);
    ReadFolder(root, "DownloadPath", m_strDownloadPath, page);
    ReadFolder(root, "SnapScenePicPath", m_strSnapScenePicPath, page);
    ReadFolder(root, "SnapViewPicPath", m_strSnapViewPicPath, page);
    ReadFolder(root, "FaceSnapPicPath", m_strFaceSnapPicPath, page);

    // Pages read the key back empty, so an empty element from a page keeps it;
    // a missing element still empties it.
    const XMLNode keyElement = root.getChildNode("SecretKey");
    const char* key = keyElement.getText();
    // From the file this may still be the protected text, which CLocalConfig replaces after the
    // call. An empty element from the file clears the key.
    if (key && *key)
        m_strSecretKey = key;
    else if (!page || keyElement.isEmpty())
        m_strSecretKey.clear();

    // These display flags start at 0, but a number other than 0 or 1 switches them on.
    ReadFlag(root, "ShowFireBox", m_iShowFireBox, 1);
    ReadFlag(root, "ShowFireDistance", m_iShowFireDistance, 1);
    ReadFlag(root, "ShowFireMaxTemp", m_iShowFireMaxTemp, 1);
    ReadFlag(root, "ShowFireMaxTempPos", m_iShowFireMaxTempPos, 1);
    ReadFlag(root, "ShowTemPoint", m_iShowTemPoint, 1);
    ReadFlag(root, "ShowTemLine", m_iShowTemLine, 1);
    ReadFlag(root, "ShowTemBox", m_iShowTemBox, 1);
    ReadFlag(root, "CaptureTemp", m_iCaptureTemp, 1);
    ReadFlag(root, "D3DCapture", m_iD3DCapture, 0);
    // A value below 1 goes back to 10 rather than keeping the present one, unlike
    // CustomBuffNumber.
    ReadNumber(root, "TrajectoryDisplayDuration", [&](int32_t v) { m_iTrajectoryDisplayDuration = v < 1 ? 10 : v; });
    ReadFlag(root, "ShieldMask", m_iShieldMask, 0);
    ReadFlag(root, "WasteGasDection", m_iWasteGasDetection, 0);
}

std::string LocalSettings::BuildDocument(const std::string& secretKeyText) const
{
    return BuildDocumentNode(secretKeyText).createXMLString();
}

// The part size and the media base folder are left out: the first follows from PackgeSize and the
// second from the constructor.
XMLNode LocalSettings::BuildDocumentNode(const std::string& secretKeyText) const
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("LocalConfigInfo");
    AddNumber(root, "ProtocolType", m_iProtocolType);
    AddNumber(root, "StreamType", m_iStreamType);
    AddNumber(root, "PackgeSize", m_iPackageSize);
    AddNumber(root, "PlayWndType", m_iPlayWndType);
    AddNumber(root, "BuffNumberType", m_iBuffNumberType);
    AddNumber(root, "CustomBuffNumber", m_iCustomBuffNumber);
    AddText(root, "RecordPath", m_strRecordPath);
    AddText(root, "CapturePath", m_strCapturePath);
    AddText(root, "PlaybackFilePath", m_strPlaybackFilePath);
    AddText(root, "PlaybackPicPath", m_strPlaybackPicPath);
    AddText(root, "DownloadPath", m_strDownloadPath);
    AddText(root, "SnapScenePicPath", m_strSnapScenePicPath);
    AddText(root, "SnapViewPicPath", m_strSnapViewPicPath);
    AddText(root, "FaceSnapPicPath", m_strFaceSnapPicPath);
    AddNumber(root, "IVSMode", m_iIVSMode);
    AddNumber(root, "RealPlayAll", m_iRealPlayAll);
    AddNumber(root, "CaptureFileFormat", m_iCaptureFileFormat);
    AddNumber(root, "OSDPosInfo", m_iOSDPosInfo);
    AddNumber(root, "OSDPicInfo", m_iOSDPicInfo);
    AddNumber(root, "HumanTrack", m_iHumanTrack);
    AddNumber(root, "VehicleTrack", m_iVehicleTrack);
    AddNumber(root, "ShowWizard", m_iShowWizard);
    // The caller chooses this text, not m_strSecretKey: CLocalConfig passes the protected key for
    // the file and an empty string for pages.
    AddText(root, "SecretKey", secretKeyText);
    AddNumber(root, "ShowFireBox", m_iShowFireBox);
    AddNumber(root, "ShowFireDistance", m_iShowFireDistance);
    AddNumber(root, "ShowFireMaxTemp", m_iShowFireMaxTemp);
    AddNumber(root, "ShowFireMaxTempPos", m_iShowFireMaxTempPos);
    AddNumber(root, "ShowTemPoint", m_iShowTemPoint);
    AddNumber(root, "ShowTemLine", m_iShowTemLine);
    AddNumber(root, "ShowTemBox", m_iShowTemBox);
    AddNumber(root, "CaptureTemp", m_iCaptureTemp);
    AddNumber(root, "D3DCapture", m_iD3DCapture);
    AddNumber(root, "TrajectoryDisplayDuration", m_iTrajectoryDisplayDuration);
    AddNumber(root, "ShieldMask", m_iShieldMask);
    AddNumber(root, "WasteGasDection", m_iWasteGasDetection);
    return doc;
}
