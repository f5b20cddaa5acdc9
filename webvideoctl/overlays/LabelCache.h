// Labels painted without drawing their text again on every frame. What
// DrawTextA does to a label's pixels is learnt once per text, format, font and
// visible size: which pixels it touches and, for each kind of touched pixel, how
// every old channel value maps to the new one (anti-aliased glyph edges blend
// with the frame). Later paints apply that mapping to the frame's own pixels.
// Only 32-bit DIB sections in the plain text state qualify, and a label whose
// learnt mapping does not reproduce DrawTextA exactly on a test background is
// drawn with DrawTextA as before. No lock of its own: its owner's lock guards it.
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
    // texts are drawn in textColour on a transparent background.
    explicit CLabelCache(COLORREF textColour) : m_textColour(textColour) {}

    // Starts a paint on dc, whose text colour and background mode are already set.
    void BeginPaint(HDC dc);
    // As DrawTextA(dc, text, -1, &rect, format) on the paint's device context.
    void DrawLabel(HDC dc, const char* text, const RECT& rect, UINT format);
    // Drops the labels and fonts this paint did not use.
    void EndPaint();

private:
    // How DrawTextA changes one kind of touched pixel, byte by byte.
    struct PixelKind {
        uint32_t onBlack, onWhite; // what it makes of 0x00000000 and 0xFFFFFFFF
        enum {
            kLearning,
            kLearnt,
            kUnusable
        } state;
        uint8_t map[4][256];
        std::bitset<256> seen[4];
    };
    struct FontKinds {
        LOGFONTA font;
        std::deque<PixelKind> kinds; // stable addresses for the labels' pixels
        bool used;
    };
    struct Ink {
        uint32_t x, y; // in the label's visible part
        PixelKind* kind;
    };
    struct Label {
        const FontKinds* font;
        std::string text;
        UINT format;
        LONG width, height; // of the label's rectangle
        RECT visible;       // relative to the rectangle
        bool direct;        // the mapping did not hold: DrawTextA every time
        std::vector<Ink> ink;
        bool used;
    };
    // The paint's frame pixels, when they qualify.
    struct Frame {
        uint8_t* row0;
        ptrdiff_t rowStep;
        RECT clip;
        HFONT font;
        FontKinds* kinds;
    };
    class Scratch;

    bool OpenFrame(HDC dc);
    bool RowOrder(HDC dc, const DIBSECTION& dib, bool& topDown) const;
    FontKinds* KindsOf(const LOGFONTA& font);
    Label* Find(const char* text, const RECT& rect, UINT format, const RECT& visible);
    Label Learn(const char* text, const RECT& rect, UINT format, const RECT& visible);
    void LearnKinds(Scratch& scratch, const char* text, RECT local, UINT format, const std::vector<Ink>& ink);
    bool Holds(Scratch& scratch, const char* text, RECT local, UINT format, const std::vector<Ink>& ink);
    static void Apply(const std::vector<Ink>& ink, uint8_t* origin, ptrdiff_t rowStep);

    COLORREF m_textColour;
    bool m_frameOpen = false;
    Frame m_frame = {};
    std::vector<std::unique_ptr<FontKinds>> m_fonts;
    std::vector<Label> m_labels;
};
