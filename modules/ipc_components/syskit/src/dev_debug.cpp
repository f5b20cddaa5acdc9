// Debug log: line building, the ring of the last lines and printing on demand.
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <syskit/line_output.h>

#include <algorithm>
#include <atomic>

#include "debug_format.h"
#include "dev_debug_tables.h"

namespace {

// Indexed directly by debug level in dev_debug_v1, so each row has to stand at the position of its
// own enumerator.
const DEBUG_LEVEL_ATTRIBUTE g_all_debuglevel_attr[ALL_DBG_LEVEL_NUMS] = {
    {NON, "NON", "NON"},
    {SYS_ERROR, "SYS_ERROR", "ERROR"},
    {RT_ERROR, "RT_ERROR", "ERROR"},
    {KEY_WARN, "KEY_WARN", "WARNING"},
    {NORMAL_WARN, "NORMAL_WARN", "WARNING"},
    {DEBUG_NOTICE, "DEBUG_NOTICE", "DEBUG"},
    {DEBUG_INFO, "DEBUG_INFO", "DEBUG"},
    {DEBUG_ALL_DAV, "DEBUG_ALL_DAV", "DEBUG"},
};

// Indexed by class id. modclass_end takes the next row's first module as the end of a class, so
// the rows must follow the order of the classes' modules in g_allmod_attr_info.
const MOD_CLASS_ATTRIBUTE_INFO g_all_modclass_attr_info[ALL_MODCLASS_NUMS] = {
    {MOD_NETPRO_CLASS_ID, "NETPRO_CLASS", MOD_NETPRO_RTSP},
    {MOD_SYSFUN_CLASS_ID, "SYSFUN_CLASS", MOD_SYSFUN_SYSINIT},
    {MOD_NETFUN_CLASS_ID, "NETFUN_CLASS", MOD_NETFUN_LDPX},
    {MOD_HW_CLASS_ID, "HW_CLASS", MOD_HW_IF},
    {MOD_OTHER_CLASS_ID, "OTHER", MOD_OTHER},
    {MOD_IPC_CLASS_ID, "IPC_CLASSS", MOD_MSGBUS},
};

#define MOD_ROW(idx, name, cls)                                                                                        \
    {                                                                                                                  \
        idx, name, DEBUG_DEFAULT_LEVEL, DEBUG_DEFAULT_CONTENT, cls                                                     \
    }

// Indexed by module id, with the modules of a class in one unbroken run. The run decides what a
// class selects, not the identifier: MOD_SYSFUN_YHUB stands among the NETFUN_CLASS rows. Not
// const, because level and content change at run time.
MOD_ATTRIBUTE_INFO g_allmod_attr_info[ALL_MOD_NUMS] = {
    MOD_ROW(MOD_NETPRO_RTSP, "RTSP", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_WEBSERVER, "WEBSERVER", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_ONVIF, "ONVIF", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_PSIA, "PSIA", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_TPAPI, "TPAPI", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_CGI, "CGI", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_SDKCMD, "SDKCMD", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_IF, "GEN_IF", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_RTCP, "RTCP", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_DORINNET, "DORINNET", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_SIPC, "SIPC", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_SIPS, "SIPS", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_NETPRO_WEBSOCKET, "WEB_SOCK", MOD_NETPRO_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_SYSINIT, "SYSINIT", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_RECORD, "RECORD", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_SYSLOG, "SYSLOG", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_ALARM_EXP, "ALARM_EXP", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_HDMANAGER, "HDMANAGER", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_SD, "SD", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_NAS, "NAS", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_MOTDETECT, "MOTDETECT", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_FTP, "FTP", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_CAPA, "CAPA", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_FACE, "FACE", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_QR, "QRCODE", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_BLUETOOTH, "BLUETOOTH", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_PERMISSION, "PERMISSION", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_DOOR_CTRL, "DOOR_CTRL", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_ARMING, "ARMING", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_MONITOR, "MONITOR", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_CSTOR, "CSTOR", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_DAL, "DAL", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_DAL_KEYBOARD, "DAL_KEYBOARD", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_DAL_DABI, "DAL_DABI", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_DAL_DOOR_CTRL, "DAL_DOOR_CTRL", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_DAL_CARD_READER, "DAL_CARD_READER", MOD_SYSFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_LDPX, "LDPX", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_ARP, "ARP", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_SNTP, "SNTP", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_DDNS, "DDNS", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_EMAIL, "EMAIL", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_PPP, "PPP", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_NETFUN_8021X, "8021X", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_SYSFUN_YHUB, "YHUB", MOD_NETFUN_CLASS_ID),
    MOD_ROW(MOD_HW_IF, "HW_IF", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_DSP, "DSP", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_FPGA, "FPGA", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_RTC, "RTC", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_SENSOR, "SENSOR", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_FINGERPRINT, "FINGERPRINT", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_RF, "RF", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_COMB, "COMB", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_KEY, "KEY", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_MCU, "MCU", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_HW_HOL, "HOL", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_IS_SENSOR, "IS_SENSOR", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_OTHER_GUI, "GUI", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_STRM_ANLS, "STRM_ANLS", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_IMAGE_MANAGER, "IMAGE_MANAGER", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_CALL_LOGIC, "CALL_LOGIC", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_CALL_RULSE, "CALL_RULSE", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_ACCESS_CTRL, "ACCESS_CTRL", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_NETBROKEN_HEART, "NETBROKEN_HEART", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_QOBLU, "QOBLU", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_COORDINATES, "COORDINATES", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_VOIPBRIDGE, "VOIPBRIDGE", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_PRODUCT_TEST, "PRODUCT_TEST", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_AD, "AD", MOD_HW_CLASS_ID),
    MOD_ROW(MOD_OTHER, "OTHER", MOD_OTHER_CLASS_ID),
    MOD_ROW(MOD_MSGBUS, "MSGBUS", MOD_IPC_CLASS_ID),
    MOD_ROW(MOD_MSGBUS_VOLCORE, "IPC_VOLCORE", MOD_IPC_CLASS_ID),
};

#undef MOD_ROW

// The ring. A writer claims its slot by one atomic step on the line counter; a slot
// guard keeps a writer that was lapped by the ring from tearing a newer line, and
// keeps readers from seeing a half-written slot.
struct alignas(64) SlotGuard {
    std::atomic<bool> busy{false};
    bool used = false;
    uint32_t line = 0; // counter value of the line the slot holds
};

alignas(64) char g_debug_info_buffer[DEBUG_RING_SIZE];
SlotGuard g_slot_guard[DEBUG_RING_LINES];
// Each on a cache line of its own: every writer bumps the counter, every line reads the id.
alignas(64) std::atomic<uint32_t> g_next_line{0};
// Stays 0 until init_debug_task stores the pid; a forked child shows its parent's pid until it
// calls init_debug_task itself.
alignas(64) std::atomic<int> g_process_id{0};

// Holds one slot for the length of a scope. The lock is not recursive: a thread that takes the
// same slot twice waits for itself forever.
class SlotLock {
public:
    explicit SlotLock(SlotGuard& guard) : guard_(guard)
    {
        // exchange returns the old value, so the loop ends once it turns false into true. Acquire
        // pairs with the release in the destructor and makes the previous holder's writes visible.
        // The first 64 failed tries spin; from the 65th on each yields the CPU, in case the holder
        // was preempted.
        for (unsigned spins = 0; guard_.busy.exchange(true, std::memory_order_acquire); ++spins) {
            if (spins >= 64)
                sched_yield();
        }
    }
    ~SlotLock() { guard_.busy.store(false, std::memory_order_release); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

private:
    SlotGuard& guard_;
};

char* slot_at(unsigned pos)
{
    return g_debug_info_buffer + pos;
}

unsigned slot_of_line(uint32_t line)
{
    return (line % DEBUG_RING_LINES) * DEBUG_LINE_SIZE;
}

// Next slot offset after pos, wrapping to 0 past the last slot.
unsigned bufpos_step(unsigned pos)
{
    pos += DEBUG_LINE_SIZE;
    return pos > DEBUG_RING_SIZE - DEBUG_LINE_SIZE ? 0 : pos;
}

// Stores one line of exactly DEBUG_LINE_SIZE bytes. Two writers whose numbers are DEBUG_RING_LINES
// apart can meet at one slot in either order; the numbers settle which line stays.
void write_todebugmsgbuf(const char* line)
{
    const uint32_t number = g_next_line.fetch_add(1, std::memory_order_relaxed);
    const unsigned pos = slot_of_line(number);
    SlotGuard& guard = g_slot_guard[pos / DEBUG_LINE_SIZE];
    // Taken before the comparison, since guard.line may change until then. The signed difference
    // survives the counter's wrap: number 0x10 against a stored 0xFFFFFFF0 gives 0x20, newer,
    // where a plain less-than would call it older.
    SlotLock lock(guard);
    // A writer lapped by the ring leaves the newer line in place.
    if (guard.used && static_cast<int32_t>(number - guard.line) < 0)
        return;
    memcpy(slot_at(pos), line, DEBUG_LINE_SIZE);
    guard.line = number;
    guard.used = true;
}

bool isprint_bylevel(unsigned level, unsigned threshold)
{
    // The threshold is the highest level still printed: at KEY_WARN, a KEY_WARN line passes and a
    // NORMAL_WARN line does not. A NON line is never printed, whatever the threshold.
    return level != NON && level <= threshold;
}

// Appends to a line of at most DEBUG_LINE_SIZE - 1 characters.
class LineText {
public:
    explicit LineText(char* buf) : buf_(buf) {}
    size_t length() const { return len_; }
    char* end() { return buf_ + len_; }

    // Keeps the line's last byte free, so that format_message is left a room of at least 1, which
    // it requires. The put functions don't check; their callers ask here or test length() first.
    bool fits(size_t n) const { return n > 0 && len_ + n <= DEBUG_LINE_SIZE - 1; }
    void put(const char* s, size_t n)
    {
        memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void put(char c) { buf_[len_++] = c; }
    // Starts the line with the first n characters of the block: one fixed-size copy.
    template <size_t kBlock> void begin(const char (&block)[kBlock], size_t n)
    {
        static_assert(kBlock <= DEBUG_LINE_SIZE, "the block fits the line");
        // Copies the whole block, not just n characters, so that the size is a compile-time
        // constant. The bytes past n are leftovers; later parts and format_message's zeroing
        // overwrite them.
        memcpy(buf_, block, kBlock);
        len_ = n;
    }

private:
    char* buf_;
    size_t len_ = 0;
};

// "[MM-DD hh:mm:ss][PID:pid][module][level]" with the current second in UTC. The
// time and pid part is kept per thread for the second; the module and level are
// appended to it, and the whole kept for the last module and level: a thread's
// lines mostly share them, and a request's lines switch among a few modules.
struct LineHeader {
    static constexpr size_t kRoom = 64; // the longest header and its terminator fit
    time_t second = -1;
    int pid = 0;
    size_t stampLength = 0; // of "[MM-DD hh:mm:ss][PID:pid]"
    // Both names are compared by address in line_header, so they must stay in place while cached;
    // dev_debug_v1 takes them from static tables.
    const char* modName = nullptr;
    const char* levelName = nullptr;
    size_t length = 0;
    char text[kRoom] = "";
};

// Appends "[name]" when it fits the header.
void put_bracketed(LineHeader& h, const char* name)
{
    const size_t n = strlen(name);
    // n + 2 counts the brackets, and >= leaves a byte for the terminator. After a 26-character
    // stamp, [DAL_CARD_READER] brings the length to 43 and [WARNING] to 52, below 64.
    if (h.length + n + 2 >= LineHeader::kRoom)
        return;
    h.text[h.length++] = '[';
    memcpy(h.text + h.length, name, n);
    h.length += n;
    h.text[h.length++] = ']';
    h.text[h.length] = '\0';
}

// The returned reference is to the calling thread's own cache, which its next call may rewrite, so
// dev_debug_v1 copies the text at once.
const LineHeader& line_header(const char* modName, const char* levelName)
{
    thread_local LineHeader cached;
    const time_t now = time(nullptr);
    const int pid = g_process_id.load(std::memory_order_relaxed);
    // The pid is checked along with the second so that a pid just stored by init_debug_task shows
    // on the next line, not a second later.
    const bool newStamp = now != cached.second || pid != cached.pid;
    if (newStamp) {
        struct tm tmv;
        gmtime_r(&now, &tmv);
        const int n = snprintf(cached.text, sizeof cached.text, "[%02d-%02d %02d:%02d:%02d][PID:%d]", tmv.tm_mon + 1,
                               tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, pid);
        cached.stampLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof cached.text - 1);
        cached.second = now;
        cached.pid = pid;
    }
    if (newStamp || modName != cached.modName || levelName != cached.levelName) {
        cached.length = cached.stampLength;
        put_bracketed(cached, modName);
        put_bracketed(cached, levelName);
        cached.modName = modName;
        cached.levelName = levelName;
    }
    return cached;
}

// File, line and function parts as the content mask selects; a part that does not
// fit whole is left out.
void put_prefix_parts(LineText& text, unsigned content, const char* filename, size_t line, const char* funname)
{
    // Gives [file 123] with the line number and [file] without it. DEBUG_CONTENT_LINE is looked at
    // only in this branch, so alone it adds nothing.
    if (content & DEBUG_CONTENT_FILENAME) {
        const size_t nameLen = strlen(filename);
        if (text.fits(1 + nameLen)) {
            text.put('[');
            text.put(filename, nameLen);
        }
        if (content & DEBUG_CONTENT_LINE) {
            char piece[32] = {' '};
            size_t n = 1 + decimal_text(line, piece + 1);
            piece[n++] = ']';
            if (text.fits(n))
                text.put(piece, n);
        } else if (text.length() <= DEBUG_LINE_SIZE - 2) {
            text.put(']');
        }
    }
    if (content & DEBUG_CONTENT_FUNCTION) {
        const size_t nameLen = strlen(funname);
        if (text.fits(2 + nameLen)) {
            text.put('[');
            text.put(funname, nameLen);
            text.put(']');
        }
    }
}

} // namespace

const DEBUG_LEVEL_ATTRIBUTE* get_all_level_attr_info()
{
    return g_all_debuglevel_attr;
}

const MOD_CLASS_ATTRIBUTE_INFO* get_allmodclass_attr_info()
{
    return g_all_modclass_attr_info;
}

MOD_ATTRIBUTE_INFO* get_allmod_attr_info()
{
    return g_allmod_attr_info;
}

const char* get_debuginfo_buffer()
{
    return g_debug_info_buffer;
}

unsigned get_debug_write_pos()
{
    return slot_of_line(g_next_line.load(std::memory_order_relaxed));
}

// pos must be a multiple of DEBUG_LINE_SIZE inside the ring, and line needs room for
// DEBUG_LINE_SIZE bytes, since the whole slot is copied.
void read_debug_slot(unsigned pos, char* line)
{
    SlotLock lock(g_slot_guard[pos / DEBUG_LINE_SIZE]);
    memcpy(line, slot_at(pos), DEBUG_LINE_SIZE);
}

uint32_t modclass_end(uint32_t modclass)
{
    if (modclass + 1 < ALL_MODCLASS_NUMS)
        return g_all_modclass_attr_info[modclass + 1].modclass_first_modidx;
    return ALL_MOD_NUMS;
}

extern "C" {

int init_debug_task(void)
{
    g_process_id.store(getpid(), std::memory_order_relaxed);
    for (SlotGuard& guard : g_slot_guard) {
        SlotLock lock(guard);
        guard.used = false;
        guard.line = 0;
        const unsigned pos = static_cast<unsigned>(&guard - g_slot_guard) * DEBUG_LINE_SIZE;
        memset(slot_at(pos), 0, DEBUG_LINE_SIZE);
    }
    g_next_line.store(0, std::memory_order_relaxed);
    return 0;
}

// Builds one line, hands it to the ring whatever its level, and prints it if the module's
// threshold admits it. A null file name, function name or format drops the call.
void dev_debug_v1(unsigned debug_level, unsigned debug_mod_idx, const char* filename, size_t line, const char* funname,
                  const char* format, ...)
{
    if (!filename || !funname || !format)
        return;

    if (debug_level >= ALL_DBG_LEVEL_NUMS)
        debug_level = RT_ERROR;
    const char* modName = g_allmod_attr_info[MOD_OTHER].mod_name;
    unsigned content = 0;
    unsigned threshold = RT_ERROR;
    if (debug_mod_idx < ALL_MOD_NUMS) {
        const MOD_ATTRIBUTE_INFO& mod = g_allmod_attr_info[debug_mod_idx];
        modName = mod.mod_name;
        content = load_setting(mod.content);
        threshold = load_setting(mod.level);
    }

    char buf[DEBUG_LINE_SIZE];
    LineText text(buf);
    const LineHeader& header = line_header(modName, g_all_debuglevel_attr[debug_level].level_name_show);
    text.begin(header.text, header.length);
    put_prefix_parts(text, content, filename, line, funname);

    va_list ap;
    va_start(ap, format);
    format_message(text.end(), DEBUG_LINE_SIZE - text.length(), format, ap);
    va_end(ap);
    // A message that fills the line loses its last character here but still ends in a line break.
    // For a shorter one this byte lies behind the terminator and doesn't print, so its line break
    // has to come from the format.
    buf[DEBUG_LINE_SIZE - 2] = '\n';
    buf[DEBUG_LINE_SIZE - 1] = '\0';

    write_todebugmsgbuf(buf);
    if (isprint_bylevel(debug_level, threshold)) {
        // syskit_put_lines_unlocked relies on the caller's lock: no other thread may add to the
        // buffer between its size check and its write.
        flockfile(stdout);
        syskit_put_lines_unlocked(stdout, buf, 0);
        funlockfile(stdout);
    }
}

// Walks from the slot after the write position round to it; the slot at the write position itself
// isn't read. The position is taken once, so lines logged meanwhile don't move the end of the
// walk.
void print_alldebug_info(void)
{
    const unsigned writePos = get_debug_write_pos();
    unsigned budget = 50;
    char line[DEBUG_LINE_SIZE];
    for (unsigned pos = bufpos_step(writePos); pos != writePos; pos = bufpos_step(pos)) {
        // The first 50 slots go without a pause. The slot that triggers a pause isn't charged to
        // the new budget, so later pauses come 51 slots apart. Empty slots count too.
        if (budget == 0) {
            usleep(70000);
            budget = 50;
        } else {
            --budget;
        }
        read_debug_slot(pos, line);
        if (line[0])
            printf("%s", line);
    }
}

} // extern "C"
