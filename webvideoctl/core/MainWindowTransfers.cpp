// The main window's files and transfers: downloads into dated media folders,
// upgrades, uploads, exports and imports, voice talk, alarm and manual-capture
// channels, text encryption and the pickers. Any page may call these, so every
// name a page gives for a file written here is a plain name inside a configured
// folder, and a file sent away is one below the media folders or one the user
// picked.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LastError.h"
#include "MainWindow.h"
#include "RoutedMessages.h"
#include "SnapGdiPrimitives.h"
#include "TrafficReport.h"
#include "Utility.h"
#include "WinUtility.h"
#include "WndMsgInfo.h"

namespace {

const uint64_t kDownloadFreeBytes = 1073741824ull; // 1 GiB
const uint64_t kExportFreeBytes = 16777216ull;     // 16 MiB
// A full path must stay below this size so that its ending zero fits too: 1023 bytes pass, 1024
// are refused.
const size_t kPathBuffer = 1024;
const size_t kMaxNameBytes = 255;
const size_t kErrorInfoBuffer = 102400;
const size_t kCipherBuffer = 1024;
const char kSnapMachineKind[] = "snapmachine";
const char kFaceSnapKind[] = "faceSnap";
// Splits a kind into the word before it and a folder name after it, as StartDownloadEx does for
// face pictures.
const char kAddressMark[] = ":ip";
const char kManualCapText[] = "manualCap";
const char kSnapTestPicture[] = "Snaptest.jpg";

// Filters of the save dialogs: description and pattern, each ended by a zero.
const char kExcelFilter[] = "Excel files\0*.xls\0";
const char kTextFilter[] = "Text files\0*.txt\0";
// The order of the pairs matters: the dialog's one-based choice less one is the export type, so
// text gives 0 and Excel gives 1.
const char kTextOrExcelFilter[] = "Text files\0*.txt\0Excel files\0*.xls\0";
const char kXlsFilter[] = "*.xls\0*.xls\0";
const char kAnyFilter[] = "*.*\0*.*\0";

bool IsGiven(const char* text)
{
    return text && *text;
}

std::string Text(const char* text)
{
    return text ? text : "";
}

// Records the code and answers -1, so a caller can return it as it is or subtract from it for a
// more specific result: Refuse(...) - 3 is -4.
long Refuse(int32_t code)
{
    SetPluginLastError(code);
    return -1;
}

// A name from the page that may become one path part here: plain, not empty
// and no longer than a file system takes.
bool IsPlainPart(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameBytes && IsPlainFileName(name);
}

// Keeps a started operation's handle: 0, or -1 with nothing running when the
// library answered no handle.
long Running(int32_t& kept, int32_t handle)
{
    // Any negative answer is stored as -1. Handle 0 counts as a running operation, so the tests
    // elsewhere compare with 0 and not for truth.
    kept = handle >= 0 ? handle : -1;
    return handle >= 0 ? 0 : -1;
}

// Creates the folder: 0, or -4 may not be written (605), -3 not created (603).
long MakeFolder(const std::string& folder)
{
    switch (CreateDirectoryPath(folder.c_str())) {
    case 0: return 0;
    case -2: return Refuse(PLUGIN_ERR_FOLDER_ACCESS) - 3;
    default: return Refuse(PLUGIN_ERR_FOLDER_CREATE) - 2;
    }
}

// 0 when the target's drive (its text up to the first "\") has `limit` bytes
// free; -1 without a drive, -2 (602) short of space.
long CheckTargetSpace(const std::string& target, uint64_t limit)
{
    // This -1 leaves the last error as it was, unlike the -2 below, which sets it.
    if (target.find('\\') == std::string::npos)
        return -1;
    if (CPlayWindow::CheckDiskSpace(target, limit) != 0)
        return Refuse(PLUGIN_ERR_DISK_FULL) - 1;
    return 0;
}

// A download's file ends with the extension of what it brings, whatever the
// page names it: a recording in its container, or a picture of the picture
// kinds ("x.hta" becomes "x.hta.mp4").
std::string DownloadName(const std::string& name, bool picture)
{
    const std::string extension = picture ? ".jpg" : ".mp4";
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // extension. The comparison minds case: "a.mp4" stays as it is, while "a.MP4" becomes
    // "a.MP4.mp4".
    const bool ends = name.size() >= extension.size() &&
                      name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    return ends ? name : name + extension;
}

std::string Today()
{
    // Local time, so the folder changes at the user's own midnight. Month and day are padded to
    // two digits, which keeps the folders in day order when sorted by name.
    SYSTEMTIME now;
    GetLocalTime(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return day;
}

} // namespace

// ---- downloads -------------------------------------------------------------------

long CMainWindow::StartDownload(const char* url, const char* authorization, const char* fileName, const char* range)
{
    // The name is checked before the extension is added, since an empty name would otherwise pass
    // as ".mp4". The longer name is checked again in StartDownloadEx: 252 bytes pass here but make
    // 256 there and are refused.
    if (!IsPlainPart(Text(fileName)))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    return StartDownloadEx(url, authorization, (Text(fileName) + ".mp4").c_str(), range, nullptr);
}

// Picks the folder by kind, checks each name the page gave, and only then makes the folder, tests
// the space and starts the library. The page gets the handle, or a negative result: -1 for a
// refused argument, -2 for too little space, -3 or -4 for the folder, or the library's own
// negative answer.
long CMainWindow::StartDownloadEx(const char* url, const char* authorization, const char* fileName, const char* range,
                                  const char* kind)
{
    const std::string kindText = Text(kind);
    const LocalSettings& settings = m_pServices->GetLocalConfigObject();
    std::string base = settings.GetDownloadPath();
    std::string subFolder;
    bool picture = false;
    // For "faceSnap:ip7" the mark is at 8, the text before it equals the face kind, and the
    // subfolder starts at 11, giving "7". A plain "faceSnap" has no mark and is therefore stored
    // as a recording in the download folder.
    const size_t mark = kindText.find(kAddressMark);
    if (kindText == kSnapMachineKind) {
        base = settings.GetSnapViewPicPath();
        picture = true;
    } else if (mark != std::string::npos && mark > 0 && kindText.compare(0, mark, kFaceSnapKind) == 0) {
        base = settings.GetFaceSnapPicPath();
        picture = true;
        subFolder = kindText.substr(mark + std::strlen(kAddressMark));
        // The subfolder comes from the page and becomes part of the path, so it must pass the same
        // test as a file name.
        if (!IsPlainPart(subFolder))
            return Refuse(PLUGIN_ERR_ARGUMENT);
    }
    // A null name turns into an empty text and is refused here, so the conversion to a string
    // below gets a real pointer.
    if (!IsPlainPart(Text(fileName)))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    const std::string name = DownloadName(fileName, picture);
    // The added extension can push a name that was just accepted past 255 bytes.
    if (!IsPlainPart(name))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // Only the configured folder is converted from UTF-8. The parts named by the page are joined
    // to it as they came.
    std::string folder = Utf8ToAnsiString(base.c_str()) + "\\" + Today();
    if (!subFolder.empty())
        folder += "\\" + subFolder;
    const std::string file = folder + "\\" + name;
    // Tested before MakeFolder, so a path that is too long leaves no empty folder behind.
    if (file.size() >= kPathBuffer)
        return Refuse(PLUGIN_ERR_ARGUMENT);
    const long made = MakeFolder(folder);
    if (made != 0)
        return made;
    const long space = CheckTargetSpace(folder, kDownloadFreeBytes);
    if (space != 0)
        return space;
    // Package type 5, set through SetPackageType, has its own library call that also takes the
    // type. Both calls get the same file and range.
    const int32_t handle = m_iPackageType == 5 ? Dso().StartDownloadEx(url, authorization, file.c_str(), 5, range)
                                               : Dso().StartDownload(url, authorization, file.c_str(), range);
    // A negative answer is not a download: it goes back to the page but never into the list.
    if (handle >= 0)
        m_downloadList.push_back(handle);
    return handle;
}

long CMainWindow::StopDownload(long handle)
{
    // The handle is forgotten before the library is asked to stop it. A handle that is not in the
    // list is still passed on, so the library's answer decides the result.
    for (auto it = m_downloadList.begin(); it != m_downloadList.end(); ++it) {
        if (*it == handle) {
            m_downloadList.erase(it);
            break;
        }
    }
    return Dso().StopDownload(int32_t(handle));
}

long CMainWindow::GetDownloadProgress(long handle)
{
    // The library reports state and progress together, and this method hands out only the second.
    // If the call writes nothing, the page reads a progress of 0.
    int32_t state = 1, progress = 0;
    Dso().GetDownloadStatus(int32_t(handle), &state, &progress);
    return progress;
}

long CMainWindow::GetDownloadStatus(long handle)
{
    // The counterpart of GetDownloadProgress: the same call, but the state is kept. It starts at
    // 1, which is what the page reads if nothing is written.
    int32_t state = 1, progress = 0;
    Dso().GetDownloadStatus(int32_t(handle), &state, &progress);
    return state;
}

long CMainWindow::StartSnapPicDownLoad(const char* url, const char* authorization, const char* fileName,
                                       const char* text, const char* kind)
{
    // Pane 0 runs this transfer whichever pane is selected, so it depends on that pane's window
    // and ends when the pane is destroyed.
    return m_playWnd[0].StartSnapPicDownLoad(url, authorization, fileName, text, kind);
}

long CMainWindow::DelSnapTestPic()
{
    // The file name is fixed and lies directly in the media base folder, without a dated folder,
    // so the page has no say in what is deleted.
    const std::string base = Utf8ToAnsiString(m_pServices->GetLocalConfigObject().GetMediaBasePath().c_str());
    return DeleteSnapTestPic((base + "\\" + kSnapTestPicture).c_str());
}

// ---- upgrade and upload ------------------------------------------------------------

long CMainWindow::SendFile(const char* fileName, bool pickWhenUnnamed,
                           const std::function<long(const char* file)>& send)
{
    // Without a name the user chooses the file, and closing the dialog gives 1 with nothing sent.
    // The path handed to `send` lives only during that call, so `send` must not keep the pointer.
    if (!IsGiven(fileName) && pickWhenUnnamed) {
        const std::string picked = m_pFileDialogs->PickOpenFile(m_hWnd, std::string());
        return picked.empty() ? 1 : send(picked.c_str());
    }
    // A named file passes if it is exactly a text OpenFileBrowser returned earlier, or if it lies
    // in a media folder. A file picked in the branch above is not remembered, so naming it later
    // needs one of these two again.
    const bool picked = IsGiven(fileName) && m_pickedFiles.count(fileName) > 0;
    if (!picked && !m_pServices->GetLocalConfigObject().IsInMediaFolder(AnsiToUtf8String(fileName)))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    return send(fileName);
}

long CMainWindow::StartUpgrade(const char* url, const char* statusUrl, const char* authorization, const char* fileName)
{
    return BeginUpgrade(url, statusUrl, authorization, fileName, "", "");
}

long CMainWindow::StartUpgradeEx(const char* url, const char* statusUrl, const char* authorization,
                                 const char* fileName, const char* extraA, const char* extraB)
{
    // Extras are the point of this entry, so a missing first one is refused. The second may be
    // missing and is passed on unchecked.
    if (!IsGiven(extraA))
        return -1;
    return BeginUpgrade(url, statusUrl, authorization, fileName, extraA, extraB);
}

// The firmware sent is an upload like any other, but it is always named.
long CMainWindow::BeginUpgrade(const char* url, const char* statusUrl, const char* authorization, const char* fileName,
                               const char* extraA, const char* extraB)
{
    // One upgrade at a time: while a handle is held, a second start gets -1 and the last error
    // stays as it was.
    if (m_iUpgradeHandle >= 0)
        return -1;
    // The lambda holds the arguments by reference. That works because SendFile calls it before
    // returning, while they still exist; it must not be stored for later.
    return SendFile(fileName, false, [&](const char* file) {
        return Running(m_iUpgradeHandle, Dso().StartUpgrade(url, statusUrl, authorization, file, extraA, extraB));
    });
}

long CMainWindow::StopUpgrade()
{
    // Stopping with no upgrade running still answers 0, unlike the voice and alarm stops below,
    // which refuse.
    StopHandle(m_iUpgradeHandle, &CTravenetDso::StopUpgrade);
    return 0;
}

long CMainWindow::UpgradeStatus()
{
    int32_t state = 1, progress = 0;
    Dso().UpgradeStatus(m_iUpgradeHandle, &state, &progress);
    return state;
}

long CMainWindow::UpgradeProgress()
{
    int32_t state = 1, progress = 0;
    Dso().UpgradeStatus(m_iUpgradeHandle, &state, &progress);
    return progress;
}

long CMainWindow::StartAsynUpload(const char* url, const char* valueA, const char* valueB, const char* fileName)
{
    if (!IsGiven(url))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // Asked before SendFile, so the user is not shown a file dialog for an upload that could not
    // start.
    if (m_iAsynUploadHandle >= 0)
        return -1;
    // Here the file may be left unnamed, and then the user picks it. A closed dialog gives 1 and
    // leaves the upload handle at its old value.
    return SendFile(fileName, true, [&](const char* file) {
        return Running(m_iAsynUploadHandle, Dso().StartAsynUpload(url, valueA, valueB, file, 0, 0));
    });
}

void CMainWindow::StopAsynUpload()
{
    StopHandle(m_iAsynUploadHandle, &CTravenetDso::StopAsynUpload);
}

std::string CMainWindow::GetUploadErrorInfo()
{
    // The error text belongs to one upload, so without a handle there is nothing to ask for.
    if (m_iAsynUploadHandle < 0)
        return std::string();
    return FromZeroedBuffer(kErrorInfoBuffer, [this](char* b) { Dso().GetUploadErrorInfo(m_iAsynUploadHandle, b); });
}

std::string CMainWindow::GetHttpErrorInfo()
{
    // This text is not tied to an upload handle, so it can be read at any time.
    return FromZeroedBuffer(kErrorInfoBuffer,
                            [this](char* b) { Dso().GetHTTPErrorInfo(b, int32_t(kErrorInfoBuffer)); });
}

// ---- exports and imports -------------------------------------------------------------

// A name the page gives as an export target: a plain name in the download
// folder, which is made when missing; empty (last error 5, or the folder's
// error) when refused.
std::string CMainWindow::SaveFileInDownloadFolder(const char* fileName)
{
    if (!IsPlainPart(Text(fileName))) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return std::string();
    }
    // Exports go straight into the download folder, without the dated folder that StartDownloadEx
    // adds.
    const std::string folder = Utf8ToAnsiString(m_pServices->GetLocalConfigObject().GetDownloadPath().c_str());
    const std::string file = folder + "\\" + fileName;
    if (file.size() >= kPathBuffer) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return std::string();
    }
    // MakeFolder has already set the last error when it fails, so the empty answer needs no code
    // of its own.
    return MakeFolder(folder) == 0 ? file : std::string();
}

// Results the page can tell apart: 1 when the user closed the dialog, -1 for a refused argument or
// a target without a drive, -2 for too little space, otherwise the library's answer.
long CMainWindow::ExportReport(const char* url, const char* fileName, long type)
{
    if (!IsGiven(url))
        return -1;
    // The dialog only suggests the name, yet a page's suggestion is a plain name too.
    if (IsGiven(fileName) && !IsPlainPart(fileName))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    const char* filter = type == 1 ? kExcelFilter : type == 2 ? kTextOrExcelFilter : kTextFilter;
    int chosen = 1;
    const std::string file =
        m_pFileDialogs->PickSaveFile(m_hWnd, Text(fileName), filter, type == 1 ? "xls" : "txt", chosen);
    if (file.empty())
        return 1;
    // The drive is known only once the user has chosen, so the space test has to follow the
    // dialog.
    const long space = CheckTargetSpace(file, kExportFreeBytes);
    if (space != 0)
        return space;
    // Only type 2 lets the user decide: choosing the Excel entry gives chosen 2 and so export type
    // 1. Type 1 stays 1, and other types export text as 0.
    const int32_t exportType = type == 1 ? 1 : type == 2 ? chosen - 1 : 0;
    return Dso().ExportReport(url, file.c_str(), exportType);
}

long CMainWindow::ExportDeviceLog(const char* url, const char* fileName, long type)
{
    if (!IsGiven(url))
        return -1;
    std::string file;
    int32_t exportType = int32_t(type);
    // A named log is written to the download folder without a dialog and keeps the page's type.
    // Without a name the user picks both the place and the format, and that choice replaces the
    // page's type.
    if (IsGiven(fileName)) {
        file = SaveFileInDownloadFolder(fileName);
        // The helper has set the last error, so a bare -1 is enough.
        if (file.empty())
            return -1;
    } else {
        int chosen = 1;
        file = m_pFileDialogs->PickSaveFile(m_hWnd, std::string(), kTextOrExcelFilter, "txt", chosen);
        if (file.empty())
            return 1;
        exportType = chosen - 1;
    }
    const long space = CheckTargetSpace(file, kExportFreeBytes);
    if (space != 0)
        return space;
    return Dso().ExportDeviceLog(url, file.c_str(), exportType);
}

long CMainWindow::ExportFile(const char* url, const char* text, const char* textB, long valueA, long valueB)
{
    if (!IsGiven(url))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // The filter has a single entry, so the choice says nothing and is not read afterwards.
    int chosen = 1;
    const std::string file = m_pFileDialogs->PickSaveFile(m_hWnd, std::string(), kAnyFilter, nullptr, chosen);
    if (file.empty())
        return 1;
    const long space = CheckTargetSpace(file, kExportFreeBytes);
    if (space != 0)
        return space;
    return Dso().ExportFile(url, text, file.c_str(), textB, int32_t(valueA), int32_t(valueB));
}

long CMainWindow::ExportDeviceConfig(const char* url, const char* text, const char* fileName, long type)
{
    if (!IsGiven(url))
        return -1;
    if (IsGiven(fileName) && !IsPlainPart(fileName))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    int chosen = 1;
    // The type shapes only the dialog, through its filter and default extension. It is not passed
    // to the library.
    const std::string file = m_pFileDialogs->PickSaveFile(m_hWnd, Text(fileName), type == 1 ? kXlsFilter : kAnyFilter,
                                                          type == 1 ? "xls" : nullptr, chosen);
    if (file.empty())
        return 1;
    const long space = CheckTargetSpace(file, kExportFreeBytes);
    if (space != 0)
        return space;
    return Dso().ExportDeviceConfig(url, text, file.c_str());
}

long CMainWindow::ImportDeviceConfig(const char* url, const char* text, const char* fileName)
{
    if (!IsGiven(url))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // The import keeps no handle, so there is nothing to stop afterwards. The library's answer is
    // returned as it is, while 1 may also mean that the user closed the dialog.
    return SendFile(fileName, true, [&](const char* file) { return long(Dso().ImportDeviceConfig(url, text, file)); });
}

// ---- voice talk and channels ------------------------------------------------------------

long CMainWindow::StartVoiceTalk(const char* a, const char* b, const char* url, const char* d, long v1, long v2,
                                 long v3, long v4, long v5)
{
    if (!IsGiven(url))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // Only one talk can run. A second start is refused with the state error and leaves the running
    // one alone.
    if (m_iVoiceTalkHandle >= 0)
        return Refuse(PLUGIN_ERR_STATE);
    return Running(m_iVoiceTalkHandle,
                   Dso().StartVoiceTalk(a, b, url, d, int32_t(v1), int32_t(v2), int32_t(v3), int32_t(v4), int32_t(v5)));
}

long CMainWindow::StopVoiceTalk()
{
    // Stopping without a talk is an error of state, so the page can tell it from a stop that did
    // something.
    if (m_iVoiceTalkHandle < 0)
        return Refuse(PLUGIN_ERR_STATE);
    StopHandle(m_iVoiceTalkHandle, &CTravenetDso::StopVoiceTalk);
    return 0;
}

long CMainWindow::StartAlarmChan(const char* url, const char* value, const char* text)
{
    if (!IsGiven(url) || !IsGiven(text))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    // Tested before the alarm handle, so a manual-capture channel can open while an alarm channel
    // runs. The word may stand anywhere in the text.
    if (std::strstr(text, kManualCapText))
        return StartManualCap(url, value);
    if (m_iAlarmChanHandle >= 0)
        return Refuse(PLUGIN_ERR_STATE);
    return Running(m_iAlarmChanHandle, Dso().StartAlarmChan(url, value, text));
}

long CMainWindow::StartManualCap(const char* url, const char* value)
{
    if (!IsGiven(url))
        return Refuse(PLUGIN_ERR_ARGUMENT);
    if (m_iManualCapHandle >= 0)
        return Refuse(PLUGIN_ERR_STATE);
    // The library sees an alarm channel without a text. Its handle is kept apart, so either
    // channel can be started and stopped without touching the other.
    return Running(m_iManualCapHandle, Dso().StartAlarmChan(url, value, nullptr));
}

long CMainWindow::StopAlarmChan()
{
    if (m_iAlarmChanHandle < 0)
        return Refuse(PLUGIN_ERR_STATE);
    StopHandle(m_iAlarmChanHandle, &CTravenetDso::StopAlarmChan);
    return 0;
}

long CMainWindow::StopManualCap()
{
    if (m_iManualCapHandle < 0)
        return Refuse(PLUGIN_ERR_STATE);
    // Manual capture was opened with StartAlarmChan, so the same stop call closes it.
    StopHandle(m_iManualCapHandle, &CTravenetDso::StopAlarmChan);
    return 0;
}

// ---- texts and keys ------------------------------------------------------------------------
// Neither the texts nor the keys are ever written to a log.

long CMainWindow::SetOriginalString(const char* text, long mode)
{
    // Keeps the text for a later GetEncryptString. The mode stored with it is also used by
    // GetDecryptString, so it must be set before either is called.
    m_strOriginal = AnsiToUtf8String(text);
    m_iEncryptMode = int32_t(mode);
    return 0;
}

// A cipher's output in the 1024-byte buffer; one that does not fit with its
// end is refused whole rather than cut. `cipher` is the library's call with
// the buffer and its length.
std::string CMainWindow::CipherOutput(const std::function<int32_t(char* out, int32_t* length)>& cipher)
{
    std::vector<char> out(kCipherBuffer, '\0');
    int32_t length = int32_t(kCipherBuffer);
    // The longest accepted output is 1023 bytes. The buffer starts as zeros, so a last byte that
    // is not zero means the end is missing even if the length looks right. The result stops at the
    // first zero, whatever the length says.
    if (cipher(out.data(), &length) == -1 || length < 0 || size_t(length) >= kCipherBuffer || out.back() != '\0')
        return std::string();
    return out.data();
}

std::string CMainWindow::GetEncryptString(long type)
{
    if (m_strOriginal.empty())
        return std::string();
    return CipherOutput([&](char* out, int32_t* length) {
        return Dso().Encrypt(int32_t(type), m_strOriginal.c_str(), out, length, 0, m_iEncryptMode);
    });
}

std::string CMainWindow::GetDecryptString(long type, const char* text)
{
    return CipherOutput([&](char* out, int32_t* length) {
        // The temporary string lives until the library call returns, so its pointer is valid
        // throughout, and a null text is decrypted as an empty one.
        return Dso().Decrypt(int32_t(type), Text(text).c_str(), out, length, 0, m_iEncryptMode);
    });
}

long CMainWindow::SetSecretKey(long type, const char* key)
{
    return Dso().SetSecretKey(int32_t(type), key);
}

long CMainWindow::SetPackageType(long type)
{
    // Each pane keeps its own copy of the type, and the window keeps one for StartDownloadEx, so
    // they have to change together.
    for (CPlayWindow& pane : m_playWnd)
        pane.SetPackageType(int(type));
    m_iPackageType = int32_t(type);
    return 0;
}

// ---- pickers -----------------------------------------------------------------------------------

std::string CMainWindow::OpenFileBrowser(long mode, const char* extension)
{
    // A picked folder is only returned. It is not added to the picked files, so it gives the page
    // no right to send what lies in it.
    if (mode == 0)
        return m_pFileDialogs->PickFolder(m_hWnd);
    // The page may send the picked file later: the user chose it.
    const std::string picked = m_pFileDialogs->PickOpenFile(m_hWnd, Text(extension));
    // SendFile looks for this exact text, so the page must give the path back unchanged. A closed
    // dialog gives an empty text, which is not stored.
    if (!picked.empty())
        m_pickedFiles.insert(picked);
    return picked;
}

// Only an existing folder on a local drive is shown: a page must not make the
// shell run a program or reach out to a network share.
long CMainWindow::OpenDirectory(const char* path)
{
    if (!IsGiven(path) || !IsPlainAbsolutePath(path))
        return -1;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    const HINSTANCE opened = ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(opened) >= 32 ? 0 : -1;
}

// ---- traffic reports -------------------------------------------------------------------------

namespace {

// Turns what the traffic report functions produce into window messages. One is made on the stack
// for each report and refers to the window without owning it.
class TrafficReportSink final : public ITrafficReportSink {
public:
    explicit TrafficReportSink(CMainWindow& window) : m_window(window) {}
    void SendDocument(int32_t type, const char* document) override
    {
        // The record carries the document's address as a number, not its text, so the document
        // must stay alive while the message is fired.
        WND_MSG_INFO record{type, reinterpret_cast<intptr_t>(document), 0, 0};
        m_window.FireWindowMsg(record);
    }
    // The disk-full report of pane 0.
    void ReportDiskFull() override
    {
        WND_MSG_INFO record{MSG_WND_EVENT, WND_EVENT_RECORD_DISK_FULL, 0, 0};
        m_window.FireWindowMsg(record);
    }

private:
    CMainWindow& m_window;
};

} // namespace

// Takes over a routed copy of a traffic record, and passes it on by its code to the function that
// stores or reports it.
void CMainWindow::OnTrafficReport(WPARAM code, LPARAM copy)
{
    const uint8_t* record = reinterpret_cast<const uint8_t*>(copy);
    TrafficReportSink sink(*this);
    switch (code) {
    case TN_ALARM_TRAFFIC:
    case PLUGIN_MSG_MANUAL_TRAFFIC:
        // Alarm and manual pictures take the same path; the flag tells the function which of the
        // two it has.
        StoreTrafficPictures(record, code == PLUGIN_MSG_MANUAL_TRAFFIC,
                             m_pServices->GetLocalConfigObject().GetSnapScenePicPath(), sink);
        break;
    case TRAFFIC_FLOW_TYPE: SendTrafficCollect(record, sink); break;
    case TRAFFIC_LIGHT_TYPE:
    // Both light codes share one function, so the code goes along to tell them apart.
    case TRAFFIC_LIGHT_EX_TYPE: SendTrafficLight(int32_t(code), record, sink); break;
    default: break;
    }
    // The copy belongs to this handler, and the functions above read from it, so it is released
    // last and for unknown codes too. A case that returned early would leak it.
    ReleaseRoutedCopy(copy);
}
