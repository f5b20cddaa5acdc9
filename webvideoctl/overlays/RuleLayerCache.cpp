#include "RuleLayerCache.h"

#include <algorithm>
#include <cstring>

#include "SnapGdiPrimitives.h"
#include "WinUtility.h"

namespace {

// The pixels of a device context that holds a 32-bit DIB section and draws
// through no clip region, mapping or mix mode of its own.
struct FramePixels {
    uint8_t* row0 = nullptr;
    ptrdiff_t rowStep = 0;
    int width = 0, height = 0;
};

// The description of a DIB section does not tell its row order: pixel (0, 0)
// is changed through GDI to see which row of memory holds it, then put back.
bool TopDownRows(HDC dc, const DIBSECTION& dib, bool& topDown)
{
    if (dib.dsBm.bmHeight <= 1)
        return true;
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    uint32_t* first = reinterpret_cast<uint32_t*>(bits);
    uint32_t* last = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(dib.dsBm.bmWidthBytes) * (dib.dsBm.bmHeight - 1));
    GdiFlush();
    const uint32_t firstWas = *first, lastWas = *last;
    SetPixelV(dc, 0, 0, GetPixel(dc, 0, 0) ^ 1);
    GdiFlush();
    const bool firstChanged = *first != firstWas, lastChanged = *last != lastWas;
    *first = firstWas;
    *last = lastWas;
    topDown = firstChanged;
    return firstChanged != lastChanged;
}

bool PlainFrame(HDC dc, FramePixels& out, CRuleLayerCache::RowOrder& memo)
{
    DIBSECTION dib;
    if (GetObject(GetCurrentObject(dc, OBJ_BITMAP), sizeof dib, &dib) != sizeof dib)
        return false;
    if (dib.dsBm.bmBitsPixel != 32 || !dib.dsBm.bmBits || dib.dsBmih.biCompression != BI_RGB)
        return false;
    if (GetMapMode(dc) != MM_TEXT || GetROP2(dc) != R2_COPYPEN || GetGraphicsMode(dc) != GM_COMPATIBLE)
        return false;
    POINT viewport, window;
    GetViewportOrgEx(dc, &viewport);
    GetWindowOrgEx(dc, &window);
    if (viewport.x || viewport.y || window.x || window.y)
        return false;
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    const int clipped = GetClipRgn(dc, clip);
    DeleteObject(clip);
    if (clipped != 0)
        return false;
    out.width = dib.dsBm.bmWidth;
    out.height = dib.dsBm.bmHeight;
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    const ptrdiff_t stride = dib.dsBm.bmWidthBytes;
    const HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    if (memo.bitmap != bitmap || memo.bits != bits) {
        if (!TopDownRows(dc, dib, memo.topDown))
            return false;
        memo.bitmap = bitmap;
        memo.bits = bits;
    }
    out.row0 = memo.topDown ? bits : bits + (out.height - 1) * stride;
    out.rowStep = memo.topDown ? stride : -stride;
    return true;
}

// A scratch picture of one colour with the frame's font and drawing state.
class Scratch {
public:
    Scratch(HDC frame, int w, int h, uint32_t fill) : m_dc(CreateCompatibleDC(frame)), m_pixels(size_t(w) * size_t(h))
    {
        BITMAPINFO info = TopDownBitmapInfo32(w, h);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldFont = SelectObject(m_dc, GetCurrentObject(frame, OBJ_FONT));
        SetTextColor(m_dc, GetTextColor(frame));
        SetBkColor(m_dc, GetBkColor(frame));
        SetBkMode(m_dc, GetBkMode(frame));
        if (m_bits)
            std::fill(m_bits, m_bits + m_pixels, fill);
    }
    ~Scratch()
    {
        SelectObject(m_dc, m_oldFont);
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool Valid() const { return m_bits != nullptr; }
    HDC Dc() const { return m_dc; }
    const uint32_t* Bits() const { return m_bits; }

private:
    HDC m_dc;
    size_t m_pixels;
    HBITMAP m_bitmap = nullptr;
    uint32_t* m_bits = nullptr;
    HGDIOBJ m_oldBitmap = nullptr, m_oldFont = nullptr;
};

} // namespace

// Keeps the labels of a paint instead of drawing them, while it is installed.
class CRuleLayerCache::Recorder : public SnapLabelRecorder {
public:
    explicit Recorder(std::vector<Label>* labels) : m_labels(labels), m_previous(SetSnapLabelRecorder(this)) {}
    ~Recorder() { SetSnapLabelRecorder(m_previous); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void Record(HDC hdc, const char* text, const RECT& rect, UINT format) override
    {
        if (GetBkMode(hdc) != TRANSPARENT)
            m_opaque = true;
        if (m_labels)
            m_labels->push_back({text, rect, format, GetTextColor(hdc)});
    }
    bool Opaque() const { return m_opaque; }

private:
    std::vector<Label>* m_labels;
    SnapLabelRecorder* m_previous;
    bool m_opaque = false;
};

CLabelCache& CRuleLayerCache::LabelsIn(COLORREF colour)
{
    for (ColourCache& c : m_labelCaches)
        if (c.colour == colour)
            return *c.labels;
    m_labelCaches.push_back(
        {colour, std::make_unique<CLabelCache>(colour, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)))});
    return *m_labelCaches.back().labels;
}

void CRuleLayerCache::Paint(HDC frame, int w, int h, Key key, const PaintFunction& paint)
{
    FramePixels pixels;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || !PlainFrame(frame, pixels, m_rowOrder)) {
        paint(frame);
        return;
    }
    // The paints set the colours and modes they draw with, and the labels are
    // laid in the frame's own font: the frame adds only its size to the key.
    key.insert(key.end(), {uint32_t(w), uint32_t(h)});
    if (!m_known || key != m_key) {
        m_key = std::move(key);
        m_known = true;
        m_direct = !Learn(frame, w, h, paint);
    }
    if (m_direct) {
        paint(frame);
        return;
    }
    GdiFlush(); // what GDI still holds for the frame lands first
    const uint32_t* from = m_pixels.data();
    for (const Run& run : m_runs) {
        if (run.y < pixels.height && run.x < pixels.width) {
            const size_t fits = std::min<size_t>(run.length, size_t(pixels.width - run.x));
            std::memcpy(reinterpret_cast<uint32_t*>(pixels.row0 + ptrdiff_t(run.y) * pixels.rowStep) + run.x, from,
                        fits * sizeof *from);
        }
        from += run.length;
    }
    if (m_labels.empty())
        return;
    // The labels by colour, each colour's in the order they were drawn.
    SetBkMode(frame, TRANSPARENT);
    for (size_t first = 0; first < m_labels.size(); ++first) {
        const COLORREF colour = m_labels[first].colour;
        if (std::any_of(m_labels.begin(), m_labels.begin() + ptrdiff_t(first),
                        [&](const Label& l) { return l.colour == colour; }))
            continue; // laid with the first of its colour
        CLabelCache& labels = LabelsIn(colour);
        SetTextColor(frame, colour);
        labels.BeginPaint(frame);
        for (size_t i = first; i < m_labels.size(); ++i)
            if (m_labels[i].colour == colour)
                labels.DrawLabel(frame, m_labels[i].text.c_str(), m_labels[i].rect, m_labels[i].format);
        labels.EndPaint();
    }
}

bool CRuleLayerCache::Learn(HDC frame, int w, int h, const PaintFunction& paint)
{
    m_runs.clear();
    m_pixels.clear();
    m_labels.clear();
    Scratch black(frame, w, h, 0x000000u), white(frame, w, h, 0xFFFFFFu);
    if (!black.Valid() || !white.Valid())
        return false;
    m_labels.clear();
    {
        Recorder kept(&m_labels);
        paint(black.Dc());
        if (kept.Opaque())
            return false;
    }
    {
        Recorder dropped(nullptr);
        paint(white.Dc());
    }
    GdiFlush();
    for (int y = 0; y < h; ++y) {
        const uint32_t* b = black.Bits() + size_t(y) * size_t(w);
        const uint32_t* wh = white.Bits() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (b[x] == 0x000000u && wh[x] == 0xFFFFFFu)
                continue; // untouched
            if (b[x] != wh[x])
                return false; // blends with what lies below
            const bool extends = !m_runs.empty() && m_runs.back().y == y &&
                                 m_runs.back().x + m_runs.back().length == x && m_runs.back().length < 65535;
            if (extends)
                ++m_runs.back().length;
            else
                m_runs.push_back({uint16_t(x), uint16_t(y), 1});
            m_pixels.push_back(b[x]);
        }
    }
    return true;
}
