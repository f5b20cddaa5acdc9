// Scripting members of the region editor, the on-screen texts, the zoom tools
// and the snap-drawing pane choice.
#include "WebVideoActiveXCtrl.h"

const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& CWebVideoActiveXCtrl::DrawingMembers()
{
    using C = CWebVideoActiveXCtrl;
    using D = DispCall;
    using W = CMainWindow;
    static const std::map<DISPID, MainWindowMember> members = {
        // The region editor of pane 0.
        {WVC_ID_VKB_GetRegionInfo, [](C&, D& c, W& w) { c.SetText(w.GetRegionInfo(0)); }},
        {WVC_ID_VKB_SetRegionInfo, [](C&, D& c, W& w) { c.SetLong(w.SetRegionInfo(0, c.Text(0).c_str())); }},
        {WVC_ID_VKB_SetDrawStatus, [](C&, D& c, W& w) { c.SetLong(w.SetDrawStatus(0, c.Long(0) != 0 ? 1 : 0)); }},
        {WVC_ID_VKB_ClearRegion, [](C&, D& c, W& w) { c.SetLong(w.ClearRegion(0)); }},
        // The selected pane's on-screen texts.
        {WVC_ID_VKB_GetTextOverlay, [](C&, D& c, W& w) { c.SetText(w.GetTextOverlay()); }},
        {WVC_ID_VKB_SetTextOverlay, [](C&, D& c, W& w) { c.SetLong(w.SetTextOverlay(c.Text(0).c_str())); }},
        {WVC_ID_VKB_SetSnapDrawWndIndex, [](C&, D& c, W& w) { w.SetSnapDrawWndIndex(c.Long(0)); }},
        // Zoom tools and people counting by pane.
        {WVC_ID_VKB_EnableZoom, [](C&, D& c, W& w) { c.SetLong(w.EnableZoom(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_DisableZoom, [](C&, D& c, W& w) { w.DisableZoom(c.Long(0)); }},
        {WVC_ID_VKB_PauseZoom, [](C&, D& c, W& w) { c.SetLong(w.PauseZoom(c.Long(0))); }},
        {WVC_ID_VKB_EnablePDC, [](C&, D& c, W& w) { c.SetLong(w.EnablePDC(c.Long(0), c.Long(1))); }},
    };
    return members;
}
