// Levelled debug output.
#pragma once

#include <atomic>
#include <telengine/String.h>

namespace TelEngine {

// Engine debug levels: lower is more important; a line is written when its
// level is at most the level in force.
enum DebugLevel {
    DebugFail = 0,
    DebugTest = 1,
    DebugGoOn = 2,
    DebugConf = 3,
    DebugStub = 4,
    DebugWarn = 5,
    DebugMild = 6,
    DebugNote = 7,
    DebugCall = 7,
    DebugInfo = 8,
    DebugAll = 9,
    DebugMax = 10,
};

// A debug source with its own level and on/off switch; can follow another.
class DebugEnabler {
public:
    // A level of -1 follows the chained enabler or the engine-wide level.
    explicit DebugEnabler(int level = -1, bool enabled = true);
    DebugEnabler(const DebugEnabler&) = delete;
    DebugEnabler& operator=(const DebugEnabler&) = delete;
    virtual ~DebugEnabler() = default;

    int debugLevel() const;
    int debugLevel(int level);
    bool debugEnabled() const;
    void debugEnabled(bool enable);
    // True when a line of that level would be written.
    bool debugAt(int level) const;
    // Follows chain's level until this enabler's own is set; output needs
    // both this enabler's and the chain's switch on.
    void debugChain(const DebugEnabler* chain);
    // Copies level and switch from original, or from the engine's defaults when null.
    void debugCopy(const DebugEnabler* original = nullptr);
    const char* debugName() const { return m_name; }
    void debugName(const char* name) { m_name = name; }

private:
    std::atomic<int> m_level;
    std::atomic<bool> m_enabled;
    std::atomic<const DebugEnabler*> m_chain;
    const char* m_name;
};

// The engine-wide debug level (default DebugWarn) and its check.
int debugLevel();
int debugLevel(int level);
bool debugAt(int level);

// Writes one debug line when level is in force, with an optional facility
// name or enabler (whose name and level apply).
void Debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug(const char* facility, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Debug(const DebugEnabler* local, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes one line whatever the debug level.
void Output(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where output lines go: a function given each finished line (without newline),
// or standard error when none is set.
using OutputFunc = void (*)(const char* line, int level);
void setDebugOutput(OutputFunc func);

} // namespace TelEngine

// The device build's call that sets the engine's debug level.
void yateDebugLevel(int level);
