// Time in microseconds.
#pragma once

#include <cstdint>

namespace TelEngine {

// A point in time, in microseconds since the Unix epoch.
class Time {
public:
    Time() : m_time(now()) {}
    explicit Time(uint64_t usec) : m_time(usec) {}

    uint64_t usec() const { return m_time; }
    uint64_t msec() const { return (m_time + 500) / 1000; }
    uint32_t sec() const { return (uint32_t)((m_time + 500000) / 1000000); }
    operator uint64_t() const { return m_time; }
    Time& operator=(uint64_t usec)
    {
        m_time = usec;
        return *this;
    }
    Time& operator+=(int64_t delta)
    {
        m_time += delta;
        return *this;
    }
    Time& operator-=(int64_t delta)
    {
        m_time -= delta;
        return *this;
    }

    // Current time: microseconds, milliseconds, seconds.
    static uint64_t now();
    static uint64_t msecNow() { return (now() + 500) / 1000; }
    static uint32_t secNow() { return (uint32_t)((now() + 500000) / 1000000); }

private:
    uint64_t m_time;
};

} // namespace TelEngine
