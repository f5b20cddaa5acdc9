/*
 * Wraps Win32 services for text conversion, folders, access rights, disk space, window data and
 * off-screen bitmaps. The four public conversions share Convert, which goes through UTF-16; the
 * string versions hand its buffer to ConvertString, which frees it. CreateDirectoryPath creates
 * folders level by level and then lets IsProtectedModeOn and IsUserAdmin veto the result.
 * MemoryBitmapDc ties a device context and its bitmap to one object's lifetime.
 */
#include "WinUtility.h"

#include <io.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const size_t kPathBuffer = 1024;

// Converts between a code page and UTF-16; an empty result for an empty input.
std::wstring ToWide(UINT codePage, const char* text)
{
    int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(codePage, 0, text, -1, &wide[0], length);
    // The length of -1 makes the count include the terminator: "abc" measures 4 and is cut back to
    // 3.
    wide.resize(size_t(length) - 1);
    return wide;
}

char* FromWide(UINT codePage, const std::wstring& wide)
{
    int length = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return nullptr;
    char* out = new char[size_t(length)];
    WideCharToMultiByte(codePage, 0, wide.c_str(), -1, out, length, nullptr, nullptr);
    return out;
}

char* Convert(UINT from, UINT to, const char* text)
{
    if (!text || !*text)
        return nullptr;
    // If the first step fails, the wide text is empty and the result is an allocated empty string,
    // not null.
    return FromWide(to, ToWide(from, text));
}

// Takes ownership of the buffer, so the caller must not use or release it afterwards; null becomes
// an empty string.
std::string ConvertString(char* converted)
{
    std::string out = converted ? converted : "";
    delete[] converted;
    return out;
}

bool IsFolder(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool ReadableAndWritable(const char* path)
{
    // Mode 6 asks for read (4) and write (2) together.
    return _access(path, 6) == 0;
}

} // namespace

char* Utf8ToAnsi(const char* text)
{
    return Convert(CP_UTF8, CP_ACP, text);
}
char* AnsiToUtf8(const char* text)
{
    return Convert(CP_ACP, CP_UTF8, text);
}
std::string AnsiToUtf8String(const char* text)
{
    return ConvertString(AnsiToUtf8(text));
}
std::string Utf8ToAnsiString(const char* text)
{
    return ConvertString(Utf8ToAnsi(text));
}

const char* GetUserHomeFolder()
{
    static char home[kPathBuffer];
    DWORD length = GetEnvironmentVariableA("USERPROFILE", home, sizeof home);
    // On success the length excludes the terminator and is at most 1023; a larger value is the
    // size needed, and the buffer then holds no usable text.
    if (length == 0 || length >= sizeof home)
        std::strcpy(home, "C:\\Program Data");
    return home;
}

int CreateDirectoryPath(const char* path)
{
    if (!path)
        return -1;
    const size_t length = std::strlen(path);
    // The two extra bytes are for an added backslash and the terminator, so the longest accepted
    // path has 1022 characters.
    if (length + 2 > kPathBuffer)
        return -1; // the working path must fit its buffer
    char working[kPathBuffer];
    std::strcpy(working, path);
    if (length >= 4 && !IsFolder(path)) {
        // The loop acts only at backslashes, so the last folder needs one after it to be created
        // too.
        if (working[length - 1] != '\\')
            std::strcat(working, "\\");
        // Each backslash is briefly replaced by a terminator: "C:\a\b\" is visited as "C:", "C:\a"
        // and "C:\a\b". Prefixes under 4 characters, such as the drive, are skipped.
        for (char* sep = std::strchr(working, '\\'); sep; sep = std::strchr(sep + 1, '\\')) {
            *sep = '\0';
            const bool skip = std::strlen(working) < 4 || IsFolder(working);
            if (!skip && !CreateDirectoryA(working, nullptr)) {
                // Saved at once, because the checks that follow make system calls that can
                // overwrite the last error. A folder that appeared after the IsFolder test reports
                // ERROR_ALREADY_EXISTS and the walk goes on.
                const DWORD error = ::GetLastError();
                if (!Exists(working) || !ReadableAndWritable(working))
                    return -2;
                if (error != ERROR_ALREADY_EXISTS)
                    return -1;
            }
            *sep = '\\';
        }
    }
    // These tests also run when the folder was there from the start, so an existing folder can
    // still answer -2.
    if (!Exists(working) || !ReadableAndWritable(path))
        return -2;
    if (IsProtectedModeOn() == 1 && IsUserAdmin() == 0)
        return -2;
    return 0;
}

int IsProtectedModeOn()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 1;
    DWORD value = 0, size = sizeof value, type = 0;
    LONG rc = RegQueryValueExA(key, "2500", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Only a readable four-byte value of 3 answers 0; a missing key, a missing value or another
    // size counts as on.
    return (rc == ERROR_SUCCESS && size == sizeof value && value == 3) ? 0 : 1;
}

int IsUserAdmin()
{
    HANDLE token = nullptr;
    // A thread has its own token only while impersonating; ERROR_NO_TOKEN therefore leads to the
    // process token, and any other failure answers 0.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        if (::GetLastError() != ERROR_NO_TOKEN)
            return 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return 0;
    }
    int result = 0;
    DWORD size = 0;
    // This first call is expected to fail: it only reports how many bytes the group list needs.
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<BYTE> buffer(size);
        SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr;
        if (GetTokenInformation(token, TokenGroups, buffer.data(), size, &size) &&
            AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                     0, 0, &admins)) {
            const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
            for (DWORD i = 0; i < groups->GroupCount; ++i) {
                if (EqualSid(groups->Groups[i].Sid, admins)) {
                    // Being listed is not enough: without elevation, User Account Control keeps
                    // the administrators group in the token for denial only, not enabled, and the
                    // answer is 0.
                    result = (groups->Groups[i].Attributes & SE_GROUP_ENABLED) ? 1 : 0;
                    break;
                }
            }
            FreeSid(admins);
        }
    }
    CloseHandle(token);
    return result;
}

uint64_t GetDiskFreeSpaceBytes(const char* path)
{
    ULARGE_INTEGER available;
    // The first output counts what this user may still use, quotas included. A full volume also
    // gives 0, so callers cannot tell it from a failure.
    if (!path || !GetDiskFreeSpaceExA(path, &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

LONG_PTR SetWindowLongValue(HWND wnd, int index, LONG_PTR value)
{
    return SetWindowLongPtrA(wnd, index, value);
}
LONG_PTR GetWindowLongValue(HWND wnd, int index)
{
    return GetWindowLongPtrA(wnd, index);
}
ULONG_PTR SetClassLongValue(HWND wnd, int index, LONG_PTR value)
{
    return SetClassLongPtrA(wnd, index, value);
}

BITMAPINFO TopDownBitmapInfo32(int width, int height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory. Rows of 32-bit pixels need no padding,
    // so pixel (x, y) is at index y * width + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

MemoryBitmapDc::MemoryBitmapDc(int width, int height) : m_dc(CreateCompatibleDC(nullptr))
{
    BITMAPINFO info = TopDownBitmapInfo32(width, height);
    void* bits = nullptr;
    Select(CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // The pixels belong to the bitmap, so the pointer is valid only until the destructor deletes
    // it.
    m_bits = static_cast<uint32_t*>(bits);
}

MemoryBitmapDc::~MemoryBitmapDc()
{
    // The original object goes back first, because a bitmap must not be deleted while it is
    // selected into a context.
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

// Meant to run once per object, as both constructors do: a second call would overwrite m_old and
// lose track of the first bitmap.
void MemoryBitmapDc::Select(HBITMAP bitmap)
{
    m_bitmap = bitmap;
    m_old = SelectObject(m_dc, m_bitmap);
}
