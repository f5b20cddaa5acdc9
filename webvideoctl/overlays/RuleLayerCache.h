// Rule shapes painted once and laid on every frame after. A paint is learnt by
// painting its strokes on a black and on a white scratch picture: the pixels
// that came out alike on both are its ink, which later frames get written
// straight into their pixels for as long as the key of what is painted stays
// the same. Its labels are kept as calls and laid after the ink through label
// caches, one per text colour, so a label lies above the strokes of the same
// paint. A paint whose strokes blend with the picture below, a label on an
// opaque background, or a frame that is no plain 32-bit DIB section is painted
// directly every time. No lock of its own: its owner's lock guards it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LabelCache.h"

class CRuleLayerCache {
public:
    using Key = std::vector<uint32_t>;
    using PaintFunction = std::function<void(HDC)>;

    // As paint(frame), for a paint of the area w x h that depends only on key
    // (and the frame's font and drawing state, which join the key).
    void Paint(HDC frame, int w, int h, Key key, const PaintFunction& paint);

    // The row order of the frame bitmap seen last, found once: the library
    // hands the pane the same frame bitmap again and again.
    struct RowOrder {
        HGDIOBJ bitmap = nullptr;
        void* bits = nullptr;
        bool topDown = true;
    };

private:
    // A run of ink pixels on one row; its pixels follow the previous run's in m_pixels.
    struct Run {
        uint16_t x, y, length;
    };
    struct Label {
        std::string text;
        RECT rect;
        UINT format;
        COLORREF colour;
    };
    struct ColourCache {
        COLORREF colour;
        std::unique_ptr<CLabelCache> labels;
    };
    class Recorder;
    CLabelCache& LabelsIn(COLORREF colour);
    bool Learn(HDC frame, int w, int h, const PaintFunction& paint);

    Key m_key;
    bool m_known = false;  // m_key has been learnt
    bool m_direct = false; // ... and is painted directly
    std::vector<Run> m_runs;
    std::vector<uint32_t> m_pixels;
    RowOrder m_rowOrder;
    std::vector<Label> m_labels;
    std::vector<ColourCache> m_labelCaches;
};
