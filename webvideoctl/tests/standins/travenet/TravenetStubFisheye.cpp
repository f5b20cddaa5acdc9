// Fish-eye correction of the stand-in streaming library.
#include "TravenetStubFisheye.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>

#include "TravenetStub.h"
#include "TravenetStubInternal.h"

namespace {

// One corrected view, stored under the handle of the play that paints it. FecPlay copies a filled
// record into the map; later calls change that stored copy under the lock.
struct View {
    int32_t source = -1;
    TN_FEC_PARAM param = {};
    int32_t placeType = 0;
    int32_t viewCode = 0;
    TN_FecDrawCallback draw = nullptr;
    void* drawUser = nullptr;
    std::map<int32_t, float> values; // view values by kind
    bool hasRegion = false;
    int32_t region[4] = {};
};

// The mutex guards every other field here, because tests and the library's painting thread both
// reach them.
struct Views {
    std::mutex mutex;
    std::map<int32_t, View> byHandle;
    bool srSent = false;
    int32_t srPlay = -1;
    float sr[3] = {}; // pan, tilt, zoom step of the last super-resolution command
};

Views& V()
{
    static Views views;
    return views;
}

// Code in red, position in green and blue.
COLORREF ColourOf(const View& view)
{
    // A position from 0 to 1 maps to 0 to 250, clamped outside that range, so 0.5 gives 125. Red
    // ignores the low byte of the view code: 0x200 gives 0x10 + 2 * 0x18 = 0x40.
    const auto channel = [](float f) { return BYTE(f <= 0.0f ? 0 : f >= 1.0f ? 250 : int(f * 250.0f)); };
    return RGB(BYTE(0x10 + (view.viewCode >> 8) * 0x18), channel(view.param.ptzX), channel(view.param.ptzY));
}

// Paints the view's colour, then lets the pane draw on the frame.
void PaintView(int32_t handle, HDC dc, int width, int height)
{
    COLORREF colour;
    TN_FecDrawCallback draw;
    void* user;
    {
        // Colour and callback are copied out and the lock is released before drawing. The mutex is
        // not recursive, so a callback that called one of the view functions would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(V().mutex);
        auto it = V().byHandle.find(handle);
        // Without a stored view nothing is painted and no callback runs. This covers frames drawn
        // before FecPlay stores the view and after EndViewsOf removes it.
        if (it == V().byHandle.end())
            return;
        colour = ColourOf(it->second);
        draw = it->second.draw;
        user = it->second.drawUser;
    }
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT all = {0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // GDI batches drawing calls per thread; the flush completes the fill before the callback gets
    // the frame.
    GdiFlush();
    if (draw)
        draw(user, 0, 0, dc, width, height);
}

// Runs `action` on the view of a source; -1 with a bad-handle error for none.
template <class Action> int32_t WithView(int32_t source, int32_t view, Action action)
{
    // The lock is held while the action runs, so an action must not call WithView or take the
    // mutex itself. A negative source skips the ownership check, for calls that name only the
    // view.
    std::lock_guard<std::mutex> lock(V().mutex);
    auto it = V().byHandle.find(view);
    if (it == V().byHandle.end() || (source >= 0 && it->second.source != source))
        return tnstub::Fail(TNSTUB_ERR_BAD_HANDLE);
    return action(it->second);
}

} // namespace

// Starts a painted play and records the view under its handle. The painter outlives this call, so
// it shares ownership of the handle variable, which is atomic because the painting thread may read
// it while it is being assigned.
int32_t tnstub::FecPlay(int32_t port, HWND wnd, void* param, int32_t placeType, int32_t viewFlags)
{
    // A source given a scripted handle plays nothing here, and its views still play.
    if (!param || port < 0)
        return Fail(TNSTUB_ERR_ARGUMENT);
    View view;
    view.source = port;
    // The whole record is copied, so the caller's memory is not needed after the call.
    std::memcpy(&view.param, param, sizeof view.param);
    view.placeType = placeType;
    view.viewCode = viewFlags;
    // The play's handle is known once it runs: frames painted before the
    // view is stored keep the play's own colour. The core's lock is never
    // taken under the views' lock.
    auto handle = std::make_shared<std::atomic<int32_t>>(-1);
    *handle = StartPaintedPlay(wnd, [handle](HDC dc, int w, int h) { PaintView(*handle, dc, w, h); });
    std::lock_guard<std::mutex> lock(V().mutex);
    V().byHandle[*handle] = view;
    return *handle;
}

// Merges only the groups whose bit is set in the incoming mask: with TN_FEC_ZOOM alone the zoom
// changes, while position and core edges keep their stored values.
int32_t tnstub::FecUpDateParam(int32_t port, int32_t view, void* param)
{
    if (!param)
        return Fail(TNSTUB_ERR_ARGUMENT);
    TN_FEC_PARAM in;
    std::memcpy(&in, param, sizeof in);
    return WithView(port, view, [&](View& v) {
        TN_FEC_PARAM& p = v.param;
        if (in.mask & TN_FEC_CORE)
            p.coreLeft = in.coreLeft, p.coreRight = in.coreRight, p.coreTop = in.coreTop, p.coreBottom = in.coreBottom;
        if (in.mask & TN_FEC_ZOOM)
            p.zoom = in.zoom;
        if (in.mask & TN_FEC_WIDE_SCAN)
            p.wideScan = in.wideScan;
        if (in.mask & TN_FEC_PTZ)
            p.ptzX = in.ptzX, p.ptzY = in.ptzY;
        return 0;
    });
}

// Copies out the whole stored record, so the caller must provide room for a full TN_FEC_PARAM.
int32_t tnstub::FecGetParam(int32_t port, int32_t view, void* param)
{
    if (!param)
        return Fail(TNSTUB_ERR_ARGUMENT);
    return WithView(port, view, [&](View& v) {
        std::memcpy(param, &v.param, sizeof v.param);
        return 0;
    });
}

int32_t tnstub::FecTestScan(int32_t port, float* x, float* y)
{
    if (!x || !y || !HasPlay(port))
        return Fail(TNSTUB_ERR_ARGUMENT);
    // One scan step moves the view a hundredth to the right, round the picture.
    *x = *x + 0.01f >= 1.0f ? 0.0f : *x + 0.01f;
    // Only x moves: 0.5 becomes 0.51, while 0.995 would pass 1 and restarts at 0. The y value must
    // be given but stays as it was.
    return 0;
}

// Shifts the current position by the distance from centre to requested, without clamping. With
// current 0.5, centre 0.6 and requested 0.7, x becomes 0.6.
int32_t tnstub::FecPTZ2WindowEx(TN_POINTF* current, TN_POINTF* centre, TN_POINTF* requested, float* x, float* y)
{
    if (!current || !centre || !requested || !x || !y)
        return Fail(TNSTUB_ERR_ARGUMENT);
    *x = current->x + requested->x - centre->x;
    *y = current->y + requested->y - centre->y;
    return 0;
}

int32_t tnstub::FecIsInFinshDraw(int32_t port, float x, float y, int32_t* view)
{
    if (!view)
        return Fail(TNSTUB_ERR_ARGUMENT);
    // A view's outline: a tenth of the picture around its position.
    std::lock_guard<std::mutex> lock(V().mutex);
    // The map is ordered by handle, so where outlines overlap the lowest handle wins. Without a
    // hit the caller's value is left untouched and the answer is still 0, so a caller has to
    // preset it to recognise a miss.
    for (const auto& v : V().byHandle) {
        const TN_FEC_PARAM& p = v.second.param;
        // Only a view whose record carries the TN_FEC_PTZ bit has a position to hit. A view at 0.5
        // is hit at 0.45 but not at 0.65.
        if (v.second.source == port && (p.mask & TN_FEC_PTZ) && std::abs(p.ptzX - x) < 0.1f &&
            std::abs(p.ptzY - y) < 0.1f) {
            *view = v.first;
            return 0;
        }
    }
    return 0;
}

// Callback and user pointer change together under the lock, so PaintView never pairs one with the
// other's predecessor. A null callback leaves just the colour.
int32_t tnstub::FecRigisterDrawFun(int32_t view, TN_FecDrawCallback callback, void* user)
{
    return WithView(-1, view, [&](View& v) {
        v.draw = callback;
        v.drawUser = user;
        return 0;
    });
}

int32_t tnstub::FecGetViewParam(int32_t view, int32_t kind, void* value)
{
    if (!value)
        return Fail(TNSTUB_ERR_ARGUMENT);
    return WithView(-1, view, [&](View& v) {
        // A kind that was never set reads as 1.0.
        auto it = v.values.find(kind);
        const float stored = it == v.values.end() ? 1.0f : it->second;
        std::memcpy(value, &stored, sizeof stored);
        return 0;
    });
}

int32_t tnstub::FecSetViewParam(int32_t view, int32_t kind, int32_t value)
{
    float stored;
    // The integer parameter carries the bits of a float, not a number to convert: 0x3F800000 is
    // stored as 1.0.
    std::memcpy(&stored, &value, sizeof stored);
    return WithView(-1, view, [&](View& v) {
        v.values[kind] = stored;
        return 0;
    });
}

int32_t tnstub::FecSetDisplayRegion(int32_t view, const void* region)
{
    if (!region)
        return Fail(TNSTUB_ERR_ARGUMENT);
    return WithView(-1, view, [&](View& v) {
        // Reads four 32-bit integers from the caller. The separate flag lets TNS_FecRegion tell an
        // all-zero region from none.
        std::memcpy(v.region, region, sizeof v.region);
        v.hasRegion = true;
        return 0;
    });
}

int32_t tnstub::SrRotate(int32_t play, const void* command)
{
    if (!command)
        return Fail(TNSTUB_ERR_ARGUMENT);
    TN_SR_COMMAND c;
    // The axes pointer is compared with the address inside the caller's record, since the local
    // copy's own fields live elsewhere.
    std::memcpy(&c, command, sizeof c);
    // The record names its own angles.
    if (c.axes != &static_cast<const TN_SR_COMMAND*>(command)->fAxisX)
        return Fail(TNSTUB_ERR_ARGUMENT);
    std::lock_guard<std::mutex> lock(V().mutex);
    V().srSent = true;
    V().srPlay = play;
    V().sr[0] = c.fAxisX, V().sr[1] = c.fAxisY, V().sr[2] = c.zoomStep;
    return 0;
}

std::vector<int32_t> tnstub::EndViewsOf(int32_t source)
{
    std::vector<int32_t> ended;
    std::lock_guard<std::mutex> lock(V().mutex);
    // Erasing yields the next iterator, which keeps the walk valid. Only the records go here; the
    // plays under the returned handles are not stopped.
    for (auto it = V().byHandle.begin(); it != V().byHandle.end();) {
        if (it->second.source == source) {
            ended.push_back(it->first);
            it = V().byHandle.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

// C linkage keeps the exported names unmangled, so they can be looked up by plain name in the
// loaded module.
#define TNSTUB_API extern "C" __declspec(dllexport)

// Each output pointer may be null when the test does not need that value.
TNSTUB_API int32_t TNS_FecView(int32_t view, TN_FEC_PARAM* param, int32_t* placeType, int32_t* viewCode)
{
    return WithView(-1, view, [&](View& v) {
        if (param)
            *param = v.param;
        if (placeType)
            *placeType = v.placeType;
        if (viewCode)
            *viewCode = v.viewCode;
        return 0;
    });
}

// Uses the same ColourOf as the painter, so the result can be compared directly with a frame's
// pixel.
TNSTUB_API COLORREF TNS_FecViewColour(int32_t view)
{
    std::lock_guard<std::mutex> lock(V().mutex);
    auto it = V().byHandle.find(view);
    return it == V().byHandle.end() ? CLR_INVALID : ColourOf(it->second);
}

TNSTUB_API int32_t TNS_LastSrCommand(int32_t* play, float values[3])
{
    std::lock_guard<std::mutex> lock(V().mutex);
    // Before the first accepted command neither output is written.
    if (!V().srSent)
        return -1;
    *play = V().srPlay;
    std::memcpy(values, V().sr, sizeof V().sr);
    return 0;
}

TNSTUB_API int32_t TNS_FecRegion(int32_t view, int32_t region[4])
{
    return WithView(-1, view, [&](View& v) {
        // A known view without a region also answers -1, but leaves the last error alone.
        if (!v.hasRegion)
            return -1;
        std::memcpy(region, v.region, sizeof v.region);
        return 0;
    });
}
