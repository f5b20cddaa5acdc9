// The main window's drawing and zoom commands: each picks its pane and hands
// the call to the pane operation of the same name. An index outside 0..63
// gives -1 (text getters: no text) before any pane is touched.
#include "MainWindow.h"

namespace {

const char* TextOr(const char* text)
{
    return text ? text : "";
}

} // namespace

std::string CMainWindow::GetRegionInfo(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? std::string(TextOr(pane->GetRegionInfo())) : std::string();
}

long CMainWindow::SetRegionInfo(int index, const char* xml)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->SetRegionInfo(xml) : -1;
}

long CMainWindow::SetDrawStatus(int index, int flag)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->SetDrawStatus(flag) : -1;
}

long CMainWindow::ClearRegion(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->ClearRegion() : -1;
}

std::string CMainWindow::GetTextOverlay()
{
    CPlayWindow* pane = ValidWnd(m_iSelectWnd);
    return pane ? std::string(TextOr(pane->GetTextOverlay())) : std::string();
}

long CMainWindow::SetTextOverlay(const char* xml)
{
    CPlayWindow* pane = ValidWnd(m_iSelectWnd);
    return pane ? pane->SetTextOverlay(xml) : -1;
}

long CMainWindow::SetSnapDrawWndIndex(int index)
{
    m_bFixedSnapDrawWnd = IsValidWndIndex(index);
    m_iSnapDrawWnd = m_bFixedSnapDrawWnd ? index : -1;
    return m_bFixedSnapDrawWnd ? 1 : 0;
}

int CMainWindow::GetSnapDrawWnd() const
{
    return m_bFixedSnapDrawWnd ? m_iSnapDrawWnd : m_iSelectWnd;
}

long CMainWindow::EnablePDC(int index, int flag)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->EnablePDC(flag) : -1;
}

long CMainWindow::EnableZoom(int index, int type)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->EnableZoom(type) : -1;
}

void CMainWindow::DisableZoom(int index)
{
    if (CPlayWindow* pane = ValidWnd(index))
        pane->DisableZoom();
}

long CMainWindow::PauseZoom(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->PauseZoom() : -1;
}
