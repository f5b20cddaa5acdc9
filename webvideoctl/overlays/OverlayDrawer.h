// The overlay painter of a pane: its on-screen texts and fish-eye boxes, the
// dragging of texts with the mouse and the conversions between pane pixels,
// picture coordinates of the on-screen-text resolution and pane fractions.
#pragma once

#include <functional>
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
    // Paints the shown fish-eye boxes.
    virtual void DrawFishBoxes(HDC dc, int targetWidth, int targetHeight, int width, int height) = 0;

    // ---- fish-eye boxes (ids 1..9; a size below 1 stands for 352 x 288) -------

    void AddOneFishEyeBox(int id, float x, float y, float zoom, bool shown, int width, int height, bool clamp);
    // Shows the box of the id alone and makes it the current box.
    void SelectFishBox(int id, int width, int height);
    void ShowFishBox(int id, int width, int height);
    void SetFishBoxZoom(int id, float zoom);
    void MoveFishBox(int id, const float pos[2], int width, int height);
    void SetFishBoxPos(int id, const float pos[2], float zoom, int width, int height);
    // 0.5 and (0, 0) for an id without a box.
    float GetFishBoxZoom(int id);
    void GetFishBoxPos(int id, float pos[2]);
    int ClearFishBoxes();
    // Picks the shown box under the point, the last painted first; 1 on a hit.
    int PickFishBox(const POINT* point, int width, int height);
    void GetDragFishBoxPos(float pos[2], const POINT* point, int width, int height);
    void DragCurFishBox(const float pos[2], int width, int height);
    void SetCurFishBoxPos(const float pos[2], int width, int height);
    // Action 2 advances the trace; kind 0 zeroes the point sequence, 1 sets it
    // to value, 2 advances it.
    void StepFishBoxSequence(int action, int kind, int value);
    int GetCurFishBoxId() const { return m_currentBox.id; }
    FishBoxInfo GetCurFishBox() const { return m_currentBox; }
    void GetCurFishBoxPos(float pos[2]) const;
    void SyncCurFishBoxPos(int width, int height);

protected:
    std::list<OSDOverlayInfo> SnapshotOverlays();
    std::list<FishBoxInfo> SnapshotFishBoxes();
    // Stores a box of an id that some box carries; false when none does.
    bool UpdateFishBox(int id, const std::function<void(FishBoxInfo&)>& change);
    void StoreFishBox(const FishBoxInfo& box);

    COSDConfig m_osd;
    CFishBoxList m_fishBoxes;
    CLock m_lock;
    OSDOverlayInfo m_currentOverlay;
    FishBoxInfo m_currentBox;
    uint8_t m_bOverlayDragging = 0;
    uint8_t m_bBoxDragging = 0;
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
    // Translucent yellow squares with their red numbers.
    void DrawFishBoxes(HDC dc, int targetWidth, int targetHeight, int width, int height) override;
    // The number of the sub-view a pane shows, in its top-left corner.
    virtual void DrawFishBoxNumber(HDC dc, int targetWidth, int targetHeight, int width, int height, int id);

private:
    // A box-number font, made again only when its size changes.
    struct NumberFont {
        int height = 0, width = 0;
        HFONT font = nullptr;
    };
    static HBITMAP CreateYellowPixel();
    static HFONT NumberFontOf(NumberFont& cached, int height, int width);

    HBRUSH m_hRedBrush;
    HBITMAP m_hYellowPixel; // stretched over a box with constant alpha
    HDC m_hYellowDC;
    CLabelCache m_labels;
    CLabelCache m_boxLabels; // the box numbers
    NumberFont m_boxFont, m_markFont;
};
