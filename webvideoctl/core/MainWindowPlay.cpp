// Live view by channel and by page, playback, recording, snapshots and sound:
// the main window picks the pane and hands the work to it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LastError.h"
#include "MainWindow.h"
#include "XmlNode.h"

namespace {

// The channel of a pane that shows no live channel (idle, or a playback).
constexpr long kNoChannel = -1;

// The pane operation's result, or -1 when there is no pane.
template <class Result, class... Params, class... Args>
long Forward(CPlayWindow* pane, Result (CPlayWindow::*operation)(Params...), Args... args)
{
    // Params come from the member function and Args from the call, deduced separately, so an int
    // can be passed where the pane takes a long. A null pane gives the same -1 that a pane
    // operation may itself return, so the caller cannot tell the two apart by the result.
    return pane ? long((pane->*operation)(args...)) : -1;
}

// Any nonzero byte is written as "true", not only 1.
void AddFlag(XMLNode& parent, const char* name, uint8_t value)
{
    parent.addChild(name).setText(value ? "true" : "false");
}

} // namespace

// The pointer refers into m_playWnd, so callers never own it. Callers must handle null, which
// Forward turns into -1.
CPlayWindow* CMainWindow::ValidWnd(int index)
{
    return IsValidWndIndex(index) ? &m_playWnd[index] : nullptr;
}

// When several panes show the same channel, the lowest index wins, so the operations by channel
// reach only that pane.
int CMainWindow::FindWndByChannel(long channel) const
{
    // Idle and playback panes report this same value, so without the check a search for -1 would
    // find one of them.
    if (channel == kNoChannel)
        return -1;
    for (int i = 0; i < kPaneCount; ++i)
        if (m_playWnd[i].GetChannel() == channel)
            return i;
    return -1;
}

// Sets the last error on a miss, so callers only have to pass the null on as -1.
CPlayWindow* CMainWindow::WndShowingChannel(long channel)
{
    const int index = FindWndByChannel(channel);
    if (index < 0) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return nullptr;
    }
    return &m_playWnd[index];
}

// ---- by channel ------------------------------------------------------------------

long CMainWindow::StartRealPlay(long channel, int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::StartRealPlay, m_strIP.c_str(), int(m_wRTSPPort),
                   m_strAuthorization.c_str(), int(channel));
}

long CMainWindow::StopRealPlay(long channel)
{
    CPlayWindow* pane = WndShowingChannel(channel);
    if (!pane)
        return -1;
    // Page 0 means that no page is shown; it is set whether or not the pane's stop succeeds.
    m_iCurPage = 0;
    return pane->Stop();
}

long CMainWindow::StartRecord(long channel, const char* fileName)
{
    return Forward(WndShowingChannel(channel), &CPlayWindow::StartRecord, fileName);
}

long CMainWindow::StopRecord(long channel)
{
    return Forward(WndShowingChannel(channel), &CPlayWindow::StopRecord);
}
long CMainWindow::OpenSound(long channel)
{
    return Forward(WndShowingChannel(channel), &CPlayWindow::OpenSound);
}

// A channel that no pane shows fails (-1, last error 5) as the other channel
// operations do: nothing was set.
long CMainWindow::SetVolume(long channel, long volume)
{
    return Forward(WndShowingChannel(channel), &CPlayWindow::SetVolume, volume);
}

// ---- all panes and pages -----------------------------------------------------------

void CMainWindow::StopRealPlayAll()
{
    // Going through Stop(i) rather than the pane itself brings in the fisheye handling and the
    // render window layout. The results are ignored, so one failing pane does not keep the rest
    // running.
    for (int i = 0; i < kPaneCount; ++i)
        Stop(i);
    m_iCurPage = 0;
    FireAllWndInfo();
}

void CMainWindow::StartRealPlayAll()
{
    StopRealPlayAll();
    // With a split of 1 the count comes from the custom window list, otherwise from the grid,
    // capped by the channels that exist. A split of 4 with 10 channels gives min(16, 10) = 10, so
    // channels 1 to 10 go to panes 0 to 9.
    const uint32_t count = m_iSplitNum == 1
                               ? uint32_t(m_customWndList.GetCount())
                               : std::min(uint32_t(m_iSplitNum * m_iSplitNum), uint32_t(m_iTotalChannelNum));
    for (uint32_t i = 0; i < count && i < uint32_t(kPaneCount); ++i)
        StartRealPlay(long(i) + 1, int(i));
    // Has to follow StopRealPlayAll, which resets the page to 0.
    m_iCurPage = 1;
    FireAllWndInfo();
}

void CMainWindow::Nextpage()
{
    TurnPage(true);
}

void CMainWindow::Frontpage()
{
    TurnPage(false);
}

// Pages count from 1 and wrap at both ends; turning back while no page is shown
// goes to the last page.
void CMainWindow::TurnPage(bool forward)
{
    const uint32_t perPage = uint32_t(m_iSplitNum * m_iSplitNum);
    // Leaves before anything is stopped, so a split of 0 keeps the current view running.
    if (perPage == 0)
        return;
    // The channel and the page are both read before StopRealPlayAll, which stops the pane and
    // zeroes m_iCurPage.
    const long firstChannel = m_playWnd[0].GetChannel();
    const int32_t current = m_iCurPage;
    StopRealPlayAll();
    // With a single pane the page number is the channel number, so the channel actually on screen
    // takes precedence over the stored page. If channel 7 was started directly while the page is
    // 0, turning forward goes to 8.
    const int32_t from = m_iSplitNum == 1 && firstChannel != kNoChannel ? int32_t(firstChannel) : current;
    int32_t page = forward ? from + 1 : from - 1;
    if (forward && uint32_t(page) > uint32_t(m_iPageNum))
        page = 1;
    // Both page 1 (giving 0) and no page (giving -1) end up here when turning back.
    if (!forward && page < 1)
        page = m_iPageNum;
    m_iCurPage = page;
    if (m_iSplitNum == 1) {
        StartRealPlay(page, 0);
    } else {
        // With a split of 2, page 3 and 10 channels, first is 2 * 4 = 8; k = 0 and 1 start
        // channels 9 and 10 in panes 0 and 1, and the loop ends at k = 2 because 10 < 10 is false.
        const uint32_t first = uint32_t(page - 1) * perPage;
        for (uint32_t k = 0; k < perPage && first + k < uint32_t(m_iTotalChannelNum); ++k)
            StartRealPlay(long(first + k) + 1, int(k));
    }
    FireAllWndInfo();
}

void CMainWindow::StartRecordAll()
{
    // Panes with a negative play ID are skipped, and a pane that fails to record does not stop the
    // others.
    for (CPlayWindow& pane : m_playWnd)
        if (pane.GetPlayID() >= 0)
            pane.StartRecord("");
    FireAllWndInfo();
}

void CMainWindow::StopRecordAll()
{
    for (CPlayWindow& pane : m_playWnd)
        if (pane.IsRecording())
            pane.StopRecord();
    FireAllWndInfo();
}

// ---- by pane index --------------------------------------------------------------------

long CMainWindow::Play(const char* url, const char* authorization, int index, const char* start, const char* stop)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    // PlayFEC takes no pane index, yet the index must still be valid, because that pane gets the
    // zoom setup afterwards. Every pane is repositioned here, while ordinary playback repositions
    // only its own.
    if (m_iCorrectionType == 1) {
        if (PlayFEC(url, authorization, start, stop) != 0)
            return -1;
        for (CPlayWindow& each : m_playWnd)
            each.ResetPlayWindowPos(-1, -1);
        pane->FECZoomInit();
        return 0;
    }
    const long result = pane->Play(url, authorization, start, stop, m_iPlayBackType);
    if (result == 0)
        pane->ResetPlayWindowPos(-1, -1);
    return result;
}

// Unlike Play, this neither looks at the correction type nor passes on m_iPlayBackType.
long CMainWindow::ReversePlay(const char* url, const char* authorization, int index, const char* start,
                              const char* stop)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    const long result = pane->ReversePlay(url, authorization, start, stop);
    if (result == 0)
        pane->ResetPlayWindowPos(-1, -1);
    return result;
}

long CMainWindow::Stop(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    // Forgets the fisheye source before the stop, so it is cleared even if the stop then fails.
    if (m_iCorrectionType == 0 && index == m_iFECSrcWnd)
        m_iFECSrcWnd = -1;
    const long result = m_iCorrectionType == 1 ? StopFEC(index) : pane->Stop();
    if (result == 0)
        pane->LayoutRenderWindow(-1, -1, 0, -1);
    return result;
}

long CMainWindow::Pause(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::Pause);
}
long CMainWindow::Resume(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::Resume);
}
long CMainWindow::Fast(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::Fast);
}
long CMainWindow::Slow(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::Slow);
}
long CMainWindow::FrameForward(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::FrameForward);
}
long CMainWindow::GetPlayedTime(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::GetPlayedTime);
}
long CMainWindow::GetOSDTime(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::GetOSDTime);
}

long CMainWindow::ChangeRange(int index, const char* start, const char* stop)
{
    return Forward(ValidWnd(index), &CPlayWindow::ChangeRange, start, stop);
}

long CMainWindow::JPEGCapture(int index, const char* fileName)
{
    return Forward(ValidWnd(index), &CPlayWindow::Capture, fileName);
}

// Uses the same pane operation as StartRecord by channel, so either StopSave or StopRecord can end
// the recording of a live pane.
long CMainWindow::StartSave(int index, const char* fileName)
{
    return Forward(ValidWnd(index), &CPlayWindow::StartRecord, fileName);
}

long CMainWindow::StopSave(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::StopRecord);
}
long CMainWindow::OpenWndSound(int index)
{
    return Forward(ValidWnd(index), &CPlayWindow::OpenSound);
}

// Takes no index: the call goes straight to the library, not through a pane.
long CMainWindow::CloseSound()
{
    return Dso().CloseSound();
}

long CMainWindow::GetWndVolume(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    // The mask keeps the result within 0 to 65535, so a volume can never be mistaken for the -1 of
    // an invalid index.
    return pane ? long(pane->GetVolume() & 0xFFFF) : -1;
}

long CMainWindow::SetWndVolume(int index, long volume)
{
    return Forward(ValidWnd(index), &CPlayWindow::SetVolume, volume);
}

void CMainWindow::SetZeroChanInfo(long zeroChannelPlay, long enlarged, int index)
{
    // There is no result to return, so an invalid index is silently ignored.
    if (CPlayWindow* pane = ValidWnd(index))
        pane->SetZeroChanInfo(zeroChannelPlay, enlarged);
}

long CMainWindow::SetTrsPlayBackParam(int index, const char* xml)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    if (!xml || !*xml)
        return SetPluginLastError(PLUGIN_ERR_ARGUMENT), -1;
    const XMLNode document = XMLNode::parseString(xml);
    if (document.isEmpty())
        return SetPluginLastError(PLUGIN_ERR_XML_PARSE), -1;
    // A missing child yields an empty node, and so does a lookup in an empty node. The single
    // check below therefore also covers a missing CompressionInfo.
    const XMLNode root = document.getChildNode("CompressionInfo");
    const XMLNode bitrate = root.getChildNode("TransBitrate");
    const XMLNode frameRate = root.getChildNode("TransFrameRate");
    const XMLNode resolution = root.getChildNode("TransResolution");
    if (bitrate.isEmpty() || frameRate.isEmpty() || resolution.isEmpty())
        return -1;
    // An element without text counts as 0, as does text that atoi cannot read as a number.
    const auto number = [](const XMLNode& element) {
        const char* text = element.getText();
        return text ? std::atoi(text) : 0;
    };
    TRANS_PLAYBACK_PARAM record = {};
    // Only the low byte is kept: 300 would become 44.
    record.resolution = uint8_t(number(resolution) & 0xFF);
    record.bitrate = number(bitrate);
    record.frameRate = number(frameRate);
    return pane->SetTrsPlayBackParam(&record);
}

long CMainWindow::SetPlayBackType(long type)
{
    // Type 1 is stored as 0 and everything else as -1. Play hands the value to the pane, so a
    // change here takes effect at the next Play.
    m_iPlayBackType = type == 1 ? 0 : -1;
    return 0;
}

long CMainWindow::EnableIVS(int index, long type, long enable)
{
    return Forward(ValidWnd(index), &CPlayWindow::EnableIVS, type, enable);
}

long CMainWindow::SetReconnectInfo(int index, const char* xml)
{
    return Forward(ValidWnd(index), &CPlayWindow::SetReconnectInfo, xml);
}

std::string CMainWindow::GetPictureSize(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? std::string(pane->GetPictureSize()) : std::string();
}

// When the query fails, the text kept from the last successful call is returned, so m_strEngineCap
// is replaced only after a complete document has been built.
std::string CMainWindow::GetEngineSupport()
{
    TN_ENGINE_CAP cap;
    // Zeroed first, so that a field the query leaves untouched reads as not supported.
    std::memset(&cap, 0, sizeof cap);
    if (Dso().GetEngineSupport(&cap) != 0)
        return m_strEngineCap;
    XMLNode document = XMLNode::createDeclaration(true);
    XMLNode root = document.addChild("EngineCap");
    // The whole element is left out when the capability is absent, which keeps that case distinct
    // from one that is present with every flag "false".
    if (cap.hwDecodePresent) {
        XMLNode decode = root.addChild("HardDecodeCap");
        decode.addChild("GPUType").setText(std::to_string(cap.gpuType).c_str());
        AddFlag(decode, "D3D9Support", cap.hwDecodeD3D9);
        AddFlag(decode, "D3D11Support", cap.hwDecodeD3D11);
    }
    if (cap.renderPresent) {
        XMLNode render = root.addChild("RenderCap");
        AddFlag(render, "DDrawSupport", cap.renderDirectDraw);
        AddFlag(render, "D3D9SurfaceSupport", cap.renderD3D9Surface);
        AddFlag(render, "D3D9TextureSupport", cap.renderD3D9Texture);
        AddFlag(render, "D3D11Support", cap.renderD3D11);
    }
    m_strEngineCap = document.createXMLString();
    return m_strEngineCap;
}
