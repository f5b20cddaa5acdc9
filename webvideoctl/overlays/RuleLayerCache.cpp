/*
 * Replays an overlay from pixels learnt once instead of painting it on every frame. When the key
 * changes, each new stroke is painted on a black and on a white scratch picture; pixels that agree
 * are its ink, and its labels are recorded apart. Compose merges ink and labels into runs of one
 * colour and pixels that map what lies below, as offsets into the frame's memory, and Paint writes
 * these straight into the frame. If the frame is not a plain 32-bit picture, or a stroke cannot be
 * learnt, the strokes paint directly.
 */
#include "RuleLayerCache.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "SnapGdiPrimitives.h"
#include "WinUtility.h"

namespace {

using FramePixels = CRuleLayerCache::FramePixels;

// The description of a DIB section does not tell its row order: pixel (0, 0)
// is changed through GDI to see which row of memory holds it, then put back.
bool TopDownRows(HDC dc, const DIBSECTION& dib, bool& topDown)
{
    // With a single row both orders give the same address, so topDown may stay as it was.
    if (dib.dsBm.bmHeight <= 1)
        return true;
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    uint32_t* first = reinterpret_cast<uint32_t*>(bits);
    uint32_t* last = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(dib.dsBm.bmWidthBytes) * (dib.dsBm.bmHeight - 1));
    // GDI batches its drawing; without the flush, pending calls could land between the reads below
    // and be taken for the probe.
    GdiFlush();
    const uint32_t firstWas = *first, lastWas = *last;
    // Flipping the lowest bit of red is enough to change the stored value.
    SetPixelV(dc, 0, 0, GetPixel(dc, 0, 0) ^ 1);
    GdiFlush();
    const bool firstChanged = *first != firstWas, lastChanged = *last != lastWas;
    *first = firstWas;
    *last = lastWas;
    topDown = firstChanged;
    // Exactly one of the two rows must have changed. If neither or both did, the order is unknown
    // and the frame counts as not plain.
    return firstChanged != lastChanged;
}

// Accepts a frame only when writing to its memory puts pixels where GDI would: 32-bit
// uncompressed, logical units equal to pixels, no shifted origin and no clip region.
bool PlainFrame(HDC dc, FramePixels& out, CRuleLayerCache::RowOrder& memo)
{
    DIBSECTION dib;
    const HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    // GetObject fills a whole DIBSECTION for a DIB section only; for other bitmaps it returns a
    // smaller size.
    if (GetObject(bitmap, sizeof dib, &dib) != sizeof dib)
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
    out.width = dib.dsBm.bmWidth;
    out.height = dib.dsBm.bmHeight;
    // Ink runs store their coordinates in 16 bits.
    if (out.width <= 0 || out.height <= 0 || out.width > 65535 || out.height > 65535)
        return false;
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    const int clipped = GetClipRgn(dc, clip);
    DeleteObject(clip);
    // GetClipRgn answers 0 when there is no clip region, 1 when there is one and -1 on failure;
    // the last two both refuse the frame.
    if (clipped != 0)
        return false;
    uint8_t* bits = static_cast<uint8_t*>(dib.dsBm.bmBits);
    const ptrdiff_t stride = dib.dsBm.bmWidthBytes;
    // The probe writes to the picture, so its answer is remembered until the bitmap or its memory
    // changes.
    if (memo.bitmap != bitmap || memo.bits != bits) {
        if (!TopDownRows(dc, dib, memo.topDown))
            return false;
        memo.bitmap = bitmap;
        memo.bits = bits;
    }
    // row0 is the top row on screen. In a bottom-up picture that is the last row in memory and the
    // step is negative, so the rest of the code can count y downward in both cases.
    out.row0 = memo.topDown ? bits : bits + (out.height - 1) * stride;
    out.rowStep = memo.topDown ? stride : -stride;
    return true;
}

// What labels are laid in besides their own colour and mode.
CRuleLayerCache::Key TextState(HDC frame)
{
    CRuleLayerCache::Key state;
    LOGFONTA font = {};
    // Zeroed first, so the bytes that enter the key are defined even where GetObjectA writes
    // nothing.
    GetObjectA(GetCurrentObject(frame, OBJ_FONT), sizeof font, &font);
    RuleKeyWriter(state) << font << GetTextAlign(frame) << GetTextCharacterExtra(frame) << GetLayout(frame);
    return state;
}

// One table of 256 entries for each byte of the pixel, lowest byte first; the bytes do not
// influence each other.
uint32_t MapPixel(const uint8_t (*map)[256], uint32_t v)
{
    return uint32_t(map[0][v & 0xFF]) | uint32_t(map[1][(v >> 8) & 0xFF]) << 8 |
           uint32_t(map[2][(v >> 16) & 0xFF]) << 16 | uint32_t(map[3][v >> 24]) << 24;
}

// Whether the map makes one value of every value, and which.
bool ConstantMap(const uint8_t (*map)[256], uint32_t& value)
{
    for (int c = 0; c < 4; ++c)
        if (std::any_of(map[c], map[c] + 256, [&](uint8_t v) { return v != map[c][0]; }))
            return false;
    // With constant tables every input gives the same pixel, so 0 serves as well as any.
    value = MapPixel(map, 0);
    return true;
}

} // namespace

// A scratch picture with the frame's font and drawing state, filled with one
// colour before each stroke.
class CRuleLayerCache::Scratch {
public:
    Scratch(HDC frame, int w, int h, uint32_t fill)
        : m_dc(CreateCompatibleDC(frame)), m_width(w), m_height(h), m_pixels(size_t(w) * size_t(h)), m_fill(fill),
          m_font(GetCurrentObject(frame, OBJ_FONT)), m_textColour(GetTextColor(frame)), m_bkColour(GetBkColor(frame)),
          m_bkMode(GetBkMode(frame))
    {
        BITMAPINFO info = TopDownBitmapInfo32(w, h);
        void* bits = nullptr;
        // On failure `bits` stays null, which is what Valid reports.
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldFont = SelectObject(m_dc, m_font);
    }
    ~Scratch()
    {
        // The old font and bitmap go back first, because GDI does not delete a bitmap that is
        // still selected.
        SelectObject(m_dc, m_oldFont);
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool Valid() const { return m_bits != nullptr; }
    // Its colour and the frame's state again, for the next stroke.
    HDC Fresh()
    {
        // What the previous stroke still has queued must land before the fill, or it would appear
        // on top of the fresh colour. Only the font, the colours and the background mode are set
        // again; anything else a paint leaves selected carries over to the next stroke.
        GdiFlush();
        std::fill(m_bits, m_bits + m_pixels, m_fill);
        SelectObject(m_dc, m_font);
        SetTextColor(m_dc, m_textColour);
        SetBkColor(m_dc, m_bkColour);
        SetBkMode(m_dc, m_bkMode);
        return m_dc;
    }
    const uint32_t* Bits() const { return m_bits; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    HDC m_dc;
    int m_width, m_height;
    size_t m_pixels;
    uint32_t m_fill;
    HGDIOBJ m_font;
    COLORREF m_textColour, m_bkColour;
    int m_bkMode;
    HBITMAP m_bitmap = nullptr;
    uint32_t* m_bits = nullptr;
    HGDIOBJ m_oldBitmap = nullptr, m_oldFont = nullptr;
};

// Keeps the labels of a paint instead of drawing them, while it is installed.
class CRuleLayerCache::Recorder : public SnapLabelRecorder {
public:
    // Remembers the recorder that was installed before, and the destructor puts it back, so
    // recorders may nest as long as they end in reverse order.
    explicit Recorder(std::vector<Label>* labels) : m_labels(labels), m_previous(SetSnapLabelRecorder(this)) {}
    ~Recorder() { SetSnapLabelRecorder(m_previous); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void Record(HDC hdc, const char* text, const RECT& rect, UINT format) override
    {
        // A label that also paints its background is more than its text, and LearnStroke refuses
        // the stroke for it.
        if (GetBkMode(hdc) != TRANSPARENT)
            m_opaque = true;
        // With a null list the label is swallowed, neither drawn nor kept.
        if (m_labels)
            m_labels->push_back({text, rect, format, GetTextColor(hdc)});
    }
    bool Opaque() const { return m_opaque; }

private:
    std::vector<Label>* m_labels;
    SnapLabelRecorder* m_previous;
    bool m_opaque = false;
};

// One label cache per text colour, made on first use. The caches sit behind unique_ptr, so a
// returned reference stays valid when the vector grows.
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
    // Copied before `key` is moved from, since the one stroke uses the same key as the layer.
    const Key strokeKey = key;
    Paint(frame, w, h, std::move(key), [&] { return std::vector<Stroke>{{strokeKey, paint}}; });
}

void CRuleLayerCache::Paint(HDC frame, int w, int h, Key layerKey, const StrokeList& strokes)
{
    FramePixels pixels;
    // A frame that is not plain is painted directly and leaves the learnt layer as it is for the
    // next plain one.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || !PlainFrame(frame, pixels, m_rowOrder)) {
        for (const Stroke& stroke : strokes())
            stroke.paint(frame);
        return;
    }
    // The paints set the colours and modes they draw with; the frame adds its
    // sizes and row order, and the state its labels are laid in when some are.
    RuleKeyWriter(layerKey) << w << h << pixels.width << pixels.height << pixels.rowStep;
    // The text state counts only while labels are baked into the layer. The stroke list is
    // requested only for learning or direct painting, so a replayed frame never builds it.
    if (!m_known || layerKey != m_key || (!m_labelsKept.empty() && TextState(frame) != m_textState)) {
        m_key = std::move(layerKey);
        m_known = true;
        m_textState = TextState(frame);
        Learn(frame, w, h, pixels, strokes());
    }
    // Stays set until the key or the text state changes, so strokes that cannot be learnt are not
    // tried again on each frame.
    if (m_direct) {
        for (const Stroke& stroke : strokes())
            stroke.paint(frame);
        return;
    }
    GdiFlush(); // what GDI still holds for the frame lands first
    uint32_t* const origin = pixels.Row(0);
    // Offsets count pixels from the top row and are negative for lower rows of a bottom-up frame.
    for (const FillRun& run : m_fills)
        std::fill(origin + run.offset, origin + run.offset + run.length, run.colour);
    // Each map reads the frame's present pixel. Where two labels overlap a pixel may be listed
    // twice, so the order has to stay that of laying. No pixel here is also in a fill run.
    for (const MappedPixel& p : m_mapped)
        origin[p.offset] = MapPixel(p.map, origin[p.offset]);
    LayLabelsEachFrame(frame);
}

void CRuleLayerCache::Learn(HDC frame, int w, int h, const FramePixels& pixels, const std::vector<Stroke>& strokes)
{
    m_fills.clear();
    m_mapped.clear();
    m_labelsKept.clear();
    m_labelsEachFrame.clear();
    if (w != m_strokesWidth || h != m_strokesHeight)
        m_strokes.clear(); // learnt for another size
    m_strokesWidth = w;
    m_strokesHeight = h;
    std::vector<LearntStroke> learnt(strokes.size());
    // Two backgrounds are needed because one alone cannot tell ink of its own colour from an
    // untouched pixel, nor opaque ink from a blend.
    Scratch black(frame, w, h, 0x000000u), white(frame, w, h, 0xFFFFFFu);
    m_direct = !black.Valid() || !white.Valid();
    for (size_t i = 0; i < strokes.size() && !m_direct; ++i) {
        // A stroke whose key is known keeps its pixels and labels, so only changed strokes are
        // painted again. The match is erased after the move; a second stroke with the same key is
        // then learnt afresh instead of finding an emptied entry.
        auto seen = std::find_if(m_strokes.begin(), m_strokes.end(),
                                 [&](const LearntStroke& s) { return s.key == strokes[i].key; });
        if (seen != m_strokes.end()) {
            learnt[i] = std::move(*seen);
            m_strokes.erase(seen);
        } else {
            m_direct = !LearnStroke(black, white, strokes[i], learnt[i]);
        }
    }
    // Drops the strokes that the new list no longer has. After a failure nothing is left, and the
    // next learning starts from nothing.
    m_strokes.clear();
    if (m_direct)
        return;
    m_strokes = std::move(learnt);
    Compose(frame, pixels);
}

bool CRuleLayerCache::LearnStroke(Scratch& black, Scratch& white, const Stroke& stroke, LearntStroke& learnt)
{
    learnt.key = stroke.key;
    {
        // Labels are kept from the black pass only; the white pass drops them, or each would be
        // stored twice.
        Recorder kept(&learnt.labels);
        stroke.paint(black.Fresh());
        if (kept.Opaque())
            return false;
    }
    {
        Recorder dropped(nullptr);
        stroke.paint(white.Fresh());
    }
    GdiFlush();
    const int w = black.Width();
    for (int y = 0; y < black.Height(); ++y) {
        const uint32_t* b = black.Bits() + size_t(y) * size_t(w);
        const uint32_t* wh = white.Bits() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (b[x] == 0x000000u && wh[x] == 0xFFFFFFu)
                continue; // untouched
            // A grey of 100 with alpha 150 of 255 gives about 59 over black and 164 over white, so
            // no single colour describes it. Inverting strokes differ here too.
            if (b[x] != wh[x])
                return false; // blends with what lies below
            std::vector<InkRun>& runs = learnt.runs;
            // A run grows only within its row. The colours of all runs follow each other in
            // learnt.pixels, in the same order as the runs.
            if (!runs.empty() && runs.back().y == y && runs.back().x + runs.back().length == x)
                ++runs.back().length;
            else
                runs.push_back({uint16_t(x), uint16_t(y), 1});
            learnt.pixels.push_back(b[x]);
        }
    }
    return true;
}

// The layer's pixels as they lie on a frame of this size: the strokes' ink in
// their order, then the labels.
void CRuleLayerCache::Compose(HDC frame, const FramePixels& pixels)
{
    const int width = pixels.width, height = pixels.height;
    std::vector<uint32_t> image(size_t(width) * size_t(height));
    // Marks the pixels whose final colour is known whatever the frame shows; the others keep the
    // picture below.
    std::vector<uint8_t> fixed(image.size());
    std::vector<const Label*> labels;
    for (const LearntStroke& stroke : m_strokes) {
        const uint32_t* from = stroke.pixels.data();
        for (const InkRun& run : stroke.runs) {
            if (run.y < height && run.x < width) {
                const size_t at = size_t(run.y) * size_t(width) + run.x;
                // The layer may be larger than the frame: a run of 40 pixels at x 1900 on a frame
                // 1920 wide copies 20.
                const size_t fits = std::min<size_t>(run.length, size_t(width - run.x));
                std::copy(from, from + fits, image.begin() + ptrdiff_t(at));
                std::fill(fixed.begin() + ptrdiff_t(at), fixed.begin() + ptrdiff_t(at + fits), 1);
            }
            // Advances by the whole run even when it was cut or skipped, or the later runs would
            // take the wrong colours.
            from += run.length;
        }
        // These pointers lead into m_strokes, which must not change until Compose is done.
        for (const Label& label : stroke.labels)
            labels.push_back(&label);
    }
    std::vector<CLabelCache::LabelPixel> mapped;
    if (!labels.empty()) {
        // BakeLabels changes both arrays as it goes and may fail at a later label; the copies
        // bring back the picture with strokes alone, and all labels are then drawn on each frame.
        std::vector<uint32_t> strokesImage = image;
        std::vector<uint8_t> strokesFixed = fixed;
        if (!BakeLabels(frame, labels, image, fixed, width, mapped)) {
            image.swap(strokesImage);
            fixed.swap(strokesFixed);
            mapped.clear();
            m_labelsKept.clear();
            for (const Label* label : labels)
                m_labelsEachFrame.push_back(*label);
        }
    }
    const ptrdiff_t rowPixels = pixels.rowStep / ptrdiff_t(sizeof(uint32_t));
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            if (!fixed[row + size_t(x)])
                continue;
            const uint32_t colour = image[row + size_t(x)];
            // Row 2, x 5 of a bottom-up frame 1920 pixels wide has the offset -3835.
            const int32_t offset = int32_t(rowPixels * y + x);
            FillRun* last = m_fills.empty() ? nullptr : &m_fills.back();
            // Runs join by memory offset, so in a top-down frame without padding one may go on
            // into the next row. Past 65535 pixels a new run begins.
            if (last && last->offset + int32_t(last->length) == offset && last->colour == colour &&
                last->length < 65535)
                ++last->length;
            else
                m_fills.push_back({offset, colour, 1});
        }
    }
    // A label pixel that a later label fixed is not mapped.
    for (const CLabelCache::LabelPixel& p : mapped)
        if (!fixed[size_t(p.y) * size_t(width) + size_t(p.x)])
            m_mapped.push_back({int32_t(rowPixels * p.y + p.x), p.map});
}

// Lays the labels by colour, each colour's in the order they were drawn,
// within one paint of that colour's label cache; stops where lay says so.
bool CRuleLayerCache::ByColour(HDC frame, const std::vector<const Label*>& labels,
                               const std::function<bool(CLabelCache&, const Label&)>& lay)
{
    SetBkMode(frame, TRANSPARENT);
    for (size_t first = 0; first < labels.size(); ++first) {
        const COLORREF colour = labels[first]->colour;
        // Labels coloured red, blue, red are laid red, red, blue. The frame keeps the transparent
        // mode and the last text colour afterwards.
        if (std::any_of(labels.begin(), labels.begin() + ptrdiff_t(first),
                        [&](const Label* l) { return l->colour == colour; }))
            continue; // laid with the first of its colour
        CLabelCache& cache = LabelsIn(colour);
        SetTextColor(frame, colour);
        cache.BeginPaint(frame);
        bool going = true;
        for (size_t i = first; i < labels.size() && going; ++i)
            if (labels[i]->colour == colour)
                going = lay(cache, *labels[i]);
        // Reached also when `lay` stopped early, so every BeginPaint gets its EndPaint.
        cache.EndPaint();
        if (!going)
            return false;
    }
    return true;
}

// Learns the labels through the label caches: a label pixel over the layer's
// ink, or one its text gives one colour whatever lies below, becomes a fixed
// pixel; the others are mapped on every frame. False when a label cannot be
// learnt.
bool CRuleLayerCache::BakeLabels(HDC frame, const std::vector<const Label*>& labels, std::vector<uint32_t>& image,
                                 std::vector<uint8_t>& fixed, int width, std::vector<CLabelCache::LabelPixel>& mapped)
{
    // Remembers for each map whether it is constant, since pixels may share a map and the test can
    // read all 1024 entries.
    std::unordered_map<const void*, std::pair<bool, uint32_t>> constant;
    std::vector<CLabelCache::LabelPixel> labelPixels;
    const bool learnt = ByColour(frame, labels, [&](CLabelCache& cache, const Label& label) {
        labelPixels.clear();
        std::shared_ptr<const void> keep;
        if (!cache.LabelPixels(label.text.c_str(), label.rect, label.format, frame, labelPixels, keep))
            return false;
        // Mapped pixels point to tables that the label cache handed out; holding `keep` for as
        // long as the layer uses them keeps those addresses valid.
        m_labelsKept.push_back(std::move(keep));
        for (const CLabelCache::LabelPixel& p : labelPixels) {
            const size_t at = size_t(p.y) * size_t(width) + size_t(p.x);
            // The colour below is already known, so the map is applied once now and the pixel
            // stays fixed.
            if (fixed[at]) {
                image[at] = MapPixel(p.map, image[at]);
                continue;
            }
            auto known = constant.find(p.map);
            if (known == constant.end()) {
                uint32_t value = 0;
                const bool one = ConstantMap(p.map, value);
                known = constant.emplace(p.map, std::make_pair(one, value)).first;
            }
            if (known->second.first) {
                // Fixing the pixel also lets later labels over it be computed now, and makes
                // Compose drop an earlier label's mapping at this place.
                fixed[at] = 1;
                image[at] = known->second.second;
            } else {
                mapped.push_back(p);
            }
        }
        return true;
    });
    return learnt;
}

// The labels as calls through the label caches, for frames whose labels
// could not be learnt into the layer.
void CRuleLayerCache::LayLabelsEachFrame(HDC frame)
{
    // Returns before ByColour, which would otherwise change the frame's background mode for
    // nothing.
    if (m_labelsEachFrame.empty())
        return;
    std::vector<const Label*> labels;
    for (const Label& label : m_labelsEachFrame)
        labels.push_back(&label);
    ByColour(frame, labels, [&](CLabelCache& cache, const Label& label) {
        cache.DrawLabel(frame, label.text.c_str(), label.rect, label.format);
        return true;
    });
}
