// Framed labels painted without drawing them again on every frame. What
// DrawTextA does to a label's pixels is learnt once per text, format, font and
// visible size: which pixels it touches and, for each kind of touched pixel, how
// every old channel value maps to the new one (anti-aliased glyph edges blend
// with the frame). Later paints apply that mapping to the frame's own pixels.
// What is learnt serves every cache of the process: a font's kinds and its
// printable characters' pixels, and the labels learnt last, so equal panes
// learn the same text once. A new single-line text (the time, every second) is
// put together from its characters without DrawTextA once three texts of the
// font learnt whole matched their composition. Only 32-bit DIB sections in the
// plain text state qualify, and a label whose learnt mapping does not reproduce
// DrawTextA exactly on a test background is drawn with DrawTextA as before.
// A cache has no lock of its own (its owner's lock guards it); what the caches
// share has one.
#pragma once

#include <windows.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CLabelCache {
public:
    // Frames are drawn with frameBrush (solid, not owned), texts in textColour
    // on a transparent background.
    CLabelCache(COLORREF textColour, HBRUSH frameBrush) : m_textColour(textColour), m_frameBrush(frameBrush) {}

    // Starts a paint on dc, whose text colour and background mode are already set.
    void BeginPaint(HDC dc);
    // As FrameRect(dc, &rect, frameBrush) on the paint's device context.
    void DrawFrame(HDC dc, const RECT& rect);
    // As DrawTextA(dc, text, -1, &rect, format) on the paint's device context.
    void DrawLabel(HDC dc, const char* text, const RECT& rect, UINT format);
    // Drops the labels this paint did not use.
    void EndPaint();

    // One pixel of a label: its place in the frame and what DrawTextA makes of
    // each value of each of its four bytes.
    struct LabelPixel {
        LONG x, y;
        const uint8_t (*map)[256];
    };
    // For a painter that lays the same labels on many frames alike: the pixels
    // DrawLabel would change for the label in the paint now open, learnt here
    // or found among those the store learnt last, and `keep`, which keeps their
    // maps alive. False when DrawLabel would draw it with DrawTextA.
    bool LabelPixels(const char* text, const RECT& rect, UINT format, HDC dc, std::vector<LabelPixel>& pixels,
                     std::shared_ptr<const void>& keep);

private:
    struct PixelKind;
    struct FontKinds; // what is learnt of one font
    struct Store;     // what every cache of the process shares
    struct Ink {
        uint32_t x, y; // in the label's visible part
        const PixelKind* kind;
    };
    struct Label {
        std::shared_ptr<const FontKinds> font;
        std::string text;
        UINT format;
        LONG width, height; // of the label's rectangle
        RECT visible;       // relative to the rectangle
        bool direct;        // the mapping did not hold: DrawTextA every time
        std::vector<Ink> ink;

        bool Is(const FontKinds* otherFont, const char* otherText, const RECT& rect, UINT otherFormat,
                const RECT& otherVisible) const;
    };
    // A label this cache paints, learnt here or by another cache; immutable.
    struct Shown {
        std::shared_ptr<const Label> label;
        bool used;
    };
    // The paint's frame pixels, when they qualify.
    struct Frame {
        uint8_t* row0;
        ptrdiff_t rowStep;
        RECT clip;
        HFONT font;
        std::shared_ptr<FontKinds> kinds;
    };
    // One DrawTextA call on a scratch bitmap.
    struct Drawing {
        const char* text;
        RECT rect;
        UINT format;
    };
    class Scratch;

    bool OpenFrame(HDC dc);
    RECT VisiblePart(const RECT& rect) const; // relative to rect
    bool RowOrder(HDC dc, const DIBSECTION& dib, bool& topDown) const;
    bool LearnFramePixel();
    static Store& Shared();
    Shown* Find(const char* text, const RECT& rect, UINT format, const RECT& visible);
    std::shared_ptr<const Label> LabelFor(HDC dc, const char* text, const RECT& rect, UINT format, const RECT& visible);
    void Learn(HDC dc, Label& label);
    bool LearnWhole(Label& label);
    void CheckLayout(HDC dc, const Label& label, int side);
    bool Compose(HDC dc, const Label& label, std::vector<Ink>& ink);
    bool MeasureAdvances(HDC dc);
    bool LearnGlyphs(HDC dc, const char* text);
    bool TouchedPixels(Scratch& scratch, const std::vector<Drawing>& drawings, std::vector<Ink>& ink, bool& learning);
    void LearnKinds(Scratch& scratch, const std::vector<Drawing>& drawings, const std::vector<Ink>& ink);
    bool Holds(Scratch& scratch, const std::vector<Drawing>& drawings, const std::vector<Ink>& ink);
    static void Apply(const std::vector<Ink>& ink, uint8_t* origin, ptrdiff_t rowStep);

    COLORREF m_textColour;
    HBRUSH m_frameBrush;
    enum {
        kFramePixelUnknown,
        kFramePixelKnown,
        kFramePixelUnusable // FrameRect every time
    } m_framePixelState = kFramePixelUnknown;
    uint32_t m_framePixel = 0;
    bool m_frameOpen = false;
    Frame m_frame = {};
    std::vector<Shown> m_labels;
};
