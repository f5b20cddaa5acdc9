/*
 * Opens, controls and closes the stream of one pane through the streaming library, and draws the
 * pane's overlays from the library's callbacks. Play and ReversePlay need an idle pane; they store
 * the handle in m_iPlayID, which the later calls pass on, and then let StartDrawing hook up the
 * drawing. The trick-play methods go through PlayControl, which ties the play state to the
 * library's answer. Stop undoes the hooks, closes the handle and returns the pane to idle, so it
 * has to come before the next start.
 */
#include <climits>
#include <cstring>
#include <string>

#include "LastError.h"
#include "PlayWindow.h"
#include "Utility.h"

namespace {

// How much of a URL is looked at for its kind and for transcoding.
const size_t kUrlScanLength = 1023;

// Copies at most 1023 bytes, so a keyword further back in a long URL is not seen. The url must not
// be null; GetUrlKindOf and Play check this before they call.
std::string LowerUrlHead(const char* url)
{
    std::string head(url, strnlen(url, kUrlScanLength));
    ToLowerCase(&head[0]);
    return head;
}

bool Has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

int On(int32_t value)
{
    return value == 1 ? 1 : 0;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Years the calendar value can hold, real calendar days and clock times.
bool IsValidOsdTime(const TN_OSD_TIME& t)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year range keeps the value inside a signed 32-bit time, which ends in January 2038. A
    // leap second of 60 is refused.
    if (t.year < 1970 || t.year > 2037 || t.month < 1 || t.month > 12)
        return false;
    const int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
    return t.day >= 1 && t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
           t.second >= 0 && t.second <= 59;
}

} // namespace

int CPlayWindow::GetUrlKindOf(const char* url)
{
    if (!url)
        return URLKIND_OTHER;
    const std::string head = LowerUrlHead(url);
    // The order of the tests decides. "sdk/play" is also the beginning of "sdk/playback", so the
    // playback words must be tested before it, and a URL holding both "channels" and "tracks"
    // counts as live.
    if (Has(head, "channels") || Has(head, "velquor"))
        return URLKIND_LIVE;
    if (Has(head, "tracks") || Has(head, "vod") || Has(head, "sdk/playback"))
        return URLKIND_PLAYBACK;
    if (Has(head, "sdk/play"))
        return URLKIND_LIVE;
    return URLKIND_OTHER;
}

int CPlayWindow::GetProtocolType() const
{
    const int protocol = Config().GetProtocolType();
    return protocol == 4 && m_pMainWindow && m_pMainWindow->GetIsHttps() ? 5 : protocol;
}

// Builds a live URL from the address and channel and hands it to Play. The device address and
// channel are stored only after Play succeeds; a failed Play leaves the channel at -1. A pane
// already playing reports a state error even if the arguments are bad too.
int CPlayWindow::StartRealPlay(const char* ip, int port, const char* authorization, int channel)
{
    // The stream id channel * 100 + 2 must stay a valid int.
    const bool channelFits = channel >= 0 && channel <= (INT_MAX - 2) / 100;
    if (IsPlaying() || !ip || !channelFits) {
        SetPluginLastError(IsPlaying() ? PLUGIN_ERR_STATE : PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    // Channel 3 gives stream 302 for stream type 1 and 301 for other types. The port is cut to its
    // low 16 bits.
    const int stream = channel * 100 + (Config().GetStreamType() == 1 ? 2 : 1);
    const std::string url = std::string("rtsp://") + ip + ":" + std::to_string(port & 0xFFFF) +
                            "/PSIA/streaming/channels/" + std::to_string(stream);
    if (Play(url.c_str(), authorization, nullptr, nullptr, -1) != 0) {
        m_iChannel = -1;
        return -1;
    }
    m_strDeviceIP = ip;
    m_iChannel = channel;
    return 0;
}

// Opens a stream at the given URL, with optional start and stop times. The transcoding parameters
// are passed only for a playback URL that contains "transcoding", so SetTrsPlayBackParam has to be
// called beforehand. On failure the play state is left as it was.
int CPlayWindow::Play(const char* url, const char* authorization, const char* startTime, const char* stopTime,
                      int playbackType)
{
    if (IsPlaying() || !url) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    CTravenetDso& dso = Dso();
    dso.SetDisplayBuf(Config().GetBufferFrames());
    m_iUrlKind = GetUrlKindOf(url);
    const bool transcoded = m_iUrlKind == URLKIND_PLAYBACK && Has(LowerUrlHead(url), "transcoding");
    m_iPlayID = dso.Play(url, authorization, GetProtocolType(), m_hRenderWnd, startTime, stopTime, 0,
                         transcoded ? &m_trsParam : nullptr, m_srParam.on ? &m_srParam : nullptr, playbackType);
    if (!IsPlaying())
        return -1;
    StartDrawing(PLAYSTATE_PLAYING);
    return 0;
}

int CPlayWindow::ReversePlay(const char* url, const char* authorization, const char* startTime, const char* stopTime)
{
    if (IsPlaying()) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    CTravenetDso& dso = Dso();
    dso.SetDisplayBuf(Config().GetBufferFrames());
    m_iPlayID = dso.ReversePlay(url, authorization, GetProtocolType(), m_hRenderWnd, startTime, stopTime);
    if (!IsPlaying())
        return -1;
    m_iUrlKind = GetUrlKindOf(url);
    StartDrawing(PLAYSTATE_REVERSE);
    return 0;
}

// Needs a valid m_iPlayID. The library keeps this pane's address for DrawCallback, so the pane
// must live until Stop has removed the registration.
void CPlayWindow::StartDrawing(int state)
{
    Dso().RigisterDrawFun(m_iPlayID, DrawCallback, this);
    SetOverlayFlags();
    m_iPlayState = state;
}

int CPlayWindow::Stop()
{
    if (!IsPlaying()) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -2;
    }
    // Recording and zoom are ended while m_iPlayID is still valid; it is reset further down.
    StopRecord();
    if (m_iZoomRectToolOn || m_iEZoomOn)
        DisableZoom();
    CTravenetDso& dso = Dso();
    // The draw callback is removed before the stream closes, so that the closing stream no longer
    // has this pane to draw on.
    dso.RigisterDrawFun(m_iPlayID, nullptr, nullptr);
    dso.Stop(m_iPlayID);
    if (m_bPDCCallbackOn) {
        dso.RegAdditionFun(m_iPlayID, TN_ADDITION_KIND, nullptr, nullptr);
        m_bPDCCallbackOn = 0;
    }
    m_iPlayID = -1;
    m_iChannel = -1;
    // The next Play passes m_srParam only if it has been switched on again; m_trsParam, in
    // contrast, is kept.
    m_srParam.on = 0;
    // Without a render window (a destroyed pane) a null handle would repaint every window.
    if (m_hRenderWnd)
        InvalidateRect(m_hRenderWnd, nullptr, TRUE);
    m_iPlayState = PLAYSTATE_STOPPED;
    return 0;
}

// Runs one library call on the open stream and records the new state only if the call returns 0,
// so a refused command leaves the old state. Fast and Slow both record PLAYSTATE_PLAYING; the
// speed is not part of the state.
template <class Call> int CPlayWindow::PlayControl(Call call, int state)
{
    if (!IsPlaying()) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    if (call(Dso()) != 0)
        return -1;
    m_iPlayState = state;
    return 0;
}

int CPlayWindow::Pause()
{
    return PlayControl([this](CTravenetDso& dso) { return dso.Pause(m_iPlayID); }, PLAYSTATE_PAUSED);
}

int CPlayWindow::Resume()
{
    return PlayControl([this](CTravenetDso& dso) { return dso.Resume(m_iPlayID); }, PLAYSTATE_PLAYING);
}

int CPlayWindow::Fast()
{
    return PlayControl([this](CTravenetDso& dso) { return dso.Fast(m_iPlayID); }, PLAYSTATE_PLAYING);
}

int CPlayWindow::Slow()
{
    return PlayControl([this](CTravenetDso& dso) { return dso.Slow(m_iPlayID); }, PLAYSTATE_PLAYING);
}

int CPlayWindow::FrameForward()
{
    return PlayControl([this](CTravenetDso& dso) { return dso.FrameForward(m_iPlayID); }, PLAYSTATE_FRAME_STEP);
}

int CPlayWindow::ChangeRange(const char* startTime, const char* stopTime)
{
    return PlayControl([&](CTravenetDso& dso) { return dso.ChangeRange(m_iPlayID, startTime, stopTime); },
                       PLAYSTATE_PLAYING);
}

// Shared gate of the methods below: it sets the last error itself, so callers only choose their
// own failure value.
int CPlayWindow::RequireStream() const
{
    if (IsPlaying())
        return 0;
    SetPluginLastError(PLUGIN_ERR_STATE);
    return -1;
}

int CPlayWindow::GetPlayedTime()
{
    if (RequireStream() != 0)
        return 0;
    return Dso().GetPlayedTime(m_iPlayID);
}

time_t CPlayWindow::GetOSDTime()
{
    if (RequireStream() != 0)
        return 0;
    TN_OSD_TIME t = {};
    if (Dso().GetOSDTime(m_iPlayID, &t) != 0 || !IsValidOsdTime(t))
        return 0;
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. The
    // time is read as local time of this computer, and -1 lets mktime decide on daylight saving. A
    // result of 0 means that no time is available.
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    const time_t value = mktime(&local);
    return value == time_t(-1) ? 0 : value;
}

int CPlayWindow::OpenSound()
{
    if (RequireStream() != 0)
        return -1;
    return Dso().OpenSound(m_iPlayID) == 0 ? 0 : -1;
}

int CPlayWindow::SetVolume(int volume)
{
    if (RequireStream() != 0)
        return -1;
    if (volume < 0)
        volume = 0;
    if (volume > 100)
        volume = 100;
    // Maps 0 to 100 onto the library's 16-bit range; the limits above keep the cast in range. As
    // 0.01f lies slightly below 0.01 and the cast truncates, 100 gives 65534 and 50 gives 32767.
    const double scaled = double(volume) * double(0.01f) * 65535.0;
    return Dso().SetVolume(m_iPlayID, uint16_t(scaled)) == 0 ? 0 : -1;
}

int CPlayWindow::GetVolume()
{
    if (RequireStream() != 0)
        return 0;
    // Rounds by the first decimal, which makes up for the truncation in SetVolume: 65534 is 99.998
    // percent, its first decimal is 9, and the answer is 100.
    const double percent = double(Dso().GetVolume(m_iPlayID)) * 100.0 / 65535.0;
    const int whole = int(percent);
    return int(percent * 10.0) % 10 >= 5 ? whole + 1 : whole;
}

int CPlayWindow::EnableIVS(int type, int enable)
{
    if (RequireStream() != 0)
        return -1;
    return Dso().EnableIVS(m_iPlayID, type, enable) == 0 ? 0 : -1;
}

int CPlayWindow::SetReconnectInfo(const char* value)
{
    if (!IsPlaying())
        return -1;
    return Dso().SetReconnectInfo(m_iPlayID, value);
}

// Returns text such as 1920*1080, or empty text on failure. The pointer refers to a member that
// the next call rewrites, so a caller who needs the text longer must copy it.
const char* CPlayWindow::GetPictureSize()
{
    m_strPictureSize.clear();
    int32_t width = 0, height = 0;
    if (RequireStream() == 0 && Dso().GetPictureSize(m_iPlayID, &width, &height) == 0)
        m_strPictureSize = std::to_string(width) + "*" + std::to_string(height);
    return m_strPictureSize.c_str();
}

int CPlayWindow::SetTrsPlayBackParam(const TRANS_PLAYBACK_PARAM* param)
{
    if (!param)
        return -1;
    m_trsParam = *param;
    return 0;
}

void CPlayWindow::SetUrlKind(int kind)
{
    // The test relies on URLKIND_LIVE being the lowest and URLKIND_OTHER the highest value of the
    // kinds; a value outside is ignored.
    if (kind >= URLKIND_LIVE && kind <= URLKIND_OTHER)
        m_iUrlKind = kind;
}

int CPlayWindow::EnablePDC(int flag)
{
    if (RequireStream() != 0)
        return -1;
    if (flag == 1) {
        const int result = Dso().RegAdditionFun(m_iPlayID, TN_ADDITION_KIND, PDCCallback, this);
        if (result == -1)
            return -1;
        // Set only after the registration succeeds, because Stop uses it to decide whether there
        // is a callback to remove. When switching off, it is cleared first, so PDCCallback drops
        // records that still arrive.
        m_bPDCCallbackOn = 1;
        return result;
    }
    m_bPDCCallbackOn = 0;
    return Dso().RegAdditionFun(m_iPlayID, TN_ADDITION_KIND, nullptr, nullptr);
}

// Passes the current settings to the open stream. EnableIVS switches a whole kind, and
// RenderPrivateDataEx switches its parts by bit, so a kind with several parts must be on if one of
// them is. With human tracking at 1 and vehicle tracking at 0, kind 64 is on, its bit 1 is on and
// its bit 2 is off.
void CPlayWindow::SetOverlayFlags()
{
    const CLocalConfig& c = Config();
    CTravenetDso& dso = Dso();
    const int32_t play = m_iPlayID;
    dso.EnableIVS(play, 1, On(c.GetIVSMode()));
    dso.EnableIVS(play, 2, On(c.GetIVSMode()));
    dso.EnableIVS(play, 4, On(c.GetOSDPosInfo()));
    dso.EnableIVS(play, 8, On(c.GetOSDPicInfo()));
    dso.EnableIVS(play, 64, On(c.GetHumanTrack()) | On(c.GetVehicleTrack()));
    dso.RenderPrivateDataEx(play, 64, 1, On(c.GetHumanTrack()));
    dso.RenderPrivateDataEx(play, 64, 2, On(c.GetVehicleTrack()));
    dso.EnableIVS(play, 16,
                  c.GetShowFireBox() || c.GetShowFireDistance() || c.GetShowFireMaxTemp() || c.GetShowFireMaxTempPos());
    dso.RenderPrivateDataEx(play, 16, 1, c.GetShowFireBox());
    dso.RenderPrivateDataEx(play, 16, 2, c.GetShowFireMaxTemp());
    dso.RenderPrivateDataEx(play, 16, 4, c.GetShowFireMaxTempPos());
    dso.RenderPrivateDataEx(play, 16, 8, c.GetShowFireDistance());
    dso.EnableIVS(play, 32, c.GetShowTemPoint() || c.GetShowTemLine() || c.GetShowTemBox());
    dso.RenderPrivateDataEx(play, 32, 1, c.GetShowTemBox());
    dso.RenderPrivateDataEx(play, 32, 2, c.GetShowTemLine());
    dso.RenderPrivateDataEx(play, 32, 4, c.GetShowTemPoint());
    dso.SetOverlayPriInfoFlag(play, 32, c.GetCaptureTemp());
    dso.EnableIVS(play, 128, On(c.GetShieldMask()) | On(c.GetWasteGasDetection()));
    dso.RenderPrivateDataEx(play, 128, 1, On(c.GetShieldMask()));
    dso.RenderPrivateDataEx(play, 128, 2, On(c.GetWasteGasDetection()));
    dso.RenderPrivateDataEx(play, 128, 4, On(c.GetWasteGasDetection()));
}

void TN_CALL CPlayWindow::DrawCallback(int32_t, HDC dc, void* user)
{
    auto* pane = static_cast<CPlayWindow*>(user);
    if (!pane || !dc)
        return;
    const int mode = pane->GetPlayModeType();
    if (mode == PLAYMODE_FISHEYE)
        pane->DrawFishEyeOverlay(dc);
    // A tool that reports it has painted ends the drawing here, so the text overlay is not drawn
    // over it.
    if (pane->PaintDrawingTools(dc, mode))
        return;
    if (mode != PLAYMODE_TEXTOVERLAY && mode != PLAYMODE_OSDSETTING)
        return;
    int width, height;
    pane->GetVideoSize(width, height);
    pane->m_overlayDrawer.Draw(dc, width, height);
}

// The record's words 3 and 4 are the length and the address of the
// people-counting values, which the rule drawer of play mode 6 shows.
void TN_CALL CPlayWindow::PDCCallback(int32_t, const void* record, void* user)
{
    auto* pane = static_cast<CPlayWindow*>(user);
    if (!pane || !record || !pane->m_bPDCCallbackOn)
        return;
    const int32_t* words = static_cast<const int32_t*>(record);
    // Only records of the registered kind are used, and only in the play mode whose drawer shows
    // them. The record must hold at least five 32-bit words, as word 4 is read below.
    if (words[0] != TN_ADDITION_KIND || pane->GetPlayModeType() != PLAYMODE_SNAPDRAW)
        return;
    pane->m_snapDrawer.AdditionFunc(reinterpret_cast<const void*>(intptr_t(words[4])), words[3]);
}
