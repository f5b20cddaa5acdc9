/*
 * Wall-clock time in microseconds since the Unix epoch, from gettimeofday().
 */
#include <telengine/Time.h>

#include <sys/time.h>

namespace TelEngine {

uint64_t Time::now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

} // namespace TelEngine
