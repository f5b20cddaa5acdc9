// Scripting members of fish-eye correction and the super-resolution view,
// carried out by the main window.
#include <cstdint>
#include <map>

#include "WebVideoActiveXCtrl.h"

namespace {

using C = CWebVideoActiveXCtrl;
using D = DispCall;
using W = CMainWindow;

// The zoom-out step is the page's speed negated; the most negative speed has
// no negation and is no valid speed either way.
int32_t Negated(int32_t speed)
{
    // A speed of 3 becomes -3. Negating INT32_MIN would overflow a signed integer, which is
    // undefined behaviour, so it becomes 2147483647 instead.
    return speed == INT32_MIN ? INT32_MAX : -speed;
}

} // namespace

// Pairs each dispatch id with a function that unpacks the prepared arguments, calls the main
// window and records the outcome. The control argument is left unnamed throughout, as the window
// alone does the work.
const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& FisheyeMembers()
{
    // Initialised on the first call and constant from then on. Both zoom members end in FECZoom
    // and differ only in sign: a speed of 4 arrives as 4 from FECZoomIn and as -4 from FECZoomOut.
    // FECSetPreset stores its outcome with SetBool, so its entry needs the boolean result type to
    // reach the page as VARIANT_TRUE or VARIANT_FALSE.
    static const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember> members = {
        {WVC_ID_VKB_ArrangeFECWindow, [](C&, D& c, W& w) { w.ArrangeFECWindow(c.Long(0), c.Text(1).c_str()); }},
        {WVC_ID_VKB_StartFECScan, [](C&, D& c, W& w) { c.SetLong(w.StartFECScan(c.Long(0))); }},
        {WVC_ID_VKB_StopFECScan, [](C&, D& c, W& w) { c.SetLong(w.StopFECScan()); }},
        {WVC_ID_VKB_SetCorrectionType, [](C&, D& c, W& w) { w.SetCorrectionType(c.Long(0)); }},
        {WVC_ID_VKB_SetPlaceType, [](C&, D& c, W& w) { w.SetPlaceType(c.Long(0)); }},
        {WVC_ID_VKB_FECZoomIn, [](C&, D& c, W& w) { c.SetLong(w.FECZoom(c.Long(0))); }},
        {WVC_ID_VKB_FECZoomOut, [](C&, D& c, W& w) { c.SetLong(w.FECZoom(Negated(c.Long(0)))); }},
        {WVC_ID_VKB_FECPTZ, [](C&, D& c, W& w) { c.SetLong(w.FECPTZ(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_FECGetPreset, [](C&, D& c, W& w) { c.SetText(w.FEC_GetPreset()); }},
        {WVC_ID_VKB_FECSetPreset, [](C&, D& c, W& w) { c.SetBool(w.FEC_SetPreset(c.Text(0).c_str())); }},
        {WVC_ID_VKB_SetFishParams, [](C&, D& c, W& w) { c.SetLong(w.SetFishParams(c.Text(0).c_str())); }},
        {WVC_ID_VKB_StartFECCruise, [](C&, D& c, W& w) { c.SetLong(w.StartFECCruise(c.Text(0).c_str())); }},
        {WVC_ID_VKB_StopFECCruise, [](C&, D& c, W& w) { c.SetLong(w.StopFECCruise()); }},
        {WVC_ID_VKB_FECGetBoxPosList, [](C&, D& c, W& w) { c.SetText(w.FECGetBoxPosList()); }},
        {WVC_ID_VKB_SetFishWndPty, [](C&, D& c, W& w) { w.SetFishWndPty(c.Long(0), c.Long(1), c.Long(2)); }},
        {WVC_ID_VKB_SetFishBoxListInfo, [](C&, D& c, W& w) { c.SetLong(w.SetFishBoxListByXml(c.Text(0).c_str())); }},
        {WVC_ID_VKB_StartFishListener,
         [](C&, D& c, W& w) {
             // Each text has its own string inside the DispCall, so the three pointers are valid
             // together for the length of this call.
             c.SetLong(w.StartFishListener(c.Text(0).c_str(), c.Text(1).c_str(), c.Text(2).c_str()));
         }},
        {WVC_ID_VKB_StopFishListener, [](C&, D& c, W& w) { c.SetLong(w.StopFishListener()); }},
        {WVC_ID_VKB_ClearAllWndFishBoxInfo, [](C&, D&, W& w) { w.ClearAllWndFishBoxInfo(); }},
        {WVC_ID_VKB_SR_Init, [](C&, D& c, W& w) { c.SetLong(w.SR_Init(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_SR_Zoom, [](C&, D& c, W& w) { c.SetLong(w.SR_Zoom(c.Long(0), c.Long(1), c.Long(2))); }},
        {WVC_ID_VKB_SR_PTZ, [](C&, D& c, W& w) { c.SetLong(w.SR_PTZ(c.Long(0), c.Long(1), c.Long(2))); }},
    };
    // Returned by reference to the static map; the functions capture nothing, so they can be
    // called again and again with different windows.
    return members;
}
