// The frame a pane's draw callback paints on in the benchmark.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "WinUtility.h"

// A 32-bit top-down DIB section the size of the pane's video in a memory
// device context: what the library hands the draw callback.
class Frame {
public:
    Frame(int width, int height) : m_dc(CreateCompatibleDC(nullptr)), m_pixels(size_t(width) * size_t(height))
    {
        BITMAPINFO info = TopDownBitmapInfo32(width, height);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_old = SelectObject(m_dc, m_bitmap);
    }
    ~Frame()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool Valid() const { return m_bits != nullptr; }
    HDC Dc() const { return m_dc; }
    // A new grey picture.
    void NewPicture() { std::fill(m_bits, m_bits + m_pixels, 0x404040u); }
    bool SameAs(const Frame& other) const { return std::equal(m_bits, m_bits + m_pixels, other.m_bits); }
    size_t RedPixels() const { return size_t(std::count(m_bits, m_bits + m_pixels, 0xFF0000u)); }

private:
    HDC m_dc;
    size_t m_pixels;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};
