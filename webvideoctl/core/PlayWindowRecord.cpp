// A pane's recordings, snapshots and snapshot downloads: dated media folders,
// free-space limits, record parts and the download poll.
#include <cstdio>
#include <cstring>
#include <string>

#include "LastError.h"
#include "PlayWindow.h"
#include "Utility.h"
#include "WinUtility.h"

namespace {

// StartRecord tests this floor before it opens a file and WatchRecord tests it again on each tick,
// so a recording that was allowed to start still ends once the drive falls below it.
const uint64_t kRecordFreeBytes = 1073741824ull; // 1 GiB
const uint64_t kCaptureFreeBytes = 16777216ull;  // 16 MiB
// Paths handed to the file system and the library stay below this length.
const size_t kPathBuffer = 1024;
const UINT kRecordWatchMs = 1000;
const UINT kDownloadPollMs = 1000;
const UINT kPartMoveMs = 200;
const char kViewPictureKind[] = "viewpic";
const char kViewPictureName[] = "Snaptest.jpg";
// Picture formats of the fish-eye capture (and of the CaptureFileFormat setting).
const int32_t kFecCaptureJpeg = 0;
const int32_t kFecCaptureBmp = 1;

SYSTEMTIME LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// "<media folder>\YYYY-MM-DD" of the day of `now`.
std::string DatedFolder(const std::string& mediaFolder, const SYSTEMTIME& now)
{
    // A four-digit year gives ten characters, as in 2031-03-07, so the buffer has room to spare
    // for the terminating null.
    char day[16];
    std::snprintf(day, sizeof day, "%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return mediaFolder + "\\" + day;
}

// The fields are zero-padded so that names sort in time order: 7 March 2031, 09:05:02 becomes
// 20310307_090502.
std::string TimeStamp(const SYSTEMTIME& now)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return stamp;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length is compared first because the subtraction is unsigned and would wrap for a text
    // shorter than the ending. The match is case-sensitive: "a.JPG" does not end with ".jpg".
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The refusal of a name or path that may not reach the file system.
int RefuseName()
{
    SetPluginLastError(PLUGIN_ERR_ARGUMENT);
    return -1;
}

// Strictly less, so that the terminating null still fits: 1023 characters pass and 1024 are
// refused.
bool FitsPathBuffer(const std::string& path)
{
    return path.size() < kPathBuffer;
}

// Creates the folder; answers CreateDirectoryPath's result and stores its last
// error: -2 may not be written (605), -1 not created (603).
int MakeFolder(const std::string& folder)
{
    const int made = CreateDirectoryPath(folder.c_str());
    if (made == -2)
        SetPluginLastError(PLUGIN_ERR_FOLDER_ACCESS);
    if (made == -1)
        SetPluginLastError(PLUGIN_ERR_FOLDER_CREATE);
    return made;
}

// The dated folder below a configured media folder (UTF-8), created and
// checked for `minFree` free bytes: 0, or -4 (605), -3 (603), -2 (602).
int PrepareDatedFolder(const std::string& mediaFolderUtf8, const SYSTEMTIME& now, uint64_t minFree, std::string& folder)
{
    // The setting is UTF-8 while the folder is handed on as a narrow ANSI path, so it is converted
    // before the date is appended.
    folder = DatedFolder(Utf8ToAnsiString(mediaFolderUtf8.c_str()), now);
    const int made = MakeFolder(folder);
    // Shifting the folder results by two keeps them apart from the -2 of a full disk below: -1
    // becomes -3 and -2 becomes -4.
    if (made != 0)
        return made - 2;
    if (CPlayWindow::CheckDiskSpace(folder, minFree) != 0) {
        SetPluginLastError(PLUGIN_ERR_DISK_FULL);
        return -2;
    }
    return 0;
}

// The picture's file name: an empty name becomes `automatic` with
// `extension`; a name ends with the extension of what is written, so a page
// cannot name a file of another type ("x.jpg.hta" becomes "x.jpg.hta.jpg").
std::string PictureName(const std::string& name, const std::string& automatic, const char* extension)
{
    if (name.empty())
        return automatic + extension;
    // Either ending is kept even when it differs from `extension`; the capture methods then read
    // the format back from the finished name. Only lower case counts, so "a.JPG" becomes
    // "a.JPG.jpg".
    if (EndsWith(name, ".bmp") || EndsWith(name, ".jpg"))
        return name;
    return name + extension;
}

} // namespace

bool CPlayWindow::RendersWithD3D11() const
{
    TN_ENGINE_CAP capability = {};
    // A failed query counts as no support, and both flags have to be set before Capture takes the
    // D3D route.
    return Dso().GetEngineSupport(&capability) == 0 && capability.renderPresent && capability.renderD3D11;
}

int CPlayWindow::CheckDiskSpace(const std::string& folder, uint64_t limit)
{
    // Free space is measured on the part before the first backslash: "D:\media\2031-03-07" is
    // asked about as "D:". Exactly `limit` free bytes still pass.
    const std::string drive = folder.substr(0, folder.find('\\'));
    return GetDiskFreeSpaceBytes(drive.c_str()) < limit ? -1 : 0;
}

std::string CPlayWindow::AutoBaseName(const SYSTEMTIME& now) const
{
    char channel[16];
    // Channel 3 puts "_03_" between m_strDeviceIP and the time stamp.
    std::snprintf(channel, sizeof channel, "_%02d_", m_iChannel);
    return m_strDeviceIP + channel + TimeStamp(now);
}

// ---- recording -----------------------------------------------------------------

int CPlayWindow::StartRecord(const char* fileName)
{
    if (RequireStream() != 0)
        return -1;
    // A start during a running recording reports success and leaves that recording as it is; the
    // new name is ignored.
    if (m_bRecording)
        return 0;
    // One reading of the clock serves both the automatic name and the dated folder, so a start at
    // midnight cannot put a file stamped with one day into the folder of the next.
    const SYSTEMTIME now = LocalNow();
    const std::string base = (fileName && *fileName) ? fileName : AutoBaseName(now);
    if (!IsPlainFileName(base))
        return RefuseName();
    const std::string& media =
        m_iUrlKind == URLKIND_PLAYBACK ? Config().GetPlaybackFilePath() : Config().GetRecordPath();
    // The folder goes straight into the member because WatchRecord measures its drive and
    // RecordPartFile builds the later paths from it.
    const int prepared = PrepareDatedFolder(media, now, kRecordFreeBytes, m_strRecordFolder);
    if (prepared != 0)
        return prepared;
    const std::string file = m_strRecordFolder + "\\" + base + ".mp4";
    if (!FitsPathBuffer(file))
        return RefuseName();
    // Kept without the extension so that RecordPartFile can put a part number between the two.
    m_strRecordBaseName = base;
    const int32_t saved = Dso().StartSave(m_iPlayID, file.c_str(), m_iPackageType);
    // The library's own code is passed on. Neither the timer nor m_bRecording has been touched
    // yet, so the pane still counts as not recording.
    if (saved != 0)
        return saved;
    if (!m_uRecordWatchTimer)
        m_uRecordWatchTimer = SetTimer(m_hWnd, TIMER_RECORD_WATCH, kRecordWatchMs, nullptr);
    // The first part is written without a number; it gets its "_1" only when SwitchRecordPart
    // opens a second one, so a short recording keeps its plain name.
    m_iRecordPart = 1;
    m_bRecording = 1;
    return 0;
}

int CPlayWindow::StopRecord()
{
    if (!m_bRecording)
        return -1;
    // The pane's state is reset whatever the library answers, so a failed stop does not block the
    // next StartRecord; the caller still gets the library's result.
    const int32_t stopped = Dso().StopSave(m_iPlayID);
    StopRecordWatch();
    m_iRecordPart = 0;
    m_bRecording = 0;
    return stopped;
}

void CPlayWindow::StopRecordWatch()
{
    // This ends only the periodic check, not the recording. Zeroing the id lets the next
    // StartRecord set the timer again.
    if (m_uRecordWatchTimer)
        KillTimer(m_hWnd, TIMER_RECORD_WATCH);
    m_uRecordWatchTimer = 0;
}

std::string CPlayWindow::RecordPartFile(int part) const
{
    return m_strRecordFolder + "\\" + m_strRecordBaseName + "_" + std::to_string(part) + ".mp4";
}

int CPlayWindow::SwitchRecordPart()
{
    if (!m_bRecording) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    // With base "a", the first switch opens "a_2.mp4" and renames "a.mp4" to "a_1.mp4"; the second
    // only opens "a_3.mp4".
    const std::string next = RecordPartFile(m_iRecordPart + 1);
    // m_iRecordPart is still unchanged here, so a refused switch leaves the part count as it was.
    if (!FitsPathBuffer(next) || Dso().SwitchFile(m_iPlayID, next.c_str()) != 0)
        return -1;
    // The rename comes after the switch because until then the library is still recording into the
    // first file.
    if (m_iRecordPart == 1)
        MovePartFile(m_strRecordFolder + "\\" + m_strRecordBaseName + ".mp4", RecordPartFile(1));
    ++m_iRecordPart;
    return 0;
}

void CPlayWindow::MovePartFile(const std::string& from, const std::string& to)
{
    if (MoveFileA(from.c_str(), to.c_str()))
        return;
    // A file that cannot be moved yet is queued instead of holding up the user-interface thread,
    // and the caller is not told. One timer serves the whole queue.
    m_pendingPartMoves.push_back({from, to, PART_MOVE_TRIES});
    if (!m_uPartMoveTimer)
        m_uPartMoveTimer = SetTimer(m_hWnd, TIMER_PART_MOVE, kPartMoveMs, nullptr);
}

void CPlayWindow::RetryPartMoves()
{
    for (auto move = m_pendingPartMoves.begin(); move != m_pendingPartMoves.end();) {
        // A try is used up only when the move fails; at zero the entry is dropped and the file
        // keeps its old name. erase returns the following entry, so the iterator advances only
        // when nothing was removed.
        if (MoveFileA(move->from.c_str(), move->to.c_str()) || --move->triesLeft == 0)
            move = m_pendingPartMoves.erase(move);
        else
            ++move;
    }
    // The timer ends with the last entry, and the zeroed id lets MovePartFile start it again.
    if (m_pendingPartMoves.empty() && m_uPartMoveTimer) {
        KillTimer(m_hWnd, TIMER_PART_MOVE);
        m_uPartMoveTimer = 0;
    }
}

void CPlayWindow::DropPartMoves()
{
    // Renames still waiting are given up. The timer id is only forgotten; a tick that still
    // arrives finds an empty queue and changes nothing.
    m_pendingPartMoves.clear();
    m_uPartMoveTimer = 0;
}

void CPlayWindow::WatchRecord()
{
    if (!m_bRecording)
        return;
    // Free space is checked before the part size, so a drive that is nearly full ends the
    // recording instead of opening another part.
    if (CheckDiskSpace(m_strRecordFolder, kRecordFreeBytes) != 0) {
        PostEvent(PANE_EVENT_RECORD_DISK_FULL, m_iWndIndex);
        StopRecord();
        return;
    }
    const uint64_t size = uint64_t(Dso().GetRecordFileSize(m_iPlayID));
    // A failed switch ends the watch so that it is not repeated every second. m_bRecording stays
    // set, and StopRecord still works.
    if (size > uint64_t(Config().GetPartSizeBytes()) && SwitchRecordPart() != 0)
        StopRecordWatch();
}

// ---- snapshots -----------------------------------------------------------------

int CPlayWindow::PrepareCaptureFile(const char* fileName, const char* extension, std::string& file)
{
    const SYSTEMTIME now = LocalNow();
    // A null name counts as empty. The extension is added before the check below, so the check
    // sees the name that will be written.
    const std::string name = PictureName(fileName ? fileName : "", AutoBaseName(now), extension);
    if (!IsPlainFileName(name))
        return RefuseName();
    const std::string& media =
        m_iUrlKind == URLKIND_PLAYBACK ? Config().GetPlaybackPicPath() : Config().GetCapturePath();
    std::string folder;
    const int prepared = PrepareDatedFolder(media, now, kCaptureFreeBytes, folder);
    if (prepared != 0)
        return prepared;
    file = folder + "\\" + name;
    return FitsPathBuffer(file) ? 0 : RefuseName();
}

int CPlayWindow::Capture(const char* fileName)
{
    if (RequireStream() != 0)
        return -1;
    if (m_iCorrectionType == 1 && m_iFECViewType != 3 /* the source picture */)
        return CaptureFEC(fileName);
    std::string file;
    const int prepared = PrepareCaptureFile(fileName, ".jpg", file);
    if (prepared != 0)
        return prepared;
    // The finished name decides the format on both the D3D and the plain route, so content and
    // extension agree.
    const bool bmp = EndsWith(file, ".bmp");
    CTravenetDso& dso = Dso();
    int32_t captured;
    if ((Config().GetD3DCapture() || Config().GetCaptureTemp()) && RendersWithD3D11())
        captured = dso.D3DCapture(m_iPlayID, file.c_str(), bmp ? 1 : 0);
    else if (bmp)
        captured = dso.BMPCapture(m_iPlayID, file.c_str());
    else
        captured = dso.JPEGCapture(m_iPlayID, file.c_str());
    // Library failures are reduced to -1, while the codes of PrepareCaptureFile reach the caller
    // unchanged.
    return captured == 0 ? 0 : -1;
}

int CPlayWindow::CaptureFEC(const char* fileName)
{
    // A null name is refused, while an empty one gets the automatic name in the configured format.
    if (!fileName) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    if (RequireStream() != 0)
        return -1;
    // The setting picks the format of a name without one; a name's own
    // extension picks it otherwise, so the file's content matches its name.
    const char* extension = Config().GetCaptureFileFormat() == kFecCaptureBmp ? ".bmp" : ".jpg";
    std::string file;
    const int prepared = PrepareCaptureFile(fileName, extension, file);
    if (prepared != 0)
        return prepared;
    const int32_t format = EndsWith(file, ".bmp") ? kFecCaptureBmp : kFecCaptureJpeg;
    return Dso().FEC_CapturePIC(format, m_iSourcePort, m_iPlayID, file.c_str()) == 0 ? 0 : -1;
}

// ---- snapshot download ---------------------------------------------------------

int CPlayWindow::StartSnapPicDownLoad(const char* url, const char* authorization, const char* fileName,
                                      const char* downloadText, const char* kind)
{
    // A view picture goes under a fixed name into the media base folder and ignores `fileName`;
    // other pictures need a name and go into the scene picture folder.
    const bool viewPicture = kind && std::strcmp(kind, kViewPictureKind) == 0;
    const std::string given = fileName ? fileName : "";
    if (!viewPicture && given.empty())
        return RefuseName();
    // The device sends a JPEG picture: the file ends with ".jpg" whatever the page names.
    const std::string name = viewPicture ? kViewPictureName : EndsWith(given, ".jpg") ? given : given + ".jpg";
    if (!IsPlainFileName(name))
        return RefuseName();
    const std::string& media = viewPicture ? Config().GetMediaBasePath() : Config().GetSnapScenePicPath();
    const std::string folder = Utf8ToAnsiString(media.c_str());
    const int made = MakeFolder(folder);
    if (made != 0)
        return made;
    const std::string target = folder + "\\" + name;
    if (!FitsPathBuffer(target))
        return RefuseName();
    // A pane runs one download at a time. The old one is stopped only after the new target has
    // passed its checks, so a refused request leaves it running.
    StopSnapPicDownLoad();
    const int32_t handle = Dso().StartDownload(url, authorization, target.c_str(), downloadText);
    if (handle < 0)
        return -1;
    m_iSnapDownloadHandle = handle;
    m_uDownloadPollTimer = SetTimer(m_hWnd, TIMER_SNAP_DOWNLOAD, kDownloadPollMs, nullptr);
    return 0;
}

void CPlayWindow::StopSnapPicDownLoad()
{
    if (m_uDownloadPollTimer)
        KillTimer(m_hWnd, TIMER_SNAP_DOWNLOAD);
    // The timer and the handle are cleared separately, so a call with nothing running does no
    // harm. Zero is a valid handle; -1 marks none.
    m_uDownloadPollTimer = 0;
    if (m_iSnapDownloadHandle < 0)
        return;
    Dso().StopDownload(m_iSnapDownloadHandle);
    m_iSnapDownloadHandle = -1;
}

void CPlayWindow::PollSnapPicDownLoad()
{
    if (m_iSnapDownloadHandle < 0)
        return;
    int32_t state = 1;
    int32_t progress = 0;
    // Either a failed query or a nonzero state ends the download as failed, whatever the progress
    // says.
    const bool failed = Dso().GetDownloadStatus(m_iSnapDownloadHandle, &state, &progress) != 0 || state != 0;
    if (!failed && progress < 100)
        return;
    // Handle and timer are cleared before the event goes out, so its receiver can start the next
    // download.
    StopSnapPicDownLoad();
    PostEvent(PANE_EVENT_SNAP_DOWNLOAD_DONE, failed ? -1 : 0);
}

// ---- timers --------------------------------------------------------------------

void CPlayWindow::OnTimer(UINT_PTR id)
{
    switch (id) {
    case TIMER_RECORD_WATCH: WatchRecord(); break;
    case TIMER_SNAP_DOWNLOAD: PollSnapPicDownLoad(); break;
    case TIMER_SNAP_IMAGE: DrawSnapImage(); break;
    case TIMER_PART_MOVE: RetryPartMoves(); break;
    case TIMER_FEC_SUBVIEW_MARK:
    case TIMER_FEC_SCAN:
    case TIMER_FEC_CRUISE:
    case TIMER_FEC_WHEEL_END: OnFishEyeTimer(id); break;
    default: break;
    }
}
