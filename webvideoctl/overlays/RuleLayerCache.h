// Rule shapes painted once and laid on every frame after. A layer is a list of
// strokes (one shape each), each learnt by painting it on a black and on a
// white scratch picture: the pixels that came out alike on both are its ink.
// A stroke is learnt again only when its own key changes. The labels of all
// strokes lie above their ink: each is learnt through the label caches, whose
// store every pane shares, and what it makes of the ink below it or of the
// picture is kept with the layer. Later frames get the layer's fixed pixels
// written straight into them and its label pixels over the picture mapped, for
// as long as the keys of what is painted and the frame's text state stay the
// same. A stroke that blends with the picture below, a label on an opaque
// background, or a frame that is no plain 32-bit DIB section is painted
// directly every time. No lock of its own: its owner's lock guards it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "LabelCache.h"

class CRuleLayerCache {
public:
    using Key = std::vector<uint32_t>;
    using PaintFunction = std::function<void(HDC)>;
    struct Stroke {
        Key key;
        PaintFunction paint;
    };
    using StrokeList = std::function<std::vector<Stroke>()>;

    // As each stroke's paint(frame) in turn, for strokes of the area w x h
    // that each depend only on their key (and on the frame's size and the
    // font and text state its labels are laid in, which join it). `strokes`
    // is asked for when layerKey, which changes whenever a stroke's key may
    // have, is new.
    void Paint(HDC frame, int w, int h, Key layerKey, const StrokeList& strokes);
    // A layer of one stroke.
    void Paint(HDC frame, int w, int h, Key key, const PaintFunction& paint);

    // The row order of the frame bitmap seen last, found once: the library
    // hands the pane the same frame bitmap again and again.
    struct RowOrder {
        HGDIOBJ bitmap = nullptr;
        void* bits = nullptr;
        bool topDown = true;
    };
    // The pixels of a device context that holds a 32-bit DIB section and
    // draws through no clip region, mapping or mix mode of its own.
    struct FramePixels {
        uint8_t* row0 = nullptr;
        ptrdiff_t rowStep = 0;
        int width = 0, height = 0;
        uint32_t* Row(int y) const { return reinterpret_cast<uint32_t*>(row0 + ptrdiff_t(y) * rowStep); }
    };

private:
    // A run of a stroke's ink on one row; its pixels follow the previous
    // run's in the stroke's pixels.
    struct InkRun {
        uint16_t x, y, length;
    };
    // A run of the layer's fixed pixels of one colour, and a label pixel
    // over the picture; both at their pixel offset from the frame's row 0.
    struct FillRun {
        int32_t offset;
        uint32_t colour;
        uint16_t length;
    };
    struct MappedPixel {
        int32_t offset;
        const uint8_t (*map)[256];
    };
    struct Label {
        std::string text;
        RECT rect;
        UINT format;
        COLORREF colour;
    };
    // What a stroke paints, learnt once for its key.
    struct LearntStroke {
        Key key;
        bool blends = false;
        std::vector<InkRun> runs;
        std::vector<uint32_t> pixels;
        std::vector<Label> labels;
    };
    struct ColourCache {
        COLORREF colour;
        std::unique_ptr<CLabelCache> labels;
    };
    class Recorder;
    class Scratch;
    CLabelCache& LabelsIn(COLORREF colour);
    void Learn(HDC frame, int w, int h, const FramePixels& pixels, const std::vector<Stroke>& strokes);
    bool LearnStroke(Scratch& black, Scratch& white, const Stroke& stroke, LearntStroke& learnt);
    void Compose(HDC frame, const FramePixels& pixels);
    bool ByColour(HDC frame, const std::vector<const Label*>& labels,
                  const std::function<bool(CLabelCache&, const Label&)>& lay);
    bool BakeLabels(HDC frame, const std::vector<const Label*>& labels, std::vector<uint32_t>& image,
                    std::vector<uint8_t>& fixed, int width, std::vector<CLabelCache::LabelPixel>& mapped);
    void LayLabelsEachFrame(HDC frame);

    Key m_key;
    Key m_textState;       // the frame's when the labels were learnt
    bool m_known = false;  // m_key has been learnt
    bool m_direct = false; // ... and is painted directly
    std::vector<LearntStroke> m_strokes;
    int m_strokesWidth = 0, m_strokesHeight = 0;
    std::vector<FillRun> m_fills;      // the layer's fixed pixels
    std::vector<MappedPixel> m_mapped; // in laying order
    std::vector<std::shared_ptr<const void>> m_labelsKept;
    std::vector<Label> m_labelsEachFrame; // labels the caches could not learn
    RowOrder m_rowOrder;
    std::vector<ColourCache> m_labelCaches;
};

// Appends values to a key: trivially copyable ones by their bytes, texts with
// their length.
class RuleKeyWriter {
public:
    explicit RuleKeyWriter(CRuleLayerCache::Key& key) : m_key(key) {}
    template <class T> RuleKeyWriter& operator<<(const T& value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "bytes of a plain value");
        Append(&value, sizeof value);
        return *this;
    }
    RuleKeyWriter& operator<<(const std::string& text)
    {
        *this << uint32_t(text.size());
        Append(text.data(), text.size());
        return *this;
    }

private:
    void Append(const void* data, size_t size)
    {
        const size_t at = m_key.size();
        m_key.resize(at + (size + 3) / 4, 0);
        std::memcpy(m_key.data() + at, data, size);
    }
    CRuleLayerCache::Key& m_key;
};
