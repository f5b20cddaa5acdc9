/*
 * Writes source rectangles as journal text and paints them, scaled, into pixel buffers.
 */
#include "TravenetStubZoom.h"

#include "TravenetStub.h"

void PutSourceRect(std::ostringstream& out, const RECT* source)
{
    if (!source) {
        out << "null";
        return;
    }
    out << "{" << source->left << "," << source->top << "," << source->right << "," << source->bottom << "}";
}

void PaintSourceRegion(uint32_t* pixels, int width, int height, const RECT& source)
{
    // Source pixels per target pixel: a source from 320 to 960 on a width of 1280 gives 0.5, so
    // column 100 shows picture column 370.
    const double sx = double(source.right - source.left) / width, sy = double(source.bottom - source.top) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = TnStubPictureColor(int32_t(source.left + x * sx), int32_t(source.top + y * sy));
            // COLORREF keeps red in the low byte, so the channels are reordered.
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
        }
}
