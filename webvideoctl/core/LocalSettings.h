// The user's local settings of the plug-in and their LocalConfigInfo document:
// defaults, accepted ranges, reading and writing (no Win32; the file and the
// protection of the secret key are CLocalConfig's).
#pragma once

#include <cstdint>
#include <string>

class XMLNode;

class LocalSettings {
public:
    // homeUtf8: the user's home folder, the base of the default media folders.
    explicit LocalSettings(const std::string& homeUtf8);

    // Takes every accepted value of the document's LocalConfigInfo element.
    void ApplyDocument(const XMLNode& document);
    // The same for a page's document, which may drive the plug-in from any
    // site: folders are taken only when they are plain absolute paths, and an
    // empty "SecretKey" keeps the key (pages read it back empty).
    void ApplyPageDocument(const XMLNode& document);
    // The LocalConfigInfo document of the current values, with `secretKeyText`
    // as the "SecretKey" element, and its text.
    XMLNode BuildDocumentNode(const std::string& secretKeyText) const;
    std::string BuildDocument(const std::string& secretKeyText) const;

    int32_t GetProtocolType() const { return m_iProtocolType; }
    int32_t GetStreamType() const { return m_iStreamType; }
    int32_t GetBuffNumberType() const { return m_iBuffNumberType; }
    int32_t GetBufferFrames() const; // frames for the library's display buffer
    int32_t GetPackageSize() const { return m_iPackageSize; }
    int64_t GetPartSizeBytes() const { return m_iPartSizeBytes; }
    int32_t GetPlayWndType() const { return m_iPlayWndType; }
    int32_t GetIVSMode() const { return m_iIVSMode; }
    int32_t GetRealPlayAll() const { return m_iRealPlayAll; }
    int32_t GetCaptureFileFormat() const { return m_iCaptureFileFormat; }
    int32_t GetOSDPosInfo() const { return m_iOSDPosInfo; }
    int32_t GetOSDPicInfo() const { return m_iOSDPicInfo; }
    int32_t GetHumanTrack() const { return m_iHumanTrack; }
    int32_t GetVehicleTrack() const { return m_iVehicleTrack; }
    int32_t GetShowWizard() const { return m_iShowWizard; }
    int32_t GetD3DCapture() const { return m_iD3DCapture; }
    int32_t GetTrajectoryDisplayDuration() const { return m_iTrajectoryDisplayDuration; }
    int32_t GetShieldMask() const { return m_iShieldMask; }
    int32_t GetWasteGasDetection() const { return m_iWasteGasDetection; }
    int32_t GetShowFireBox() const { return m_iShowFireBox; }
    int32_t GetShowFireDistance() const { return m_iShowFireDistance; }
    int32_t GetShowFireMaxTemp() const { return m_iShowFireMaxTemp; }
    int32_t GetShowFireMaxTempPos() const { return m_iShowFireMaxTempPos; }
    int32_t GetShowTemPoint() const { return m_iShowTemPoint; }
    int32_t GetShowTemLine() const { return m_iShowTemLine; }
    int32_t GetShowTemBox() const { return m_iShowTemBox; }
    int32_t GetCaptureTemp() const { return m_iCaptureTemp; }

    // Folders, in UTF-8.
    const std::string& GetRecordPath() const { return m_strRecordPath; }
    const std::string& GetPlaybackFilePath() const { return m_strPlaybackFilePath; }
    const std::string& GetCapturePath() const { return m_strCapturePath; }
    const std::string& GetPlaybackPicPath() const { return m_strPlaybackPicPath; }
    const std::string& GetDownloadPath() const { return m_strDownloadPath; }
    const std::string& GetSnapScenePicPath() const { return m_strSnapScenePicPath; }
    const std::string& GetSnapViewPicPath() const { return m_strSnapViewPicPath; }
    const std::string& GetFaceSnapPicPath() const { return m_strFaceSnapPicPath; }
    const std::string& GetMediaBasePath() const { return m_strMediaBasePath; }
    // Whether the path (UTF-8) names a file below one of the media folders.
    bool IsInMediaFolder(const std::string& path) const;

    const std::string& GetSecretKey() const { return m_strSecretKey; }

protected:
    void SetSecretKey(const std::string& key) { m_strSecretKey = key; }

private:
    enum class Source {
        File,
        Page
    };
    void Apply(const XMLNode& document, Source source);

    int32_t m_iProtocolType = 0;
    int32_t m_iStreamType = 0;
    int32_t m_iBuffNumberType = 2;
    int32_t m_iCustomBuffNumber = 20;
    int32_t m_iPackageSize = 1;
    int64_t m_iPartSizeBytes = 536870912;
    int32_t m_iPlayWndType = 0;
    int32_t m_iIVSMode = 0;
    int32_t m_iRealPlayAll = 0;
    int32_t m_iCaptureFileFormat = 0;
    int32_t m_iOSDPosInfo = 0;
    int32_t m_iOSDPicInfo = 1;
    int32_t m_iHumanTrack = 0;
    int32_t m_iVehicleTrack = 0;
    int32_t m_iShowWizard = 1;
    int32_t m_iD3DCapture = 0;
    int32_t m_iTrajectoryDisplayDuration = 10;
    int32_t m_iShieldMask = 0;
    int32_t m_iWasteGasDetection = 0;
    int32_t m_iShowFireBox = 0;
    int32_t m_iShowFireDistance = 0;
    int32_t m_iShowFireMaxTemp = 0;
    int32_t m_iShowFireMaxTempPos = 0;
    int32_t m_iShowTemPoint = 0;
    int32_t m_iShowTemLine = 0;
    int32_t m_iShowTemBox = 0;
    int32_t m_iCaptureTemp = 0;
    std::string m_strRecordPath;
    std::string m_strCapturePath;
    std::string m_strPlaybackFilePath;
    std::string m_strPlaybackPicPath;
    std::string m_strDownloadPath;
    std::string m_strSnapScenePicPath;
    std::string m_strSnapViewPicPath;
    std::string m_strFaceSnapPicPath;
    std::string m_strMediaBasePath;
    std::string m_strSecretKey;
};
