// A program that defines its own shared-memory calls takes their place in the library.
#include <gtest/gtest.h>
#include <sys/shm.h>

#include "syskit/shm_common.h"

namespace {
// Counts calls to four shared-memory functions defined here with C linkage, so that the library's
// references can bind to them instead of the C library's; the test then reads results and counter.
int g_calls = 0;
}

extern "C" {
__attribute__((weak)) int shmget(key_t, size_t, int)
{
    ++g_calls;
    return 0;
}
__attribute__((weak)) void* shmat(int, const void*, int)
{
    ++g_calls;
    return nullptr;
}
__attribute__((weak)) int shmdt(const void*)
{
    ++g_calls;
    return 0;
}
__attribute__((weak)) int shmctl(int, int, struct shmid_ds*)
{
    ++g_calls;
    return 0;
}
}

TEST(SharedMemoryOverride, LibraryCallsTheProgramsDefinitions)
{
    // Starts non-null, so the null seen later must come from the shmat above.
    void* addr = reinterpret_cast<void*>(1);
    INT32 id = -1;
    EXPECT_EQ(connect_shm_addr(0x5EED, 4096, &addr, &id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(create_new_shm_addr(0x5EED, 4096, &addr, &id), 0);
    EXPECT_EQ(destroy_shm(7), 0);
    int dummy;
    EXPECT_EQ(disconnect_shm_addr(&dummy), 0);
    // Two calls each for connect and create, one each for destroy and disconnect.
    EXPECT_EQ(g_calls, 6);
}
