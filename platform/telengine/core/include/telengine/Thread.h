// Engine threads.
#pragma once

#include <telengine/GenObject.h>

namespace TelEngine {

class ThreadPrivate;

// A thread of the engine. Derive, implement run() and call startup().
// The object belongs to its thread: after run() returns (or the thread is
// cancelled), cleanup() runs and the object is deleted on that thread.
// An object that was never started is deleted by its creator.
class Thread : public GenObject {
public:
    enum Priority {
        Lowest = 0,
        Low = 1,
        Normal = 2,
        High = 3,
        Highest = 4
    };

    explicit Thread(const char* name = nullptr, Priority prio = Normal);
    ~Thread() override;

    // Starts the thread; false when it could not be started (or already was).
    bool startup();
    // True from startup() until cleanup() has run.
    bool running() const;
    bool error() const;
    const char* name() const { return m_name; }
    Priority priority() const { return m_priority; }
    // Asks the thread to stop at its next check(); it is not waited for.
    void cancel();
    bool isCurrent() const;

    // The engine thread running the caller, or null on any other thread.
    static Thread* current();
    static const char* currentName();
    // Ends the calling engine thread when it has been cancelled (throws past run()).
    // Returns true when cancelled and exitNow is false.
    static bool check(bool exitNow = true);
    static void sleep(unsigned sec);
    static void msleep(unsigned long msec);
    static void usleep(unsigned long usec);
    // Sleeps one idle interval (idleMsec()); checks for cancellation first.
    static void idle(bool exitCheck = false);
    static unsigned long idleMsec();
    static unsigned long idleUsec();
    // Number of engine threads running.
    static int count();

protected:
    virtual void run() = 0;
    // Runs on the thread after run() returns or the thread is cancelled.
    virtual void cleanup() {}

private:
    friend class ThreadPrivate;
    ThreadPrivate* m_private;
    const char* m_name;
    Priority m_priority;
};

} // namespace TelEngine
