// Plug-in utilities that need Win32: code-page conversions, the home folder,
// folder creation with the protected-mode write test, free disk space and
// window longs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// New text the caller releases with delete[]; null for a null or empty input.
char* Utf8ToAnsi(const char* text);
char* AnsiToUtf8(const char* text);
// Empty for a null or empty input.
std::string AnsiToUtf8String(const char* text);
std::string Utf8ToAnsiString(const char* text);

// "USERPROFILE" in one process-wide 1024-byte buffer (valid until the next
// call), or "C:\Program Data" when it is not set or does not fit.
const char* GetUserHomeFolder();

// Creates every missing folder of the path: 0 the folder exists and may be
// written, -1 a folder could not be created, -2 it is missing afterwards or may
// not be written (also under protected mode without administrator rights).
int CreateDirectoryPath(const char* path);
int IsProtectedModeOn();
int IsUserAdmin();
// Free bytes for the calling user on the path's volume; 0 on failure.
uint64_t GetDiskFreeSpaceBytes(const char* path);

LONG_PTR SetWindowLongValue(HWND wnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongValue(HWND wnd, int index);
ULONG_PTR SetClassLongValue(HWND wnd, int index, LONG_PTR value);

// The header of a 32-bit top-down device-independent bitmap, uncompressed.
BITMAPINFO TopDownBitmapInfo32(int width, int height);

// A memory device context with one bitmap selected into it; the bitmap is
// deselected and both are deleted with the object.
class MemoryBitmapDc {
public:
    // A 32-bit top-down DIB section of the size.
    MemoryBitmapDc(int width, int height);
    // The bitmap `make` creates for the context, for any other layout.
    template <class Make> explicit MemoryBitmapDc(Make make) : m_dc(CreateCompatibleDC(nullptr)) { Select(make(m_dc)); }
    ~MemoryBitmapDc();
    MemoryBitmapDc(const MemoryBitmapDc&) = delete;
    MemoryBitmapDc& operator=(const MemoryBitmapDc&) = delete;

    HDC dc() const { return m_dc; }
    // The DIB section's pixels; null for a made bitmap or when creation failed.
    uint32_t* bits() const { return m_bits; }

private:
    void Select(HBITMAP bitmap);

    HDC m_dc;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};
