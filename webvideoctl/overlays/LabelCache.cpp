#include "LabelCache.h"

#include <algorithm>
#include <cstring>

#include "WinUtility.h"

namespace {

const uint32_t kBlack = 0x00000000u;
const uint32_t kWhite = 0xFFFFFFFFu;
const int kChannels = 4; // the fourth byte of a 32-bit pixel counts too
const int kValues = 256;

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

} // namespace

// A 32-bit top-down DIB section of a label's visible part with the frame's
// font, text colour and transparent background, to watch DrawTextA on.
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
    uint32_t* Pixels() { return m_pixels; }
    size_t Count() const { return m_count; }
    LONG Width() const { return m_width; }
    uint32_t& At(const Ink& ink) { return m_pixels[size_t(ink.y) * size_t(m_width) + ink.x]; }
    void Fill(uint32_t pixel) { std::fill(m_pixels, m_pixels + m_count, pixel); }
    void Draw(const char* text, RECT local, UINT format)
    {
        DrawTextA(m_dc, text, -1, &local, format);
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
    m_frame.kinds = KindsOf(font);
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

CLabelCache::FontKinds* CLabelCache::KindsOf(const LOGFONTA& font)
{
    auto it = std::find_if(m_fonts.begin(), m_fonts.end(), [&](const std::unique_ptr<FontKinds>& f) {
        return std::memcmp(&f->font, &font, sizeof font) == 0;
    });
    if (it == m_fonts.end()) {
        m_fonts.push_back(std::unique_ptr<FontKinds>(new FontKinds{font, {}, false}));
        it = m_fonts.end() - 1;
    }
    (*it)->used = true;
    return it->get();
}

void CLabelCache::DrawLabel(HDC dc, const char* text, const RECT& rect, UINT format)
{
    RECT drawn = rect;
    if (!m_frameOpen) {
        DrawTextA(dc, text, -1, &drawn, format);
        return;
    }
    RECT visible;
    if (IntersectRect(&visible, &rect, &m_frame.clip))
        OffsetRect(&visible, -rect.left, -rect.top);
    else
        SetRectEmpty(&visible);
    Label* label = Find(text, rect, format, visible);
    if (!label) {
        m_labels.push_back(Learn(text, rect, format, visible));
        label = &m_labels.back();
    }
    label->used = true;
    if (label->direct) {
        DrawTextA(dc, text, -1, &drawn, format);
        return;
    }
    if (label->ink.empty())
        return;
    GdiFlush(); // the frame's pixels as GDI left them
    Apply(label->ink,
          m_frame.row0 + m_frame.rowStep * (rect.top + label->visible.top) +
              ptrdiff_t(sizeof(uint32_t)) * (rect.left + label->visible.left),
          m_frame.rowStep);
}

CLabelCache::Label* CLabelCache::Find(const char* text, const RECT& rect, UINT format, const RECT& visible)
{
    for (Label& label : m_labels)
        if (label.font == m_frame.kinds && label.format == format && label.width == rect.right - rect.left &&
            label.height == rect.bottom - rect.top && EqualRect(&label.visible, &visible) && label.text == text)
            return &label;
    return nullptr;
}

CLabelCache::Label CLabelCache::Learn(const char* text, const RECT& rect, UINT format, const RECT& visible)
{
    Label label = {m_frame.kinds, text, format, rect.right - rect.left, rect.bottom - rect.top, visible,
                   false,         {},   false};
    const LONG width = visible.right - visible.left, height = visible.bottom - visible.top;
    if (width <= 0 || height <= 0)
        return label; // none of it shows
    Scratch scratch(width, height, m_frame.font, m_textColour);
    label.direct = true;
    if (!scratch.Ready())
        return label;
    RECT local = rect;
    OffsetRect(&local, -rect.left - visible.left, -rect.top - visible.top);

    scratch.Fill(kBlack);
    scratch.Draw(text, local, format);
    const std::vector<uint32_t> onBlack(scratch.Pixels(), scratch.Pixels() + scratch.Count());
    scratch.Fill(kWhite);
    scratch.Draw(text, local, format);
    const uint32_t* onWhite = scratch.Pixels();
    bool learning = false;
    for (size_t i = 0; i < scratch.Count(); ++i) {
        if (onBlack[i] == kBlack && onWhite[i] == kWhite)
            continue; // untouched
        std::deque<PixelKind>& kinds = m_frame.kinds->kinds;
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const PixelKind& k) {
            return k.onBlack == onBlack[i] && k.onWhite == onWhite[i];
        });
        if (kind == kinds.end()) {
            kinds.push_back(PixelKind{onBlack[i], onWhite[i], PixelKind::kLearning, {}, {}});
            kind = kinds.end() - 1;
        }
        if (kind->state == PixelKind::kUnusable)
            return label;
        learning = learning || kind->state == PixelKind::kLearning;
        label.ink.push_back({uint32_t(i % size_t(width)), uint32_t(i / size_t(width)), &*kind});
    }
    if (learning)
        LearnKinds(scratch, text, local, format, label.ink);
    label.direct = !Holds(scratch, text, local, format, label.ink);
    return label;
}

// Runs DrawTextA over every value of every channel of the label's touched
// pixels and records, per kind, what each value becomes. A kind whose pixels
// disagree is no mapping and becomes unusable.
void CLabelCache::LearnKinds(Scratch& scratch, const char* text, RECT local, UINT format, const std::vector<Ink>& ink)
{
    for (int round = 0; round < kValues; ++round) {
        for (size_t j = 0; j < ink.size(); ++j)
            scratch.At(ink[j]) = LearningPixel(j, round);
        scratch.Draw(text, local, format);
        for (size_t j = 0; j < ink.size(); ++j) {
            PixelKind& kind = *ink[j].kind;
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
            i.kind->state = PixelKind::kLearnt;
}

// Whether applying the label's pixels to a noisy background gives exactly what
// DrawTextA gives on it.
bool CLabelCache::Holds(Scratch& scratch, const char* text, RECT local, UINT format, const std::vector<Ink>& ink)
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
    scratch.Draw(text, local, format);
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
    m_labels.erase(std::remove_if(m_labels.begin(), m_labels.end(), [](const Label& l) { return !l.used; }),
                   m_labels.end());
    m_fonts.erase(
        std::remove_if(m_fonts.begin(), m_fonts.end(), [](const std::unique_ptr<FontKinds>& f) { return !f->used; }),
        m_fonts.end());
    for (Label& label : m_labels)
        label.used = false;
    for (std::unique_ptr<FontKinds>& font : m_fonts)
        font->used = false;
    m_frameOpen = false;
}
