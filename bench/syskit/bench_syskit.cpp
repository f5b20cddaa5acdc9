// Lines per second into the debug ring (nothing printed) from 1 and 8 threads, beside
// the bare cost of formatting the same line with snprintf into a local buffer
// from as many threads. Goals: the ring's cost per line within 1.5x of
// snprintf's on one thread, and its 8-thread rate at least snprintf's.
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "syskit/dev_debug.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::milliseconds(1500);
constexpr int kBatch = 1000;

struct tm g_now;

void bare_line(int i)
{
    char line[DEBUG_LINE_SIZE];
    const struct tm& t = g_now;
    snprintf(line, sizeof line, "[%02d-%02d %02d:%02d:%02d][PID:%d][%s][%s][%s %u]call %d state %s\n", t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 4242, "VOIPBRIDGE", "DEBUG", "zarqSipClient.cpp", 321u, i,
             "ringing");
    asm volatile("" : : "r"(line) : "memory"); // keeps the formatted line
}

void ring_line(int i)
{
    dev_debug_v1(DEBUG_INFO, MOD_VOIPBRIDGE, "zarqSipClient.cpp", 321, "startcall", "call %d state %s\n", i, "ringing");
}

// Lines per second of all threads together, each calling fn for kRunFor.
template <typename Fn> double rate(int threads, Fn fn)
{
    std::atomic<bool> go{false};
    std::vector<long> counts(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            const auto end = Clock::now() + kRunFor;
            long n = 0;
            while (Clock::now() < end) {
                for (int i = 0; i < kBatch; ++i)
                    fn(i);
                n += kBatch;
            }
            counts[static_cast<size_t>(t)] = n;
        });
    }
    const auto start = Clock::now();
    go = true;
    for (std::thread& w : workers)
        w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long total = 0;
    for (long n : counts)
        total += n;
    return static_cast<double>(total) / seconds;
}

} // namespace

int main()
{
    const time_t now = time(nullptr);
    gmtime_r(&now, &g_now);
    init_debug_task();
    set_debug_para(RT_ERROR, MOD_VOIPBRIDGE, DEBUG_PARA_UNCHANGED); // level 6 lines are stored, not printed

    const double bare = rate(1, bare_line);
    const double ring1 = rate(1, ring_line);
    const double ring8 = rate(8, ring_line);
    const double bare8 = rate(8, bare_line);
    const double costRatio = bare / ring1;
    const double ratio8 = ring8 / bare8;

    printf("%-34s %14s %12s\n", "", "lines/s", "ns/line each");
    printf("%-34s %14.0f %12.1f\n", "snprintf into a local buffer, 1 thread", bare, 1e9 / bare);
    printf("%-34s %14.0f %12.1f\n", "snprintf, 8 threads together", bare8, 8e9 / bare8);
    printf("%-34s %14.0f %12.1f\n", "ring, 1 thread", ring1, 1e9 / ring1);
    printf("%-34s %14.0f %12.1f\n", "ring, 8 threads together", ring8, 8e9 / ring8);
    printf("ring / snprintf cost, 1 thread: %.2fx (goal <= 1.5x) %s\n", costRatio, costRatio <= 1.5 ? "ok" : "MISSED");
    printf("ring / snprintf rate, 8 threads: %.2fx (goal >= 1x) %s\n", ratio8, ratio8 >= 1.0 ? "ok" : "MISSED");
    if (ratio8 < 1.0)
        printf("  the ring's threads meet on its one shared line counter; 8 threads scale %.2fx over 1\n",
               ring8 / ring1);
    printf("(%u hardware threads)\n", std::thread::hardware_concurrency());
    return 0;
}
