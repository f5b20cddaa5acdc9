#include "LabelCache.h"

#include <algorithm>
#include <cstring>

#include "Lock.h"
#include "WinUtility.h"

// How DrawTextA changes one kind of touched pixel, byte by byte. Immutable once
// learnt, so paints read it without the store's lock.
struct CLabelCache::PixelKind {
    uint32_t onBlack, onWhite; // what it makes of 0x00000000 and 0xFFFFFFFF
    enum {
        kLearning,
        kLearnt,
        kUnusable
    } state;
    uint8_t map[4][256];
    std::bitset<256> seen[4];
};

namespace {

const uint32_t kBlack = 0x00000000u;
const uint32_t kWhite = 0xFFFFFFFFu;
const int kChannels = 4; // the fourth byte of a 32-bit pixel counts too
const int kValues = 256;
const char kFirstPrintable = 0x20, kLastPrintable = 0x7E;
const int kPrintables = kLastPrintable - kFirstPrintable + 1;
// The formats whose texts can be put together from their characters: one line
// from the rectangle's top, at its left or right edge.
const UINT kLeftFormat = DT_INTERNAL | DT_NOPREFIX, kRightFormat = DT_INTERNAL | DT_NOPREFIX | DT_RIGHT;
// One short text may match by chance where a longer one would not.
const int kChecksBeforeTrust = 3;

// The value the touched pixel `index` holds in learning round `round`: over
// all rounds each of its channels takes every value once, and its channels
// differ from each other and from its neighbours' in every round.
uint32_t LearningPixel(size_t index, int round)
{
    uint32_t pixel = 0;
    for (int c = 0; c < kChannels; ++c)
        pixel |= uint32_t((index * 167 + size_t(c) * 73 + size_t(round)) & 0xFF) << (8 * c);
    return pixel;
}

uint8_t Channel(uint32_t pixel, int c)
{
    return uint8_t(pixel >> (8 * c));
}

bool Printable(const char* text)
{
    for (; *text; ++text)
        if (*text < kFirstPrintable || *text > kLastPrintable)
            return false;
    return true;
}

// 0 for the left-aligned format, 1 for the right-aligned one, -1 for others.
int SideOf(UINT format)
{
    return format == kLeftFormat ? 0 : format == kRightFormat ? 1 : -1;
}

} // namespace

// What is learnt of one font in one text colour, for every cache of the
// process; the labels learnt with it hold it, as they point into its kinds.
struct CLabelCache::FontKinds {
    // One printable character drawn alone from the top left of a line: how far
    // it moves the pen and the pixels it touches, relative to where it starts.
    struct Glyph {
        struct Dot {
            int32_t dx, dy;
            const PixelKind* kind;
        };
        enum {
            kUnknown,
            kLearnt,
            kUnusable
        } state = kUnknown;
        LONG advance = 0;
        std::vector<Dot> dots;
    };

    LOGFONTA font;
    COLORREF colour;
    std::deque<PixelKind> kinds; // stable addresses for the labels' pixels
    Glyph glyphs[kPrintables];
    // Whether GDI places a text's characters at the sum of their advances
    // (glyphs[].advance): not so for fonts whose advances have fractions.
    enum {
        kUnmeasured,
        kAdditive,
        kNotAdditive
    } spacing = kUnmeasured;
    // Per side (SideOf): how many whole texts learnt equalled their characters
    // put together, and whether one did not. Texts are put together only after
    // kChecksBeforeTrust did and none failed.
    int layoutMatches[2] = {0, 0};
    bool layoutFailed[2] = {false, false};
    bool Composes(int side) const { return !layoutFailed[side] && layoutMatches[side] >= kChecksBeforeTrust; }
};

// The fonts every cache learnt lately and the labels learnt last; its lock
// guards them and all learning. A font or label dropped here lives on for as
// long as a cache's label holds it.
struct CLabelCache::Store {
    CLock lock;
    std::vector<std::shared_ptr<FontKinds>> fonts; // the last used at the back
    // The same text in the same place of equal panes (the time text, each
    // second) is learnt by the first pane and found by the others.
    std::deque<std::shared_ptr<const Label>> recent;

    std::shared_ptr<FontKinds> Find(const LOGFONTA& font, COLORREF colour)
    {
        const size_t kFonts = 16;
        auto found = std::find_if(fonts.begin(), fonts.end(), [&](const std::shared_ptr<FontKinds>& f) {
            return f->colour == colour && std::memcmp(&f->font, &font, sizeof font) == 0;
        });
        std::shared_ptr<FontKinds> kinds;
        if (found != fonts.end()) {
            kinds = *found;
            fonts.erase(found);
        } else {
            kinds.reset(new FontKinds{font, colour, {}, {}});
            if (fonts.size() == kFonts)
                fonts.erase(fonts.begin());
        }
        fonts.push_back(kinds);
        return kinds;
    }
};

CLabelCache::Store& CLabelCache::Shared()
{
    static Store store;
    return store;
}

// A 32-bit top-down DIB section with the frame's font, text colour and
// transparent background, to watch DrawTextA (or FrameRect) on.
class CLabelCache::Scratch {
public:
    Scratch(LONG width, LONG height, HFONT font, COLORREF colour)
        : m_dc(CreateCompatibleDC(nullptr)), m_count(size_t(width) * size_t(height)), m_width(width)
    {
        BITMAPINFO info = TopDownBitmapInfo32(width, height);
        void* bits = nullptr;
        m_bitmap = m_dc ? CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (!m_bitmap)
            return;
        m_pixels = static_cast<uint32_t*>(bits);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldFont = SelectObject(m_dc, font);
        SetBkMode(m_dc, TRANSPARENT);
        SetTextColor(m_dc, colour);
    }
    ~Scratch()
    {
        if (m_bitmap) {
            SelectObject(m_dc, m_oldFont);
            SelectObject(m_dc, m_oldBitmap);
            DeleteObject(m_bitmap);
        }
        if (m_dc)
            DeleteDC(m_dc);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool Ready() const { return m_pixels && m_oldFont; }
    HDC Dc() const { return m_dc; }
    uint32_t* Pixels() { return m_pixels; }
    size_t Count() const { return m_count; }
    LONG Width() const { return m_width; }
    uint32_t& At(const Ink& ink) { return m_pixels[size_t(ink.y) * size_t(m_width) + ink.x]; }
    void Fill(uint32_t pixel) { std::fill(m_pixels, m_pixels + m_count, pixel); }
    void Draw(const std::vector<Drawing>& drawings)
    {
        for (Drawing d : drawings)
            DrawTextA(m_dc, d.text, -1, &d.rect, d.format);
        GdiFlush();
    }

private:
    HDC m_dc;
    size_t m_count;
    LONG m_width;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
    uint32_t* m_pixels = nullptr;
};

void CLabelCache::BeginPaint(HDC dc)
{
    m_frameOpen = OpenFrame(dc);
}

// The frame qualifies when DrawTextA would write device pixels of a 32-bit DIB
// section at logical coordinates, with nothing but a rectangle clipping it, in
// the text state the scratch bitmap draws in.
bool CLabelCache::OpenFrame(HDC dc)
{
    POINT viewport, window;
    if (GetMapMode(dc) != MM_TEXT || GetGraphicsMode(dc) != GM_COMPATIBLE || GetLayout(dc) != 0 ||
        GetTextAlign(dc) != (TA_TOP | TA_LEFT | TA_NOUPDATECP) || GetTextCharacterExtra(dc) != 0 ||
        GetBkMode(dc) != TRANSPARENT || GetTextColor(dc) != m_textColour || !GetViewportOrgEx(dc, &viewport) ||
        !GetWindowOrgEx(dc, &window) || viewport.x || viewport.y || window.x || window.y)
        return false;
    DIBSECTION dib;
    if (GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof dib, &dib) != int(sizeof dib) || !dib.dsBm.bmBits ||
        dib.dsBm.bmBitsPixel != 32 || dib.dsBmih.biCompression != BI_RGB)
        return false;
    RECT clip;
    const int region = GetClipBox(dc, &clip);
    if (region != SIMPLEREGION && region != NULLREGION)
        return false;
    LOGFONTA font = {};
    m_frame.font = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    if (GetObjectA(m_frame.font, sizeof font, &font) != int(sizeof font))
        return false;

    const RECT bitmap = {0, 0, dib.dsBm.bmWidth, dib.dsBm.bmHeight};
    if (region == NULLREGION || !IntersectRect(&m_frame.clip, &clip, &bitmap))
        SetRectEmpty(&m_frame.clip);
    bool topDown = true;
    if (!IsRectEmpty(&m_frame.clip) && !RowOrder(dc, dib, topDown))
        return false;
    const ptrdiff_t stride = dib.dsBm.bmWidthBytes;
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    m_frame.row0 = topDown ? bits : bits + stride * (dib.dsBm.bmHeight - 1);
    m_frame.rowStep = topDown ? stride : -stride;
    Store& store = Shared();
    CAutoLock lock(store.lock);
    m_frame.kinds = store.Find(font, m_textColour);
    return true;
}

// The bitmap's description does not tell a top-down DIB section from a
// bottom-up one: one visible pixel is changed through GDI to see which row of
// memory it lives in, then put back. False when neither row changed.
bool CLabelCache::RowOrder(HDC dc, const DIBSECTION& dib, bool& topDown) const
{
    const LONG height = dib.dsBm.bmHeight;
    const LONG x = m_frame.clip.left;
    LONG y = m_frame.clip.top;
    if (2 * y == height - 1)
        y = m_frame.clip.bottom - 1; // the middle row is both
    if (2 * y == height - 1)
        return true; // and the only row shown
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    uint32_t* asTopDown = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(dib.dsBm.bmWidthBytes) * y) + x;
    uint32_t* asBottomUp = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(dib.dsBm.bmWidthBytes) * (height - 1 - y)) + x;
    GdiFlush();
    const uint32_t top = *asTopDown, bottom = *asBottomUp;
    SetPixelV(dc, x, y, RGB(Channel(top, 2), Channel(top, 1), Channel(top, 0) ^ 1));
    GdiFlush();
    const bool changedTop = *asTopDown != top, changedBottom = *asBottomUp != bottom;
    *asTopDown = top;
    *asBottomUp = bottom;
    topDown = changedTop;
    return changedTop != changedBottom;
}

// What the frame brush makes of every pixel it covers, whatever was there,
// seen once on a 3 x 3 scratch: the eight border pixels alike on black and on
// white, the middle one left alone. False when the brush is not that simple.
bool CLabelCache::LearnFramePixel()
{
    Scratch scratch(3, 3, m_frame.font, m_textColour);
    if (!scratch.Ready())
        return false;
    const RECT all = {0, 0, 3, 3};
    uint32_t seen[2][9];
    for (int pass = 0; pass < 2; ++pass) {
        scratch.Fill(pass ? kWhite : kBlack);
        FrameRect(scratch.Dc(), &all, m_frameBrush);
        GdiFlush();
        std::copy(scratch.Pixels(), scratch.Pixels() + 9, seen[pass]);
    }
    for (int i = 0; i < 9; ++i)
        if (i == 4 ? seen[0][i] != kBlack || seen[1][i] != kWhite
                   : seen[0][i] != seen[0][0] || seen[1][i] != seen[0][0])
            return false;
    m_framePixel = seen[0][0];
    return true;
}

void CLabelCache::DrawFrame(HDC dc, const RECT& rect)
{
    if (m_frameOpen && m_framePixelState == kFramePixelUnknown)
        m_framePixelState = LearnFramePixel() ? kFramePixelKnown : kFramePixelUnusable;
    if (!m_frameOpen || m_framePixelState != kFramePixelKnown) {
        FrameRect(dc, &rect, m_frameBrush);
        return;
    }
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return; // FrameRect draws nothing either
    const RECT edges[4] = {{rect.left, rect.top, rect.right, rect.top + 1},
                           {rect.left, rect.bottom - 1, rect.right, rect.bottom},
                           {rect.left, rect.top, rect.left + 1, rect.bottom},
                           {rect.right - 1, rect.top, rect.right, rect.bottom}};
    GdiFlush(); // the frame's pixels as GDI left them
    for (const RECT& edge : edges) {
        RECT shown;
        if (!IntersectRect(&shown, &edge, &m_frame.clip))
            continue;
        for (LONG y = shown.top; y < shown.bottom; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(m_frame.row0 + m_frame.rowStep * y);
            std::fill(row + shown.left, row + shown.right, m_framePixel);
        }
    }
}

RECT CLabelCache::VisiblePart(const RECT& rect) const
{
    RECT visible;
    if (IntersectRect(&visible, &rect, &m_frame.clip))
        OffsetRect(&visible, -rect.left, -rect.top);
    else
        SetRectEmpty(&visible);
    return visible;
}

void CLabelCache::DrawLabel(HDC dc, const char* text, const RECT& rect, UINT format)
{
    RECT drawn = rect;
    if (!m_frameOpen) {
        DrawTextA(dc, text, -1, &drawn, format);
        return;
    }
    const RECT visible = VisiblePart(rect);
    Shown* shown = Find(text, rect, format, visible);
    if (!shown) {
        m_labels.push_back({LabelFor(dc, text, rect, format, visible), false});
        shown = &m_labels.back();
    }
    shown->used = true;
    const Label& label = *shown->label;
    if (label.direct) {
        DrawTextA(dc, text, -1, &drawn, format);
        return;
    }
    if (label.ink.empty())
        return;
    GdiFlush(); // the frame's pixels as GDI left them
    Apply(label.ink,
          m_frame.row0 + m_frame.rowStep * (rect.top + label.visible.top) +
              ptrdiff_t(sizeof(uint32_t)) * (rect.left + label.visible.left),
          m_frame.rowStep);
}

bool CLabelCache::LabelPixels(const char* text, const RECT& rect, UINT format, HDC dc, std::vector<LabelPixel>& pixels,
                              std::shared_ptr<const void>& keep)
{
    if (!m_frameOpen)
        return false;
    const std::shared_ptr<const Label> label = LabelFor(dc, text, rect, format, VisiblePart(rect));
    if (label->direct)
        return false;
    const LONG left = rect.left + label->visible.left, top = rect.top + label->visible.top;
    for (const Ink& ink : label->ink)
        pixels.push_back({left + LONG(ink.x), top + LONG(ink.y), ink.kind->map});
    keep = label;
    return true;
}

bool CLabelCache::Label::Is(const FontKinds* otherFont, const char* otherText, const RECT& rect, UINT otherFormat,
                            const RECT& otherVisible) const
{
    return font.get() == otherFont && format == otherFormat && width == rect.right - rect.left &&
           height == rect.bottom - rect.top && EqualRect(&visible, &otherVisible) && text == otherText;
}

CLabelCache::Shown* CLabelCache::Find(const char* text, const RECT& rect, UINT format, const RECT& visible)
{
    for (Shown& shown : m_labels)
        if (shown.label->Is(m_frame.kinds.get(), text, rect, format, visible))
            return &shown;
    return nullptr;
}

// A label new to this cache: one another cache learnt lately, else learnt.
std::shared_ptr<const CLabelCache::Label> CLabelCache::LabelFor(HDC dc, const char* text, const RECT& rect, UINT format,
                                                                const RECT& visible)
{
    const size_t kRecentLabels = 256;
    Store& store = Shared();
    CAutoLock lock(store.lock);
    for (const std::shared_ptr<const Label>& label : store.recent)
        if (label->Is(m_frame.kinds.get(), text, rect, format, visible))
            return label;
    std::shared_ptr<Label> label(
        new Label{m_frame.kinds, text, format, rect.right - rect.left, rect.bottom - rect.top, visible, false, {}});
    Learn(dc, *label);
    store.recent.push_back(label);
    if (store.recent.size() > kRecentLabels)
        store.recent.pop_front();
    return label;
}

// Puts the label together from its characters when its font allows it, else
// learns it whole through DrawTextA.
void CLabelCache::Learn(HDC dc, Label& label)
{
    if (IsRectEmpty(&label.visible))
        return; // none of it shows
    FontKinds& font = *m_frame.kinds;
    const int side = SideOf(label.format);
    const bool composable = side >= 0 && Printable(label.text.c_str());
    if (composable && font.Composes(side) && Compose(dc, label, label.ink))
        return;
    label.ink.clear();
    label.direct = !LearnWhole(label);
    if (composable && !label.direct && !font.Composes(side) && !font.layoutFailed[side])
        CheckLayout(dc, label, side);
}

// Counts whether the label learnt whole equals its characters put together.
void CLabelCache::CheckLayout(HDC dc, const Label& label, int side)
{
    std::vector<Ink> composed;
    if (!Compose(dc, label, composed))
        return; // characters overlap or are unusable: says nothing of the layout
    std::sort(composed.begin(), composed.end(),
              [](const Ink& a, const Ink& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const bool same =
        std::equal(composed.begin(), composed.end(), label.ink.begin(), label.ink.end(),
                   [](const Ink& a, const Ink& b) { return a.x == b.x && a.y == b.y && a.kind == b.kind; });
    FontKinds& font = *m_frame.kinds;
    if (same)
        ++font.layoutMatches[side];
    else
        font.layoutFailed[side] = true;
}

// Finds the pixels that `drawings` touch on the scratch and their kinds, adding
// kinds new to the font; `learning` tells whether any still has to be learnt.
// False when one of them is unusable.
bool CLabelCache::TouchedPixels(Scratch& scratch, const std::vector<Drawing>& drawings, std::vector<Ink>& ink,
                                bool& learning)
{
    scratch.Fill(kBlack);
    scratch.Draw(drawings);
    const std::vector<uint32_t> onBlack(scratch.Pixels(), scratch.Pixels() + scratch.Count());
    scratch.Fill(kWhite);
    scratch.Draw(drawings);
    const uint32_t* onWhite = scratch.Pixels();
    const size_t width = size_t(scratch.Width());
    std::deque<PixelKind>& kinds = m_frame.kinds->kinds;
    learning = false;
    for (size_t i = 0; i < scratch.Count(); ++i) {
        if (onBlack[i] == kBlack && onWhite[i] == kWhite)
            continue; // untouched
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const PixelKind& k) {
            return k.onBlack == onBlack[i] && k.onWhite == onWhite[i];
        });
        if (kind == kinds.end()) {
            kinds.push_back(PixelKind{onBlack[i], onWhite[i], PixelKind::kLearning, {}, {}});
            kind = kinds.end() - 1;
        }
        if (kind->state == PixelKind::kUnusable)
            return false;
        learning = learning || kind->state == PixelKind::kLearning;
        ink.push_back({uint32_t(i % width), uint32_t(i / width), &*kind});
    }
    return true;
}

// Learns the label's pixels from DrawTextA of the whole text; false when the
// mapping does not hold for it.
bool CLabelCache::LearnWhole(Label& label)
{
    const LONG width = label.visible.right - label.visible.left, height = label.visible.bottom - label.visible.top;
    Scratch scratch(width, height, m_frame.font, m_textColour);
    if (!scratch.Ready())
        return false;
    RECT local = {0, 0, label.width, label.height};
    OffsetRect(&local, -label.visible.left, -label.visible.top);
    const std::vector<Drawing> drawings = {{label.text.c_str(), local, label.format}};
    bool learning = false;
    if (!TouchedPixels(scratch, drawings, label.ink, learning))
        return false;
    if (learning)
        LearnKinds(scratch, drawings, label.ink);
    return Holds(scratch, drawings, label.ink);
}

// The label's pixels as its characters' pixels side by side from the left or
// right edge of its rectangle, cut to the part that shows. False when a
// character is not known or two characters touch the same pixel (how they
// blend is not learnt).
bool CLabelCache::Compose(HDC dc, const Label& label, std::vector<Ink>& ink)
{
    const std::string& text = label.text;
    if (!MeasureAdvances(dc) || !LearnGlyphs(dc, text.c_str()))
        return false;
    const FontKinds::Glyph* glyphs = m_frame.kinds->glyphs;
    const RECT& visible = label.visible;
    const LONG shownWidth = visible.right - visible.left, shownHeight = visible.bottom - visible.top;
    std::vector<bool> touched(size_t(shownWidth) * size_t(shownHeight));
    LONG width = 0;
    for (char c : text)
        width += glyphs[c - kFirstPrintable].advance;
    LONG pen = SideOf(label.format) == 1 ? label.width - width : 0;
    for (char c : text) {
        const FontKinds::Glyph& glyph = glyphs[c - kFirstPrintable];
        for (const FontKinds::Glyph::Dot& dot : glyph.dots) {
            const LONG x = pen + dot.dx - visible.left, y = dot.dy - visible.top;
            if (x < 0 || y < 0 || x >= shownWidth || y >= shownHeight)
                continue;
            const size_t at = size_t(y) * size_t(shownWidth) + size_t(x);
            if (touched[at])
                return false;
            touched[at] = true;
            ink.push_back({uint32_t(x), uint32_t(y), dot.kind});
        }
        pen += glyph.advance;
    }
    return true;
}

// Learns the printable characters' advances once per font, and whether GDI
// lays a text out by adding them up: all of them twice over, measured whole,
// must end each character where the sum says.
bool CLabelCache::MeasureAdvances(HDC dc)
{
    FontKinds& font = *m_frame.kinds;
    if (font.spacing == FontKinds::kUnmeasured) {
        font.spacing = FontKinds::kNotAdditive;
        INT widths[kPrintables];
        std::string all;
        for (char c = kFirstPrintable; c <= kLastPrintable; ++c)
            all += c;
        all += all;
        std::vector<INT> ends(all.size());
        SIZE size;
        if (!GetCharWidth32A(dc, UINT(kFirstPrintable), UINT(kLastPrintable), widths) ||
            !GetTextExtentExPointA(dc, all.data(), int(all.size()), 0, nullptr, ends.data(), &size))
            return false;
        LONG sum = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            sum += widths[all[i] - kFirstPrintable];
            if (ends[i] != sum)
                return false;
        }
        if (size.cx != sum)
            return false;
        for (int i = 0; i < kPrintables; ++i)
            font.glyphs[i].advance = widths[i];
        font.spacing = FontKinds::kAdditive;
    }
    return font.spacing == FontKinds::kAdditive;
}

// Learns the text's characters the font does not know yet, each drawn alone in
// a slot of its own with room all around; a character reaching its slot's edge
// or whose pixels do not hold is unusable. False when one of the text's
// characters is unusable.
bool CLabelCache::LearnGlyphs(HDC dc, const char* text)
{
    FontKinds::Glyph* glyphs = m_frame.kinds->glyphs;
    std::string missing;
    for (const char* c = text; *c; ++c)
        if (glyphs[*c - kFirstPrintable].state == FontKinds::Glyph::kUnknown && missing.find(*c) == std::string::npos)
            missing += *c;
    if (!missing.empty()) {
        TEXTMETRICA metrics;
        if (!GetTextMetricsA(dc, &metrics))
            return false;
        const LONG margin = metrics.tmHeight + metrics.tmOverhang, height = metrics.tmHeight + 2 * margin;
        std::vector<std::string> characters;
        std::vector<LONG> slots(1, 0); // slot i from slots[i] to slots[i + 1]
        for (char c : missing) {
            characters.push_back(std::string(1, c));
            slots.push_back(slots.back() + glyphs[c - kFirstPrintable].advance + 2 * margin);
        }
        Scratch scratch(slots.back(), height, m_frame.font, m_textColour);
        if (!scratch.Ready())
            return false;
        std::vector<Drawing> drawings;
        for (size_t i = 0; i < missing.size(); ++i) {
            const RECT cell = {slots[i] + margin, margin, slots[i + 1] - margin, margin + metrics.tmHeight};
            drawings.push_back({characters[i].c_str(), cell, kLeftFormat | DT_NOCLIP});
        }
        std::vector<Ink> ink;
        bool learning = false;
        bool usable = TouchedPixels(scratch, drawings, ink, learning);
        if (usable && learning)
            LearnKinds(scratch, drawings, ink);
        usable = usable && Holds(scratch, drawings, ink);
        for (size_t i = 0; i < missing.size(); ++i) {
            FontKinds::Glyph& glyph = glyphs[missing[i] - kFirstPrintable];
            glyph.state = usable ? FontKinds::Glyph::kLearnt : FontKinds::Glyph::kUnusable;
            for (const Ink& dot : ink) {
                if (LONG(dot.x) < slots[i] || LONG(dot.x) >= slots[i + 1])
                    continue;
                if (LONG(dot.x) == slots[i] || LONG(dot.x) == slots[i + 1] - 1 || dot.y == 0 ||
                    LONG(dot.y) == height - 1)
                    glyph.state = FontKinds::Glyph::kUnusable;
                glyph.dots.push_back({LONG(dot.x) - slots[i] - margin, LONG(dot.y) - margin, dot.kind});
            }
        }
    }
    for (const char* c = text; *c; ++c)
        if (glyphs[*c - kFirstPrintable].state != FontKinds::Glyph::kLearnt)
            return false;
    return true;
}

// Runs DrawTextA over every value of every channel of the touched pixels and
// records, per kind, what each value becomes. A kind whose pixels disagree is
// no mapping and becomes unusable.
void CLabelCache::LearnKinds(Scratch& scratch, const std::vector<Drawing>& drawings, const std::vector<Ink>& ink)
{
    for (int round = 0; round < kValues; ++round) {
        for (size_t j = 0; j < ink.size(); ++j)
            scratch.At(ink[j]) = LearningPixel(j, round);
        scratch.Draw(drawings);
        for (size_t j = 0; j < ink.size(); ++j) {
            PixelKind& kind = const_cast<PixelKind&>(*ink[j].kind);
            if (kind.state != PixelKind::kLearning)
                continue;
            const uint32_t before = LearningPixel(j, round), after = scratch.At(ink[j]);
            for (int c = 0; c < kChannels; ++c) {
                const uint8_t from = Channel(before, c), to = Channel(after, c);
                if (kind.seen[c][from] && kind.map[c][from] != to)
                    kind.state = PixelKind::kUnusable;
                kind.seen[c][from] = true;
                kind.map[c][from] = to;
            }
        }
    }
    for (const Ink& i : ink)
        if (i.kind->state == PixelKind::kLearning)
            const_cast<PixelKind&>(*i.kind).state = PixelKind::kLearnt;
}

// Whether applying the touched pixels to a noisy background gives exactly what
// DrawTextA gives on it.
bool CLabelCache::Holds(Scratch& scratch, const std::vector<Drawing>& drawings, const std::vector<Ink>& ink)
{
    for (const Ink& i : ink)
        if (i.kind->state != PixelKind::kLearnt)
            return false;
    std::vector<uint32_t> expected(scratch.Count());
    uint32_t noise = 0x2545F491u;
    for (uint32_t& pixel : expected) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        pixel = noise;
    }
    std::copy(expected.begin(), expected.end(), scratch.Pixels());
    scratch.Draw(drawings);
    Apply(ink, reinterpret_cast<uint8_t*>(expected.data()), ptrdiff_t(sizeof(uint32_t)) * scratch.Width());
    return std::equal(expected.begin(), expected.end(), scratch.Pixels());
}

void CLabelCache::Apply(const std::vector<Ink>& ink, uint8_t* origin, ptrdiff_t rowStep)
{
    for (const Ink& i : ink) {
        uint32_t& pixel = reinterpret_cast<uint32_t*>(origin + rowStep * ptrdiff_t(i.y))[i.x];
        const uint8_t(&map)[4][256] = i.kind->map;
        const uint32_t v = pixel;
        pixel = uint32_t(map[0][v & 0xFF]) | uint32_t(map[1][(v >> 8) & 0xFF]) << 8 |
                uint32_t(map[2][(v >> 16) & 0xFF]) << 16 | uint32_t(map[3][v >> 24]) << 24;
    }
}

void CLabelCache::EndPaint()
{
    m_labels.erase(std::remove_if(m_labels.begin(), m_labels.end(), [](const Shown& s) { return !s.used; }),
                   m_labels.end());
    for (Shown& shown : m_labels)
        shown.used = false;
    m_frameOpen = false;
    m_frame.kinds.reset();
}
