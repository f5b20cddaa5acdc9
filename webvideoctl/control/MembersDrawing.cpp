// Scripting members of the region editor, the on-screen texts, the zoom tools,
// the rule drawer and the search region.
#include "WebVideoActiveXCtrl.h"

// Gives the map from a dispatch id to the function that carries out that member on the main
// window. Each function takes its arguments from the DispCall by position, calls the window and
// stores what comes back, if anything, as the result. The DispCall must have been prepared first,
// since Long and Text index their lists without a check. The position and accessor have to agree
// with the entry's params: SetSnapPointInfo reads Long(0) and Text(1), so its first parameter must
// be a long and its second a text.
const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& DrawingMembers()
{
    using C = CWebVideoActiveXCtrl;
    using D = DispCall;
    using W = CMainWindow;
    // Built once, on the first call, and shared by later ones. An id listed twice would keep only
    // its first function, with no error. Functions that set no result, such as the one for
    // DisableZoom, leave the initial value in place, so an entry declared to return a long would
    // answer -1. SetDrawStatus folds its argument to 0 or 1: a page passing 5 sends 1. Text
    // pointers handed to the window belong to the DispCall and last no longer than it does.
    static const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember> members = {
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
        // The rule drawer: pane 0, the snap-drawing pane or the given one.
        {WVC_ID_VKB_SetSnapLineInfo, [](C&, D& c, W& w) { c.SetLong(w.SetSnapLineInfo(0, c.Text(0).c_str())); }},
        {WVC_ID_VKB_GetSnapLineInfo, [](C&, D& c, W& w) { c.SetText(w.GetSnapLineInfo(0)); }},
        {WVC_ID_VKB_SetSnapPolygonInfo, [](C&, D& c, W& w) { c.SetLong(w.SetSnapPolygonInfo(c.Text(0).c_str())); }},
        {WVC_ID_VKB_GetSnapPolygonInfo, [](C&, D& c, W& w) { c.SetText(w.GetSnapPolygonInfo()); }},
        {WVC_ID_VKB_SetSnapPointInfo,
         [](C&, D& c, W& w) { c.SetLong(w.SetSnapPointInfo(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_VKB_GetSnapPointInfo, [](C&, D& c, W& w) { c.SetText(w.GetSnapPointInfo(c.Long(0))); }},
        {WVC_ID_VKB_SetSnapDrawMode, [](C&, D& c, W& w) { c.SetLong(w.SetSnapDrawMode(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_ClearSnapInfo, [](C&, D& c, W& w) { c.SetLong(w.ClearSnapInfo(c.Long(0))); }},
        {WVC_ID_VKB_ClearTargetPolygon, [](C&, D& c, W& w) { c.SetLong(w.ClearTargetPolygon(c.Text(0).c_str())); }},
        {WVC_ID_VKB_SelectDraw, [](C&, D& c, W& w) { c.SetLong(w.SelectDraw(c.Long(0), c.Long(1), c.Long(2))); }},
        {WVC_ID_VKB_GetSnapPolygonByRoadLine,
         [](C&, D& c, W& w) { c.SetText(w.GetSnapPolygonByRoadLine(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_VKB_SnapLoadImage, [](C&, D& c, W& w) { c.SetLong(w.SnapLoadImage(0, c.Text(0).c_str())); }},
        {WVC_ID_VKB_SetImgZoomInfo, [](C&, D& c, W& w) { c.SetLong(w.SetImgZoomInfo(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_VKB_EnableImgZoom, [](C&, D& c, W& w) { w.EnableImgZoom(c.Long(0), c.Long(1)); }},
        {WVC_ID_VKB_EnableRuler,
         [](C&, D& c, W& w) { c.SetLong(w.EnableRuler(c.Long(0), c.Long(1), c.Long(2), c.Long(3))); }},
        {WVC_ID_VKB_DisableRuler, [](C&, D& c, W& w) { w.DisableRuler(c.Long(0)); }},
        // The search region of play mode 0.
        {WVC_ID_VKB_SetPlaybackDrawType,
         [](C&, D& c, W& w) { c.SetLong(w.SetPlaybackDrawType(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_GetDrawLineInfo, [](C&, D& c, W& w) { c.SetText(w.GetDrawLineInfo(c.Long(0))); }},
        {WVC_ID_VKB_ClearDrawLineInfo, [](C&, D& c, W& w) { c.SetLong(w.ClearDrawLineInfo(c.Long(0))); }},
    };
    // The reference stays valid after the return because the map is static, so a caller can search
    // it without copying.
    return members;
}
