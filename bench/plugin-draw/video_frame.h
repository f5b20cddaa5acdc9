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
    Frame(int width, int height)
        : m_memory(width, height), m_pixels(size_t(width) * size_t(height)), m_bits(m_memory.bits())
    {}

    bool Valid() const { return m_bits != nullptr; }
    HDC Dc() const { return m_memory.dc(); }
    // A new grey picture.
    void NewPicture() { std::fill(m_bits, m_bits + m_pixels, 0x404040u); }
    bool SameAs(const Frame& other) const { return std::equal(m_bits, m_bits + m_pixels, other.m_bits); }
    size_t RedPixels() const { return size_t(std::count(m_bits, m_bits + m_pixels, 0xFF0000u)); }

private:
    MemoryBitmapDc m_memory;
    size_t m_pixels;
    uint32_t* m_bits;
};
