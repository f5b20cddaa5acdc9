/*
 * Filters, formats and writes debug lines. The Debug() variants check a level, either the global
 * one or that of a DebugEnabler, and hand the text to emit(), which adds the head and passes one
 * finished line to writeLine(). That sends it to the installed output function, or to stderr if
 * there is none. An enabler without a level of its own takes it from its chain and finally from
 * the global level.
 */
#include <telengine/Debug.h>
#include <telengine/Mutex.h>
#include "DebugFail.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace TelEngine {

namespace {
std::atomic<int> s_level(DebugWarn);
std::atomic<OutputFunc> s_output(nullptr);
std::atomic<bool> s_abortOnFail(false);

const char* const s_levelNames[] = {"FAIL", "TEST", "GOON", "CONF", "STUB", "WARN",
                                    "MILD", "NOTE", "INFO", "ALL",  "MAX"};

Mutex& outMutex()
{
    // Never destroyed, so lines can still be written while static objects go away at exit.
    static Mutex* s_mutex = new Mutex(false, "DebugOutput");
    return *s_mutex;
}

void writeLine(const char* line, int level)
{
    // Read once, so a change between the test and the call can't leave a null pointer. The
    // function is called without the mutex, possibly from several threads at once, and must do its
    // own locking.
    OutputFunc func = s_output.load();
    if (func) {
        func(line, level);
        return;
    }
    Lock lock(outMutex());
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

// Appends at most room - 1 characters of text to a line of len characters.
size_t append(char* line, size_t len, size_t room, const char* text)
{
    // Needs len below room, or the unsigned subtraction wraps. With room 512 and len 510, one
    // character is copied and the terminator goes to 511.
    const size_t n = std::min(std::strlen(text), room - 1 - len);
    std::memcpy(line + len, text, n);
    line[len + n] = '\0';
    return len + n;
}

void emit(const char* facility, int level, const char* format, va_list va)
{
    // Most lines fit the stack buffer and are formatted once, straight after
    // their "<facility:LEVEL> " head.
    char text[512];
    size_t head = 0;
    text[0] = '\0';
    if (level >= 0) {
        head = append(text, head, sizeof(text), "<");
        if (facility && *facility) {
            head = append(text, head, sizeof(text), facility);
            head = append(text, head, sizeof(text), ":");
        }
        head = append(text, head, sizeof(text), s_levelNames[level > DebugMax ? DebugMax : level]);
        head = append(text, head, sizeof(text), "> ");
    }
    va_list copy;
    // The first pass uses up its argument list, and a long line needs the original for a second
    // one.
    va_copy(copy, va);
    const int n = vsnprintf(text + head, sizeof(text) - head, format, copy);
    va_end(copy);
    std::string longer;
    char* line = text;
    // A formatting error gives a negative n, which counts as empty text.
    size_t len = head + size_t(std::max(n, 0));
    // With a head of 14 and n of 600 the line has 614 characters: the string grows to 615 and the
    // second pass writes 601 bytes from offset 14. A length of 511 still fits the stack buffer.
    if (len >= sizeof(text)) {
        longer.assign(text, head);
        longer.resize(len + 1);
        vsnprintf(&longer[head], size_t(n) + 1, format, va);
        line = &longer[0];
    }
    // Trailing line ends are dropped since the writer adds its own; the head is never cut.
    while (len > head && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    line[len] = '\0';
    writeLine(line, level);
    // Comes after writing, so the fatal line is out before the process ends.
    if (level == DebugFail && s_abortOnFail)
        abort();
}
} // namespace

void setDebugFailAbort(bool abortOnFail)
{
    s_abortOnFail = abortOnFail;
}

int debugLevel()
{
    return s_level;
}

int debugLevel(int level)
{
    if (level < DebugFail)
        level = DebugFail;
    if (level > DebugMax)
        level = DebugMax;
    s_level = level;
    return level;
}

bool debugAt(int level)
{
    return level <= s_level;
}

void setDebugOutput(OutputFunc func)
{
    s_output = func;
}

DebugEnabler::DebugEnabler(int level, bool enabled)
    : m_level(level), m_enabled(enabled), m_chain(nullptr), m_name(nullptr)
{}

int DebugEnabler::debugLevel() const
{
    int l = m_level;
    if (l >= 0)
        return l;
    const DebugEnabler* c = m_chain;
    return c ? c->debugLevel() : TelEngine::debugLevel();
}

int DebugEnabler::debugLevel(int level)
{
    if (level > DebugMax)
        level = DebugMax;
    // Any negative level is stored as -1, which means inherit; the return value is the level in
    // effect after that.
    m_level = level < 0 ? -1 : level;
    return debugLevel();
}

bool DebugEnabler::debugEnabled() const
{
    const DebugEnabler* c = m_chain;
    // One disabled enabler anywhere up the chain silences those below it.
    return m_enabled && (!c || c->debugEnabled());
}

void DebugEnabler::debugEnabled(bool enable)
{
    m_enabled = enable;
}

bool DebugEnabler::debugAt(int level) const
{
    return debugEnabled() && level <= debugLevel();
}

void DebugEnabler::debugChain(const DebugEnabler* chain)
{
    // Chaining to itself would make the lookups recurse without end. Longer loops aren't detected,
    // so callers must not build them.
    m_chain = chain == this ? nullptr : chain;
}

void DebugEnabler::debugCopy(const DebugEnabler* original)
{
    if (original) {
        // Takes the original's effective values, inherited ones included. As the chain is cut
        // below, later changes to the original no longer show here.
        m_level = original->debugLevel();
        m_enabled = original->debugEnabled();
    } else {
        m_level = TelEngine::debugLevel();
        m_enabled = true;
    }
    m_chain = nullptr;
}

void Debug(int level, const char* format, ...)
{
    if (!debugAt(level) || !format)
        return;
    va_list va;
    va_start(va, format);
    emit(nullptr, level, format, va);
    va_end(va);
}

void Debug(const char* facility, int level, const char* format, ...)
{
    if (!debugAt(level) || !format)
        return;
    va_list va;
    va_start(va, format);
    emit(facility, level, format, va);
    va_end(va);
}

void Debug(const DebugEnabler* local, int level, const char* format, ...)
{
    if (!format)
        return;
    // An enabler's own level replaces the global one, so it may let through lines that the global
    // level would hold back.
    if (local ? !local->debugAt(level) : !debugAt(level))
        return;
    va_list va;
    va_start(va, format);
    emit(local ? local->debugName() : nullptr, level, format, va);
    va_end(va);
}

void Output(const char* format, ...)
{
    if (!format)
        return;
    va_list va;
    va_start(va, format);
    // Level -1 leaves out the head, and no level check applies.
    emit(nullptr, -1, format, va);
    va_end(va);
}

} // namespace TelEngine

void yateDebugLevel(int level)
{
    TelEngine::debugLevel(level);
}
