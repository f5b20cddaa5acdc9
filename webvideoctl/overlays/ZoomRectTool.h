// The zoom rectangle tool of a pane: the user drags a rectangle over the
// picture. Mode 0 zooms the picture to it through the streaming library's
// display region and reports a SetEZoom document; mode 1 only reports the
// rectangle in a Set3DZoom document for a PTZ camera. Mouse calls come from
// the user-interface thread, Draw from the library's draw thread.
#pragma once

#include <cstdint>
#include <string>

#include "Lock.h"
#include "MouseDrawBase.h"
#include "TravenetDso.h"

enum ZoomToolMode : int32_t {
    ZOOMTOOL_EZOOM = 0,
    ZOOMTOOL_3D = 1,
};

enum ZoomToolInfoKind : int32_t {
    ZOOMINFO_3DZOOM = 1,
    ZOOMINFO_EZOOM = 2,
};

// What the tool hands its callback; the text is valid during the call only.
struct ZoomToolInfo {
    int32_t kind;
    const char* xml;
    int32_t reserved[3];
};

typedef void (*PFN_ZoomToolCallback)(ZoomToolInfo* info, void* user);

class CZoomRectTool : public CMouseDrawBase {
public:
    int MouseDown(const POINT* point, int width, int height) override;
    int MouseUp(const POINT* point, int width, int height) override;
    int MouseDrag(const POINT* point, int width, int height) override;

    // 0, or -1 when already on.
    int Enable(int mode, PFN_ZoomToolCallback callback, void* user);
    void Disable();
    // 0, or -1 when not on; only Disable then Enable resumes.
    int Pause();
    void SetPort(int32_t playHandle) { m_iPort = playHandle; }
    bool IsEnabled() const { return m_bEnabled != 0; }
    bool IsZoomed() const { return m_bZoomed != 0; }

protected:
    // The rectangle being dragged, read whole.
    RECT DragRect();

private:
    bool Active() const { return m_bEnabled && !m_bPaused; }
    void ApplyEZoomRect(const POINT& down, const POINT& up, int width, int height);
    void Send3DZoomRect(const POINT& down, const POINT& up, int width, int height);
    void Deliver(int32_t kind, const std::string& xml);

    uint8_t m_bEnabled = 0;
    uint8_t m_bPaused = 0;
    uint8_t m_bZoomed = 0;
    int32_t m_iMode = ZOOMTOOL_EZOOM;
    PFN_ZoomToolCallback m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    POINT m_ptDown = {0, 0};
    POINT m_ptLast = {0, 0};
    RECT m_rcDrag = {0, 0, 0, 0};
    CLock m_lock;
    int32_t m_iPort = -1;
    RECT m_rcCur = {0, 0, 0, 0};
    CTravenetDso m_dso;
};

// Outlines the dragged rectangle in red.
class CZoomRectTool_GDI : public CZoomRectTool {
public:
    CZoomRectTool_GDI();
    ~CZoomRectTool_GDI() override;
    void Draw(HDC dc, int width, int height) override;

private:
    HPEN m_hPen;
};
