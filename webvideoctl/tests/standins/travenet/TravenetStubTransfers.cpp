/*
 * Simulates long-running jobs as table entries holding a kind, a start time and a failure state.
 * No thread advances them: Status computes progress from the elapsed time whenever it is asked.
 * Start hands out the handle that Stop and Status then need, together with the same kind. The
 * exported controls change pace, failure state or a forced status in the same table, under one
 * mutex. The file and text helpers work without a handle.
 */
#include "TravenetStubTransfers.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "TravenetApi.h"
#include "TravenetStub.h"
#include "TravenetStubInternal.h"

namespace {

const DWORD kTickMs = 40;
const size_t kCipherBuffer = 1024;

using tnstub::Kind;

struct Transfer {
    Kind kind;
    DWORD started;
    int32_t failState = 0;
};

struct Transfers {
    std::mutex mutex;
    std::map<int32_t, Transfer> running;
    int32_t nextHandle = 0;
    int32_t pace = 0; // percent per tick; 0 finishes at once
    bool forced = false;
    TN_TRANSFER_STATUS forcedStatus = {0, 100};
};

Transfers& T()
{
    static Transfers transfers;
    return transfers;
}

// The transfer's entry, or the end; the caller holds the lock.
bool Find(Kind kind, int32_t handle, std::map<int32_t, Transfer>::iterator& it)
{
    it = T().running.find(handle);
    // A handle of another kind counts as not found, so an upload cannot be stopped as a download.
    return it != T().running.end() && it->second.kind == kind;
}

bool WriteText(const char* path, const std::string& text)
{
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed first, even after a short write, and a failed close also counts as
    // failure because buffered data may only be written then.
    return std::fclose(f) == 0 && ok;
}

bool Readable(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Copies `text` into the caller's buffer of *length bytes (1024 without a
// length) and reports the whole length, so a caller sees what did not fit.
int32_t Answer(const std::string& text, char* out, int32_t* length)
{
    const size_t capacity = length && *length > 0 ? size_t(*length) : kCipherBuffer;
    // The copy is cut to fit and still terminated. With a capacity of 4, "enc:ab" arrives as "enc"
    // and the reported length is 6.
    std::snprintf(out, capacity, "%s", text.c_str());
    if (length)
        *length = int32_t(text.size());
    return 0;
}

} // namespace

namespace tnstub {

void ResetTransfers()
{
    std::lock_guard<std::mutex> lock(T().mutex);
    // The handle counter is not reset, so a handle from before the reset cannot match a later
    // transfer.
    T().running.clear();
    T().pace = 0;
    T().forced = false;
    T().forcedStatus = {0, 100};
}

int32_t Start(Kind kind)
{
    std::lock_guard<std::mutex> lock(T().mutex);
    const int32_t handle = T().nextHandle++;
    T().running[handle] = Transfer{kind, GetTickCount()};
    return handle;
}

int32_t Stop(Kind kind, int32_t handle)
{
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        std::map<int32_t, Transfer>::iterator it;
        if (Find(kind, handle, it)) {
            T().running.erase(it);
            return 0;
        }
    }
    return Fail(TNSTUB_ERR_BAD_HANDLE);
}

int32_t Status(Kind kind, int32_t handle, int32_t* state, int32_t* progress)
{
    TN_TRANSFER_STATUS status;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        status = T().forcedStatus;
        std::map<int32_t, Transfer>::iterator it;
        const bool known = Find(kind, handle, it);
        // A forced status needs no running transfer; otherwise an unknown handle is refused.
        if (!T().forced && !known)
            return Fail(TNSTUB_ERR_BAD_HANDLE);
        if (!T().forced) {
            // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
            const int64_t ticks = int64_t((GetTickCount() - it->second.started) / kTickMs);
            status.state = it->second.failState;
            // At pace 25, 90 ms make 2 full ticks and 50 percent. The product is 64-bit so it
            // cannot overflow before the cap. The current pace applies to the whole time since the
            // start, so changing it also moves running transfers.
            status.progress = T().pace == 0 ? 100 : int32_t(std::min<int64_t>(100, ticks * T().pace));
        }
    }
    if (state)
        *state = status.state;
    if (progress)
        *progress = status.progress;
    return 0;
}

int32_t StartDownload(const char* url, const char* path)
{
    // The file is written completely before the handle exists; only the reported progress takes
    // time.
    if (!url || !WriteText(path, std::string("download of ") + url + "\n"))
        return Fail(TNSTUB_ERR_FILE);
    return Start(Kind::Download);
}

int32_t StartSending(Kind kind, const char* file)
{
    // The file is merely opened and closed; its content plays no part.
    if (!Readable(file))
        return Fail(TNSTUB_ERR_FILE);
    return Start(kind);
}

int32_t GetUploadErrorInfo(int32_t upload, char* buffer)
{
    int32_t state = 0;
    // Going through Status refuses handles that are not running uploads.
    if (Status(Kind::Upload, upload, &state, nullptr) != 0)
        return -1;
    if (buffer)
        std::snprintf(buffer, 102400, "stand-in upload state %d", int(state));
    return 0;
}

int32_t GetHTTPErrorInfo(char* buffer, int32_t size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size_t(size), "%s", "stand-in HTTP error");
    return 0;
}

int32_t Export(const char* what, const char* url, const char* path)
{
    if (!url || !WriteText(path, std::string(what) + " of " + url + "\n"))
        return Fail(TNSTUB_ERR_FILE);
    return 0;
}

int32_t Import(const char* url, const char* path)
{
    if (!url || !Readable(path))
        return Fail(TNSTUB_ERR_FILE);
    return 0;
}

// Reversible stand-in ciphers: "enc:" + text.
int32_t Encrypt(const char* text, char* out, int32_t* length)
{
    if (!text || !out)
        return Fail(TNSTUB_ERR_ARGUMENT);
    return Answer(std::string("enc:") + text, out, length);
}

int32_t Decrypt(const char* text, char* out, int32_t* length)
{
    // Only text with the prefix that Encrypt adds is accepted: "enc:ab" gives back "ab".
    if (!text || !out || std::strncmp(text, "enc:", 4) != 0)
        return Fail(TNSTUB_ERR_ARGUMENT);
    return Answer(text + 4, out, length);
}

} // namespace tnstub

#define TNSTUB_API extern "C" __declspec(dllexport)

TNSTUB_API void TNS_SetDownloadStatus(int32_t state, int32_t progress)
{
    std::lock_guard<std::mutex> lock(T().mutex);
    T().forced = true;
    T().forcedStatus = {state, progress};
}

TNSTUB_API void TNS_SetTransferPace(int32_t percentPerTick)
{
    std::lock_guard<std::mutex> lock(T().mutex);
    // A negative pace becomes 0, which means finished at once.
    T().pace = std::max(0, percentPerTick);
}

TNSTUB_API int32_t TNS_FailTransfer(int32_t handle, int32_t state)
{
    std::lock_guard<std::mutex> lock(T().mutex);
    // Looks up by handle alone, so it works for every kind. Progress keeps counting after the
    // state changes.
    auto it = T().running.find(handle);
    if (it == T().running.end())
        return -1;
    it->second.failState = state;
    return 0;
}
