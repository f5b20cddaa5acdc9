// Stand-in streaming library for tests: every TN_ function journals its call
// and answers either a scripted result or the stand-in's own behaviour. Plays
// paint frames into their render window from the library's own thread and call
// the registered per-frame draw callback with the frame's device context;
// recordings, snapshots and downloads write small real files.
#include "TravenetStub.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TravenetApi.h"
#include "TravenetStubFisheye.h"
#include "TravenetStubInternal.h"
#include "TravenetStubTransfers.h"
#include "TravenetStubZoom.h"

#ifndef TNSTUB_INIT_RESULT
#define TNSTUB_INIT_RESULT 0 // a non-zero value builds a library that refuses TN_InitLib
#endif

namespace {

// Stands in for the window's client size when a play has no usable window, and is the size
// captures report before the first frame.
const int kDefaultWidth = 352;
const int kDefaultHeight = 288;
// One frame every 40 ms is 25 frames a second; GetPlayedTime uses the same constant to turn a
// frame count into seconds.
const DWORD kFrameMs = 40;
// Play copies exactly this many bytes from the caller's pointer, so a non-null transcoding record
// must be at least this long.
const size_t kTranscodeRecordBytes = 28;

// The state of one play, kept in State::plays under its handle. It is read and changed under the
// state lock; the worker copies what it needs before drawing without the lock.
struct Stream {
    HWND wnd = nullptr;
    TN_DrawCallback draw = nullptr;
    void* drawUser = nullptr;
    bool paused = false;
    // Counts finished frames, so it is also the number of the next frame to draw, and TNS_WaitIdle
    // measures progress by it.
    int32_t frames = 0;
    // Owned by the play: SwitchFile, StopSave, Stop and StopWorker each close it.
    FILE* recording = nullptr;
    // Bytes written since the current file was opened. StopSave leaves it alone, so the size can
    // still be asked for after a recording ends.
    int64_t recorded = 0;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    // Empty until the first frame is finished, while width and height already hold the defaults;
    // readers have to allow for that mismatch.
    std::vector<uint32_t> lastFrame; // top-down 0x00RRGGBB
    tnstub::FramePainter painter;    // paints over the frame's colour when set
    bool hasSource = false;          // a display region is in force
    RECT source = {};
};

// Everything the exported functions and the worker share. The mutex guards all of it and is not
// recursive, so code that already holds it must not call helpers that lock it, such as Fail or
// NewHandle.
struct State {
    std::mutex mutex;
    // Serves the worker waiting for work as well as callers waiting for the worker, which is why
    // every signal is a notify_all.
    std::condition_variable changed;
    std::vector<std::string> journal;
    std::map<std::string, int64_t> scripted;
    int32_t lastError = 0;
    // Not set back by TNS_Reset or StopWorker, so a handle from an earlier test cannot come to
    // mean a newer play.
    int32_t nextHandle = 0;
    std::map<int32_t, Stream> plays;
    // Set and cleared under the lock around each DrawFrame, with -1 meaning no drawing;
    // WaitNotDrawing depends on it.
    int32_t drawing = -1; // the play whose frame is being drawn now
    std::deque<std::function<void()>> events;
    // True while an event taken from the queue is running. The queue may already be empty then, so
    // TNS_WaitIdle has to check both.
    bool firing = false;
    bool running = false;
    std::thread worker;
    DWORD workerId = 0;
    TN_MessageCallback message = nullptr;
    void* messageUser = nullptr;
    TN_FishCallback fish = nullptr;
    TN_AlarmCallback alarm = nullptr;
    bool osdTimeSet = false;
    TN_OSD_TIME osdTime = {};
    std::vector<uint8_t> transcode; // the transcoding record of the last play given one
};

State& S()
{
    static State state;
    return state;
}

// ---- journal ---------------------------------------------------------------

void Put(std::ostringstream& out, const char* text)
{
    out << (text ? text : "null");
}
// Needed because a plain char* would otherwise match the T* template better than const char*, and
// the journal would say "ptr" instead of the text.
void Put(std::ostringstream& out, char* text)
{
    Put(out, static_cast<const char*>(text));
}
// Writes a fixed word instead of the handle's value, so that journal lines are the same from run
// to run.
void Put(std::ostringstream& out, HWND wnd)
{
    out << (wnd ? "hwnd" : "null");
}
void Put(std::ostringstream& out, const RECT* source)
{
    PutSourceRect(out, source);
}
// Without this overload a float would go to the integer template below, and 0.5 would be
// journalled as 0.
void Put(std::ostringstream& out, float value)
{
    out << value;
}
// Catches the remaining pointers, such as callbacks and structures, and records only whether one
// was given.
template <class T> void Put(std::ostringstream& out, T* pointer)
{
    out << (pointer ? "ptr" : "null");
}
// Widening to long long makes one-byte integers print as numbers rather than as characters.
template <class T> void Put(std::ostringstream& out, T value)
{
    out << static_cast<long long>(value);
}

// Builds one journal line per call in the form Name(arg,arg) by sending each argument through the
// matching Put overload.
struct Journal {
    std::string name;
    template <class... A> void operator()(A... args) const
    {
        std::ostringstream line;
        line << name << "(";
        // The counter is 0 at the first argument, so commas start with the second: the arguments 5
        // and a null string give (5,null), and no arguments give ().
        int i = 0;
        ((line << (i++ ? "," : ""), Put(line, args)), ...);
        line << ")";
        // Taken only after the line is complete, so formatting does not hold up the worker.
        std::lock_guard<std::mutex> lock(S().mutex);
        S().journal.push_back(line.str());
    }
};

// Tells whether a result was set for this name. A scripted 0 counts as an answer too, and value is
// left untouched when there is none.
bool Scripted(const char* name, int64_t& value)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().scripted.find(name);
    if (it == S().scripted.end())
        return false;
    value = it->second;
    return true;
}

// Records the error and hands back the result to return, so callers can fail in one statement. It
// takes the state lock itself; code already holding the lock sets lastError directly instead.
int32_t Fail(int32_t code, int32_t result = -1)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().lastError = code;
    return result;
}

int32_t NewHandle()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().nextHandle++;
}

void Copy(char* buffer, size_t size, const std::string& text)
{
    if (!buffer || size == 0)
        return;
    // Cuts the text to fit and always ends it with a zero: a size of 4 keeps three characters.
    std::snprintf(buffer, size, "%s", text.c_str());
}

// ---- files -----------------------------------------------------------------

bool WriteBytes(const char* path, const std::string& bytes)
{
    // A null path ends up in the same failure branch as a file that cannot be opened.
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it also runs after a short write; a failing
    // close, where buffered data may be lost, makes the result false as well.
    return std::fclose(f) == 0 && ok;
}

// High byte first, as JPEG segments require: 352 becomes 01 60.
void Add16(std::string& out, unsigned v)
{
    out += char(v >> 8), out += char(v & 0xFF);
}
// Low byte first, as BMP headers require: 352 in four bytes becomes 60 01 00 00.
void AddLE(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A baseline grey JPEG of the frame's size: every block has only a zero DC
// difference and an end-of-block, each coded with a one-bit Huffman code.
std::string GreyJpeg(int width, int height)
{
    std::string j = "\xFF\xD8";
    // The length 67 covers itself (2), the table id (1) and 64 entries of one. Zero bytes are
    // added as single characters because a string literal would end at the first zero.
    j += "\xFF\xDB", Add16(j, 67), j += '\0', j += std::string(64, '\x01');
    // The length 11 is 2 for itself, 1 for the precision, 4 for the size, 1 for the component
    // count and 3 for the one component. JPEG stores the height before the width.
    j += "\xFF\xC0", Add16(j, 11), j += '\x08', Add16(j, unsigned(height)), Add16(j, unsigned(width));
    j += '\x01', j += '\x01', j += '\x11', j += '\0';
    // Writes a DC table and then an AC table, each holding a single one-bit code for symbol 0. The
    // length 20 is 2 for itself, 1 for the class, 16 code counts and 1 symbol.
    for (char tableClass : {'\x00', '\x10'}) {
        j += "\xFF\xC4", Add16(j, 20), j += tableClass, j += '\x01', j += std::string(15, '\0'), j += '\0';
    }
    j += "\xFF\xDA", Add16(j, 8), j += '\x01', j += '\x01', j += '\0', j += '\0', j += '\x3F', j += '\0';
    // Each 8x8 block, partial ones at the edges included, takes two zero bits. For 352x288 that is
    // 44 * 36 = 1584 blocks, 3168 bits or 396 zero bytes.
    const size_t bits = size_t((width + 7) / 8) * size_t((height + 7) / 8) * 2;
    j += std::string(bits / 8, '\0');
    // Fills the last byte with ones after the remaining zero bits, as JPEG asks: a single block
    // leaves 2 bits, and 0xFF >> 2 gives 00111111.
    if (bits % 8)
        j += char(0xFF >> (bits % 8));
    j += "\xFF\xD9";
    return j;
}

// Builds a 24-bit BMP from top-down pixels. Positions beyond the end of the vector come out black,
// so a capture before the first frame still gives a full-sized picture.
std::string Bitmap(int width, int height, const std::vector<uint32_t>& pixels)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
    const uint32_t stride = uint32_t((width * 3 + 3) & ~3);
    const uint32_t imageSize = stride * uint32_t(height);
    std::string b = "BM";
    // The pixels begin at 54, after the 14-byte file header and the 40-byte info header.
    AddLE(b, 54 + imageSize, 4), AddLE(b, 0, 4), AddLE(b, 54, 4);
    AddLE(b, 40, 4), AddLE(b, uint32_t(width), 4), AddLE(b, uint32_t(height), 4);
    AddLE(b, 1, 2), AddLE(b, 24, 2), AddLE(b, 0, 4), AddLE(b, imageSize, 4);
    AddLE(b, 2835, 4), AddLE(b, 2835, 4), AddLE(b, 0, 4), AddLE(b, 0, 4);
    // A positive height in the header means the rows are stored bottom-up, so the last row is
    // written first.
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const uint32_t p = i < pixels.size() ? pixels[i] : 0;
            // Turns 0x00RRGGBB into the blue, green, red byte order of the file.
            row += char(p & 0xFF), row += char((p >> 8) & 0xFF), row += char((p >> 16) & 0xFF);
        }
        row.resize(stride, '\0');
        b += row;
    }
    return b;
}

// ---- the library's thread ----------------------------------------------------

COLORREF FrameColor(int32_t play, int32_t frame)
{
    // The colour identifies both play and frame: play 1, frame 2 gives RGB(37, 16, 128). The frame
    // part repeats after 32 frames.
    return RGB((play * 37) & 0xFF, (frame * 8) & 0xFF, 0x80);
}

// Paints one frame into a DIB, lets the pane draw on it, shows it in the
// render window. Runs without the state lock; Stop waits for it.
void DrawFrame(int32_t handle, HWND wnd, TN_DrawCallback draw, void* user, int32_t frame,
               const tnstub::FramePainter& painter, const RECT* source)
{
    int width = kDefaultWidth, height = kDefaultHeight;
    RECT client;
    // A missing, destroyed or zero-sized window falls back to the default size, so plays without a
    // window still produce frames.
    if (wnd && IsWindow(wnd) && GetClientRect(wnd, &client) && client.right > 0 && client.bottom > 0) {
        width = client.right;
        height = client.bottom;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height makes the DIB top-down, so its first row is the top of the picture, the
    // layout lastFrame and PaintSourceRegion's input share.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A frame that could not be set up is dropped before the counter moves, so the next round
    // tries the same frame number again.
    if (!dc || !bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
        return;
    }
    // Kept so it can be selected back at the end; GDI does not delete a bitmap that is still
    // selected into a device context.
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(FrameColor(handle, frame));
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    if (painter)
        painter(dc, width, height);
    // GDI may batch its drawing, so it has to be flushed before the code touches the pixel memory
    // directly.
    GdiFlush();
    if (source)
        PaintSourceRegion(static_cast<uint32_t*>(bits), width, height, *source);
    // Called after the display region has been applied, so whatever the callback draws is neither
    // cropped nor scaled with the picture. The lock is not held, so the callback may call TN_
    // functions.
    if (draw)
        draw(handle, dc, user);
    GdiFlush();
    // Checked again because the window may have been destroyed while the callback ran.
    if (wnd && IsWindow(wnd)) {
        HDC target = GetDC(wnd);
        if (target) {
            BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
            ReleaseDC(wnd, target);
        }
    }
    // Copied before the bitmap is deleted, since its pixel memory goes with it. At 32 bits a pixel
    // the rows have no padding.
    std::vector<uint32_t> pixels(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + width * height);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);

    std::lock_guard<std::mutex> lock(S().mutex);
    // Looked up afresh because the play may have been stopped while the lock was free; its last
    // frame is then discarded.
    auto it = S().plays.find(handle);
    if (it == S().plays.end())
        return;
    Stream& play = it->second;
    play.width = width;
    play.height = height;
    play.lastFrame = std::move(pixels);
    ++play.frames;
    if (play.recording) {
        // Each frame adds 1024 zero bytes to the recording, so five frames make a file of 5120
        // bytes. Only complete writes are counted.
        static const char chunk[1024] = {};
        if (std::fwrite(chunk, 1, sizeof chunk, play.recording) == sizeof chunk)
            play.recorded += sizeof chunk;
    }
}

// The worker's loop: it first runs all queued events, then draws a frame for each unpaused play if
// one is due, then waits. It holds the lock throughout except while an event or DrawFrame runs.
void WorkerLoop()
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.workerId = GetCurrentThreadId();
    DWORD nextFrame = GetTickCount();
    while (s.running) {
        while (!s.events.empty()) {
            // The event is moved out and removed before the lock is released, because it may queue
            // further events itself; those run before the next frame.
            auto event = std::move(s.events.front());
            s.events.pop_front();
            s.firing = true;
            lock.unlock();
            event();
            lock.lock();
            s.firing = false;
            s.changed.notify_all();
        }
        // The signed difference stays right when the tick count wraps: a due time of 0xFFFFFFFB
        // and a current tick of 5 give 10, so the frame is due.
        if (int32_t(GetTickCount() - nextFrame) >= 0) {
            // Counted from now and not from the old due time, so a slow callback delays later
            // frames instead of causing a burst.
            nextFrame = GetTickCount() + kFrameMs;
            // Handles are collected first because the map can change whenever the lock is released
            // for drawing, which would make a running iteration invalid.
            std::vector<int32_t> handles;
            for (const auto& p : s.plays)
                if (!p.second.paused)
                    handles.push_back(p.first);
            for (int32_t h : handles) {
                // An earlier callback in this round may have stopped this play.
                auto it = s.plays.find(h);
                if (it == s.plays.end())
                    continue;
                // These are copies because the Stream may be erased once the lock is released.
                const HWND wnd = it->second.wnd;
                const TN_DrawCallback draw = it->second.draw;
                void* const user = it->second.drawUser;
                const int32_t frame = it->second.frames;
                const tnstub::FramePainter painter = it->second.painter;
                const bool zoomed = it->second.hasSource;
                const RECT source = it->second.source;
                // Set before the lock is released, so a Stop that gets in right afterwards knows
                // it has to wait for this frame.
                s.drawing = h;
                lock.unlock();
                DrawFrame(h, wnd, draw, user, frame, painter, zoomed ? &source : nullptr);
                lock.lock();
                s.drawing = -1;
                // Wakes callers in WaitNotDrawing as well as those in TNS_WaitIdle counting
                // frames.
                s.changed.notify_all();
            }
        }
        // Ends early when something is queued or the worker is stopped. The 5 ms limit keeps
        // frames on time and covers a signal sent while the worker was busy.
        s.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// Hands work to the worker, which runs it without the lock. Events queued before TN_InitLib stay
// in the queue until the worker starts.
void Queue(std::function<void()> event)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().events.push_back(std::move(event));
    S().changed.notify_all();
}

// Waits until the library's thread is not drawing `handle` (it may be the
// caller itself, from inside a draw callback).
void WaitNotDrawing(std::unique_lock<std::mutex>& lock, int32_t handle)
{
    // Waiting here would never end, because the worker itself has to finish the frame.
    if (GetCurrentThreadId() == S().workerId)
        return;
    // The wait releases the lock, so iterators into plays obtained before it may no longer be
    // valid afterwards.
    S().changed.wait(lock, [&] { return S().drawing != handle; });
}

// Ends the worker, then drops the plays and pending events. It joins the worker, so it must be
// called from another thread, not from a callback.
void StopWorker()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().running = false;
        S().changed.notify_all();
        // Moved out so that the join below can happen without the lock, which the worker needs to
        // notice running is false and leave its loop.
        worker = std::move(S().worker);
    }
    if (worker.joinable())
        worker.join();
    // Recordings are closed only after the join, when no frame can still be writing to them.
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& p : S().plays)
        if (p.second.recording)
            std::fclose(p.second.recording);
    S().plays.clear();
    S().events.clear();
    S().workerId = 0;
}

// ---- behaviour -------------------------------------------------------------

// Every function answers 0 and does nothing unless Behaviour says otherwise.
struct Defaults {
#define TNSTUB_DEFAULT(kind, name, result, params, args)                                                               \
    static result name params                                                                                          \
    {                                                                                                                  \
        return result(0);                                                                                              \
    }
    TN_FUNCTIONS(TNSTUB_DEFAULT)
#undef TNSTUB_DEFAULT
};

// Looks up the play and runs the action under the state lock, returning the action's result, or -1
// with an error for an unknown handle. The action must therefore not call anything that takes the
// lock.
int32_t WithPlay(int32_t handle, const std::function<int32_t(Stream&)>& action)
{
    std::unique_lock<std::mutex> lock(S().mutex);
    auto it = S().plays.find(handle);
    if (it == S().plays.end()) {
        S().lastError = TNSTUB_ERR_BAD_HANDLE;
        return -1;
    }
    return action(it->second);
}

int32_t Capture(int32_t handle, const char* path, bool bmp)
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Only the copy is made under the lock; encoding and writing the file happen afterwards, so
    // they do not stall the worker. The JPEG uses the size alone, the bitmap the pixels too.
    if (WithPlay(handle, [&](Stream& p) {
            width = p.width, height = p.height, pixels = p.lastFrame;
            return 0;
        }) != 0)
        return -1;
    const std::string bytes = bmp ? Bitmap(width, height, pixels) : GreyJpeg(width, height);
    return WriteBytes(path, bytes) ? 0 : Fail(TNSTUB_ERR_FILE);
}

int32_t StartPlay(HWND wnd)
{
    return tnstub::StartPaintedPlay(wnd, nullptr);
}

// The functions here hide inherited ones of the same name. The exports call Behaviour::name, so
// anything not defined here falls through to the base classes, ending at the do-nothing defaults.
struct Behaviour : tnstub::WithTransfers<Defaults> {
    static int32_t InitLib(const char* folder)
    {
        if (TNSTUB_INIT_RESULT != 0)
            return Fail(TNSTUB_ERR_INIT_REFUSED, TNSTUB_INIT_RESULT);
        if (!folder)
            return Fail(TNSTUB_ERR_ARGUMENT);
        std::lock_guard<std::mutex> lock(S().mutex);
        // A repeated TN_InitLib keeps the running worker, and one after TN_FiniLib starts a new
        // one.
        if (!S().running) {
            S().running = true;
            S().worker = std::thread(WorkerLoop);
        }
        return 0;
    }
    static int32_t FiniLib()
    {
        StopWorker();
        return 0;
    }
    static int32_t GetLastError()
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Successful calls do not clear the error; it stays until another failure,
        // TNS_SetLastError or TNS_Reset replaces it.
        return S().lastError;
    }
    static int32_t SetMessageHandler(TN_MessageCallback callback, void* user)
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Events read the callback and its user pointer when they run, so a handler set after an
        // event was queued still receives it.
        S().message = callback;
        S().messageUser = user;
        return 0;
    }
    static int32_t SetFishMsgCallBack(TN_FishCallback callback)
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().fish = callback;
        return 0;
    }
    static int32_t SetDVRMessageCallBack(TN_AlarmCallback callback)
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().alarm = callback;
        return 0;
    }
    static int32_t Play(const char* url, const char*, int32_t, HWND wnd, const char*, const char*, int32_t,
                        const void* transcode, const void*, int32_t)
    {
        if (!url || !*url)
            return Fail(TNSTUB_ERR_ARGUMENT);
        // A play without a record leaves the previous one in place. The inner scope frees the lock
        // before StartPlay, which takes it again.
        if (transcode) {
            const uint8_t* bytes = static_cast<const uint8_t*>(transcode);
            std::lock_guard<std::mutex> lock(S().mutex);
            S().transcode.assign(bytes, bytes + kTranscodeRecordBytes);
        }
        return StartPlay(wnd);
    }
    static int32_t ReversePlay(const char* url, const char*, int32_t, HWND wnd, const char*, const char*)
    {
        if (!url || !*url)
            return Fail(TNSTUB_ERR_ARGUMENT);
        return StartPlay(wnd);
    }
    static int32_t FEC_Play(int32_t port, HWND wnd, void* param, int32_t placeType, int32_t viewFlags)
    {
        return tnstub::FecPlay(port, wnd, param, placeType, viewFlags);
    }
    static int32_t FEC_UpDateParam(int32_t port, int32_t view, void* param)
    {
        return tnstub::FecUpDateParam(port, view, param);
    }
    static int32_t FEC_GetParam(int32_t port, int32_t view, void* param)
    {
        return tnstub::FecGetParam(port, view, param);
    }
    static int32_t FEC_TestScan(int32_t port, int32_t, int32_t, float* x, float* y, int32_t)
    {
        return tnstub::FecTestScan(port, x, y);
    }
    static int32_t FEC_PTZ2WindowEx(int32_t, int32_t, int32_t, TN_POINTF* current, TN_POINTF* centre,
                                    TN_POINTF* requested, float* x, float* y)
    {
        return tnstub::FecPTZ2WindowEx(current, centre, requested, x, y);
    }
    static int32_t FEC_IsInFinshDraw(int32_t port, float x, float y, int32_t* view)
    {
        return tnstub::FecIsInFinshDraw(port, x, y, view);
    }
    static int32_t FECRigisterDrawFun(int32_t, int32_t view, TN_FecDrawCallback callback, void* user)
    {
        return tnstub::FecRigisterDrawFun(view, callback, user);
    }
    static int32_t FEC_GetViewParam(int32_t, int32_t view, int32_t kind, void* value)
    {
        return tnstub::FecGetViewParam(view, kind, value);
    }
    static int32_t FEC_SetViewParam(int32_t, int32_t view, int32_t kind, int32_t value)
    {
        return tnstub::FecSetViewParam(view, kind, value);
    }
    static int32_t FEC_SetDisplayRegion(int32_t, int32_t view, int32_t, int32_t, void* region, int32_t, int32_t)
    {
        return tnstub::FecSetDisplayRegion(view, region);
    }
    static int32_t SR_Rotate(int32_t play, void* command) { return tnstub::SrRotate(play, command); }
    // A source's fish-eye views end with it, also those of a source given a
    // scripted handle, which plays nothing here.
    static int32_t Stop(int32_t handle)
    {
        std::unique_lock<std::mutex> lock(S().mutex);
        auto it = S().plays.find(handle);
        // Remembered because the iterator is of no use after the erase.
        const bool playing = it != S().plays.end();
        if (playing) {
            if (it->second.recording)
                std::fclose(it->second.recording);
            // Erased before the wait, so the worker cannot begin another frame for it. When Stop
            // returns on any thread but the worker, the play's window and callback are no longer
            // in use.
            S().plays.erase(it);
            WaitNotDrawing(lock, handle);
        }
        // Called with the state lock held, and also when the handle has no play here, because its
        // views may still need ending.
        const std::vector<int32_t> views = tnstub::EndViewsOf(handle);
        for (int32_t view : views) {
            S().plays.erase(view);
            WaitNotDrawing(lock, view);
        }
        if (!playing && views.empty()) {
            S().lastError = TNSTUB_ERR_BAD_HANDLE;
            return -1;
        }
        return 0;
    }
    static int32_t RigisterDrawFun(int32_t handle, TN_DrawCallback callback, void* user)
    {
        std::unique_lock<std::mutex> lock(S().mutex);
        auto it = S().plays.find(handle);
        if (it == S().plays.end()) {
            S().lastError = TNSTUB_ERR_BAD_HANDLE;
            return -1;
        }
        it->second.draw = callback;
        it->second.drawUser = user;
        // Once this returns on any thread but the worker, the previous callback and its user
        // pointer are no longer in use, so the caller may free them.
        WaitNotDrawing(lock, handle);
        return 0;
    }
    static int32_t Pause(int32_t h)
    {
        // The comma expression sets the flag and returns 0. The worker skips paused plays when it
        // collects handles, so a frame already chosen may still be drawn.
        return WithPlay(h, [](Stream& p) { return p.paused = true, 0; });
    }
    static int32_t Resume(int32_t h)
    {
        return WithPlay(h, [](Stream& p) { return p.paused = false, 0; });
    }
    static int32_t Fast(int32_t h)
    {
        // Speed has no effect on the frames; like the similar functions below, this only checks
        // that the handle is a play.
        return WithPlay(h, [](Stream&) { return 0; });
    }
    static int32_t Slow(int32_t h)
    {
        return WithPlay(h, [](Stream&) { return 0; });
    }
    static int32_t FrameForward(int32_t h)
    {
        return WithPlay(h, [](Stream&) { return 0; });
    }
    static int32_t RefreshPlay(int32_t h)
    {
        return WithPlay(h, [](Stream&) { return 0; });
    }
    static int32_t OpenSound(int32_t h)
    {
        return WithPlay(h, [](Stream&) { return 0; });
    }
    static int32_t GetPlayedTime(int32_t h)
    {
        int32_t seconds = 0;
        // Whole seconds only: 24 frames are 960 ms and give 0, 25 frames give 1. An unknown handle
        // also gives 0, with the last error set.
        WithPlay(h, [&](Stream& p) { return seconds = p.frames * int32_t(kFrameMs) / 1000, 0; });
        return seconds;
    }
    static uint16_t GetVolume(int32_t) { return 32767; }
    static int32_t GetOSDTime(int32_t h, TN_OSD_TIME* time)
    {
        if (!time)
            return Fail(TNSTUB_ERR_ARGUMENT);
        return WithPlay(h, [&](Stream&) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            *time = S().osdTimeSet ? S().osdTime
                                   : TN_OSD_TIME{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
            return 0;
        });
    }
    static int32_t GetPictureSize(int32_t h, int32_t* width, int32_t* height)
    {
        if (!width || !height)
            return Fail(TNSTUB_ERR_ARGUMENT);
        // The reported picture size is fixed and does not depend on the window or the size of the
        // painted frame.
        return WithPlay(h, [&](Stream&) {
            *width = TNSTUB_PICTURE_WIDTH, *height = TNSTUB_PICTURE_HEIGHT;
            return 0;
        });
    }
    static int32_t SetDisplayRegion(int32_t h, int32_t, const RECT* source, HWND, int32_t)
    {
        return WithPlay(h, [&](Stream& p) {
            // An empty or inverted rectangle has no picture to show (the state lock is held here).
            if (source && (source->right <= source->left || source->bottom <= source->top)) {
                // Set directly because Fail would try to take the lock WithPlay already holds. The
                // region in force before stays as it was.
                S().lastError = TNSTUB_ERR_ARGUMENT;
                return -1;
            }
            // A null rectangle removes the region, so the whole picture is shown again from the
            // next frame.
            p.hasSource = source != nullptr;
            p.source = source ? *source : RECT{};
            return 0;
        });
    }
    static int32_t StartSave(int32_t h, const char* path, int32_t) { return SwitchFile(h, path); }
    static int32_t SwitchFile(int32_t h, const char* path)
    {
        return WithPlay(h, [&](Stream& p) {
            // The new file is opened before the old one is closed, so a path that cannot be opened
            // leaves the current recording running.
            FILE* f = path ? std::fopen(path, "wb") : nullptr;
            if (!f) {
                S().lastError = TNSTUB_ERR_FILE;
                return -1;
            }
            if (p.recording)
                std::fclose(p.recording);
            p.recording = f;
            p.recorded = 0;
            return 0;
        });
    }
    static int32_t StopSave(int32_t h)
    {
        return WithPlay(h, [](Stream& p) {
            // Stopping a play that is not recording is reported with the same error as an unknown
            // handle.
            if (!p.recording) {
                S().lastError = TNSTUB_ERR_BAD_HANDLE;
                return -1;
            }
            std::fclose(p.recording);
            p.recording = nullptr;
            return 0;
        });
    }
    static int64_t GetRecordFileSize(int32_t h)
    {
        int64_t size = 0;
        WithPlay(h, [&](Stream& p) { return size = p.recorded, 0; });
        return size;
    }
    static int32_t JPEGCapture(int32_t h, const char* path) { return Capture(h, path, false); }
    static int32_t BMPCapture(int32_t h, const char* path) { return Capture(h, path, true); }
    static int32_t D3DCapture(int32_t h, const char* path, int32_t bmp) { return Capture(h, path, bmp != 0); }
    static int32_t FEC_CapturePIC(int32_t format, int32_t, int32_t play, const char* path)
    {
        // Format 1 writes a bitmap, any other value a JPEG.
        return Capture(play, path, format == 1);
    }
    // Draws from the same counter as plays but creates no Stream, so functions that look up a play
    // reject this handle.
    static int32_t StartFishListener(const char*, const char*, const char*) { return NewHandle(); }
    static int32_t GetEngineSupport(TN_ENGINE_CAP* capability)
    {
        if (!capability)
            return Fail(TNSTUB_ERR_ARGUMENT);
        // Only these three fields are written; the rest of the caller's structure keeps its
        // contents.
        capability->hwDecodePresent = 1;
        capability->renderPresent = 1;
        capability->renderD3D11 = 1;
        return 0;
    }
    static int32_t GetNetworkInfo(char* buffer)
    {
        Copy(buffer, 1024, "stand-in network information");
        return 0;
    }
    static int32_t GetIpcImportErrorInfo(char* buffer)
    {
        Copy(buffer, 102400, "stand-in import error");
        return 0;
    }
};

} // namespace

// Registers a play that the worker picks up at its next due frame. An empty painter leaves the
// frame in its plain colour.
int32_t tnstub::StartPaintedPlay(HWND wnd, FramePainter painter)
{
    // Obtained before the lock is taken, because NewHandle locks the same mutex.
    const int32_t handle = NewHandle();
    std::lock_guard<std::mutex> lock(S().mutex);
    Stream& play = S().plays[handle];
    play.wnd = wnd;
    play.painter = std::move(painter);
    return handle;
}

bool tnstub::HasPlay(int32_t handle)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().plays.count(handle) != 0;
}

// Gives the other stub sources access to the last error and always returns -1. It takes the state
// lock, so it must not be called with that lock held.
int32_t tnstub::Fail(int32_t code)
{
    return ::Fail(code);
}

// ---- exports -----------------------------------------------------------------

#define TNSTUB_EXPORT(kind, name, result, params, args)                                                                \
    extern "C" result TN_CALL TN_##name params                                                                         \
    {                                                                                                                  \
        [&](auto log) { log args; }(Journal{#name});                                                                   \
        int64_t scripted = 0;                                                                                          \
        if (Scripted(#name, scripted))                                                                                 \
            return static_cast<result>(scripted);                                                                      \
        return Behaviour::name args;                                                                                   \
    }
// Every export journals its call first, so scripted calls show up too. A scripted result then
// skips the behaviour completely: a scripted Play returns its number without creating a play.
// Names are used without the TN_ prefix.
TN_FUNCTIONS(TNSTUB_EXPORT)

#define TNSTUB_API extern "C" __declspec(dllexport)

extern "C" {

// Clears what a test scripted and recorded, but leaves the worker, running plays, registered
// callbacks and queued events as they are.
TNSTUB_API void TNS_Reset()
{
    tnstub::ResetTransfers();
    std::lock_guard<std::mutex> lock(S().mutex);
    S().journal.clear();
    S().scripted.clear();
    S().lastError = 0;
    S().osdTimeSet = false;
    S().transcode.clear();
}

TNSTUB_API int32_t TNS_Journal(char* buffer, int32_t size)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        for (const auto& line : S().journal)
            text += line + "\n";
    }
    if (buffer && size > 0)
        Copy(buffer, size_t(size), text);
    // The full length without the closing zero, even when the text was cut, so a call with a null
    // buffer tells how much room is needed, plus one.
    return int32_t(text.size());
}

// The name is given without TN_, as in "Play". The value answers every later call until it is
// replaced or TNS_Reset clears it.
TNSTUB_API void TNS_SetResult(const char* name, int64_t value)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    if (name)
        S().scripted[name] = value;
}

TNSTUB_API void TNS_SetLastError(int32_t code)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().lastError = code;
}

TNSTUB_API void TNS_FireMessage(int32_t handle, int32_t code)
{
    // The callback is read under the lock but called without it, on the library's thread, so it
    // can call TN_ functions itself.
    Queue([handle, code] {
        TN_MessageCallback callback;
        void* user;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            callback = S().message;
            user = S().messageUser;
        }
        if (callback)
            callback(handle, code, user);
    });
}

TNSTUB_API void TNS_FireFish(int32_t kind, int32_t listener, int32_t subKind, int32_t length)
{
    Queue([kind, listener, subKind, length] {
        // Lives only as long as the event, so the callback must copy anything it wants to keep.
        TN_FISH_DATA data = {};
        data.words[1] = subKind;
        TN_FishCallback callback;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            callback = S().fish;
        }
        if (callback)
            callback(kind, listener, &data, length);
    });
}

TNSTUB_API void TNS_FireAlarm(int32_t type, int32_t channel, const void* data, int32_t length)
{
    Journal{"FireAlarm"}(type, channel, length);
    // The event runs later on another thread, so the caller's buffer is copied now and may be
    // freed as soon as this returns.
    std::vector<char> copy;
    if (data && length > 0)
        copy.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    Queue([type, channel, copy, length] {
        TN_AlarmCallback callback;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            callback = S().alarm;
        }
        // The length is passed on as given, so a null data pointer can arrive together with a
        // non-zero length.
        if (callback)
            callback(type, channel, copy.empty() ? nullptr : copy.data(), length);
    });
}

// Waits until no event is pending or running and each play that was active at the call has drawn
// the given number of further frames. Called from a callback it can only time out, because the
// worker is busy with that callback.
TNSTUB_API int32_t TNS_WaitIdle(int32_t frames, int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(S().mutex);
    std::map<int32_t, int32_t> target;
    for (const auto& p : S().plays)
        if (!p.second.paused)
            target[p.first] = p.second.frames + frames;
    auto done = [&] {
        if (!S().events.empty() || S().firing)
            return false;
        for (const auto& t : target) {
            auto it = S().plays.find(t.first);
            // A play stopped or paused during the wait counts as done; otherwise it would hold the
            // wait until the timeout.
            if (it != S().plays.end() && !it->second.paused && it->second.frames < t.second)
                return false;
        }
        return true;
    };
    return S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done) ? 0 : -1;
}

TNSTUB_API DWORD TNS_ThreadId()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // The worker stores its id itself when it starts, so this can still be 0 just after
    // TN_InitLib, and it is 0 again after TN_FiniLib.
    return S().workerId;
}

TNSTUB_API COLORREF TNS_FrameColor(int32_t play, int32_t frame)
{
    return FrameColor(play, frame);
}

TNSTUB_API COLORREF TNS_FramePixel(int32_t play, int32_t x, int32_t y)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().plays.find(play);
    if (it == S().plays.end())
        return CLR_INVALID;
    const Stream& p = it->second;
    // The size comparison also catches a play that has no frame yet, whose lastFrame is empty.
    if (x < 0 || y < 0 || x >= p.width || y >= p.height || p.lastFrame.size() != size_t(p.width) * size_t(p.height))
        return CLR_INVALID;
    const uint32_t rgb = p.lastFrame[size_t(y) * size_t(p.width) + size_t(x)];
    // Stored pixels have red in the high byte while a COLORREF has it in the low byte, so the
    // parts are swapped to compare with TNS_FrameColor.
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

TNSTUB_API void TNS_SetOsdTime(const TN_OSD_TIME* time)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // A null pointer makes GetOSDTime follow the local clock again.
    S().osdTimeSet = time != nullptr;
    if (time)
        S().osdTime = *time;
}

TNSTUB_API int32_t TNS_LastTranscode(void* record, int32_t size)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    const std::vector<uint8_t>& kept = S().transcode;
    // Copies no more than the caller has room for but returns the full kept size: a size of 16
    // copies 16 bytes and returns 28. Without a record the result is 0.
    if (record && size > 0)
        std::memcpy(record, kept.data(), std::min(kept.size(), size_t(size)));
    return int32_t(kept.size());
}

} // extern "C"
