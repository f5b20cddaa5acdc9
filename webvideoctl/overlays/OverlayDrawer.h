// The overlay painter of a pane: its on-screen texts and fish-eye boxes, the
// dragging of texts with the mouse and the conversions between pane pixels,
// picture coordinates of the on-screen-text resolution and pane fractions.
#pragma once

#include <list>

#include "FishBoxList.h"
#include "LabelCache.h"
#include "Lock.h"
#include "MouseDrawBase.h"
#include "OsdConfig.h"

class COverlayDrawer : public CMouseDrawBase {
public:
    // Picks the first text under the point (in list order) to drag; 1 when one was.
    int MouseDown(const POINT* point, int width, int height) override;
    // 1 when a drag was under way; ends it.
    int MouseUp(const POINT* point, int width, int height) override;
    // Moves the picked text, snapped to its step and held inside the picture.
    int MouseDrag(const POINT* point, int width, int height) override;

    // The OSD document, valid until the next call.
    virtual const char* GetOSDXml();
    virtual int SetOSDXml(const char* xml);
    virtual int ClearTextOverlays();

    virtual void PaneToPicture(POINT& out, const POINT* in, int width, int height);
    virtual void PictureToPane(POINT& out, const POINT* in, int width, int height);
    virtual void PictureRectToPane(RECT& out, const int rect[4], int width, int height);
    virtual void PaneToFraction(float out[2], const POINT* in, int width, int height);
    virtual void FractionToPane(POINT& out, const float in[2], int width, int height);
    // box: centre as fractions, size in pixels.
    virtual void FishBoxToPaneRect(RECT& out, const float box[4], int targetWidth, int targetHeight, int width,
                                   int height);

protected:
    std::list<OSDOverlayInfo> SnapshotOverlays();

    COSDConfig m_osd;
    CFishBoxList m_fishBoxes;
    CLock m_lock;
    OSDOverlayInfo m_currentOverlay;
    uint8_t m_bOverlayDragging = 0;
    POINT m_pressPoint = {0, 0};
    POINT m_dragOrigin = {0, 0};
};

// GDI painting of the on-screen texts: red frames and red texts, the texts'
// pixels kept from one paint to the next (guarded by the painter's lock).
class COverlayDrawer_GDI : public COverlayDrawer {
public:
    COverlayDrawer_GDI();
    ~COverlayDrawer_GDI() override;
    void Draw(HDC dc, int width, int height) override;

private:
    HBRUSH m_hRedBrush;
    CLabelCache m_labels;
};
