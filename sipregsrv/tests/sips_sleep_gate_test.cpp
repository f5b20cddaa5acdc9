// The SIP endpoint's sleep in poll() against the threads that wake it.
#include "sipregsrv/sips_sip_endpoint.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each producer posts one piece of work, wakes the sleeper and waits until
// it is taken; the sleeper takes what was posted and sleeps again whenever
// it finds none. A lost wake leaves it asleep with work posted and, with one
// producer, nobody to wake it: only the far timeout, which ends the test,
// would end its poll. More producers wake it from every side at once.
TEST(SleepGate, NoWakeIsLostBetweenTheWakersAndTheSleeper)
{
    constexpr int kFarTimeoutMs = 10000, kPosts = 20000;
    for (const int producers : {1, 4}) {
        SCOPED_TRACE(producers);
        const int perProducer = kPosts / producers;
        sips::SleepGate gate;
        ASSERT_GE(gate.fd(), 0);
        std::atomic<int> posted{0}, taken{0};
        std::atomic<bool> lost{false};
        int sleeps = 0;
        std::thread sleeper([&] {
            while (taken < kPosts && !lost) {
                const int now = posted.load();
                if (now > taken) {
                    taken = now;
                    continue;
                }
                if (!gate.fallAsleep())
                    continue;
                ++sleeps;
                pollfd p{gate.fd(), POLLIN, 0};
                const int ready = poll(&p, 1, kFarTimeoutMs);
                lost = ready == 0;
                gate.awoke(ready > 0 && (p.revents & POLLIN));
            }
        });
        std::vector<std::thread> wakers;
        for (int i = 0; i < producers; ++i)
            wakers.emplace_back([&] {
                for (int n = 0; n < perProducer; ++n) {
                    const int mine = posted.fetch_add(1) + 1;
                    gate.wake();
                    while (taken < mine && !lost)
                        std::this_thread::yield();
                }
            });
        for (auto& t : wakers)
            t.join();
        sleeper.join();
        ASSERT_FALSE(lost) << "after " << sleeps << " sleeps";
        EXPECT_EQ(kPosts, taken);
        // Only a sleeper's wake writes the eventfd: wakes that found it
        // awake left nothing behind.
        pollfd p{gate.fd(), POLLIN, 0};
        EXPECT_EQ(0, poll(&p, 1, 0));
    }
}

} // namespace
