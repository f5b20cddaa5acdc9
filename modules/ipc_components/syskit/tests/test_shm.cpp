// Shared memory between two real processes by one path-derived key.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "syskit/shm_common.h"

namespace {

// Exercises the shared-memory helpers against real System V segments. The fixture derives a key
// from a temporary folder and picks one that has no segment yet; tests that need a segment create
// it under that key, and the teardown removes what is left. One test forks, so that a second
// process attaches by deriving the key again; the others check that refused calls return -1 and
// leave no segment behind.
constexpr INT32 kSize = 8192;

class SharedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // Keys from paths can collide: take a project id whose key has no segment yet.
        for (proj_ = 1; proj_ < 256; ++proj_) {
            key_ = generate_key_id(dir_.path().c_str(), proj_);
            ASSERT_NE(key_, -1);
            // Size 0 without IPC_CREAT only looks a segment up, so this probe creates nothing;
            // failure counts as a free key.
            if (shmget(key_, 0, 0) < 0)
                return;
        }
        FAIL() << "every key of " << dir_.path() << " has a segment";
    }
    void TearDown() override
    {
        // System V segments outlive their process, so this cleanup matters after a failed
        // assertion too; null and -1 mark what is already released.
        if (addr_)
            disconnect_shm_addr(addr_);
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
    }

    // Creates the test's segment; TearDown removes it.
    void create_segment()
    {
        ASSERT_EQ(create_new_shm_addr(key_, kSize, &addr_, &id_), 0);
        ASSERT_GE(id_, 0);
    }

    testsupport::TempDir dir_{"syskit-shm"};
    INT32 proj_ = 0;
    key_t key_ = -1;
    void* addr_ = nullptr;
    INT32 id_ = -1;
};

TEST_F(SharedMemory, TwoProcessesShareTheSegmentOfOneKey)
{
    create_segment();
    const INT32 id = id_;
    strcpy(static_cast<char*>(addr_), "from the creator");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second process derives the key from the same path on its own.
        void* addr = nullptr;
        INT32 childId = -1;
        const key_t key = generate_key_id(dir_.path().c_str(), proj_);
        if (key != key_ || connect_shm_addr(key, kSize, &addr, &childId) != 0 || childId != id)
            _exit(2);
        char* text = static_cast<char*>(addr);
        const bool sawCreator = strcmp(text, "from the creator") == 0;
        // Offset 1024 lies well past the creator's 17 bytes, so both texts stay readable in the
        // 8192-byte segment.
        strcpy(text + 1024, "from the attacher");
        // _exit keeps the child out of the fixture's teardown, which would remove the parent's
        // segment; status 2 means key or attach trouble, 3 a wrong text or failed detach.
        _exit(disconnect_shm_addr(addr) == 0 && sawCreator ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child has been reaped by now, so its write is complete without further locking.
    EXPECT_STREQ(static_cast<char*>(addr_) + 1024, "from the attacher");

    // A key that already has a segment cannot be created again.
    void* again = nullptr;
    INT32 againId = -1;
    EXPECT_EQ(create_new_shm_addr(key_, kSize, &again, &againId), -1);

    EXPECT_EQ(disconnect_shm_addr(addr_), 0);
    // Cleared so that TearDown does not detach the same address twice.
    addr_ = nullptr;
    EXPECT_EQ(destroy_shm(id), 0);
    id_ = -1;
    EXPECT_EQ(destroy_shm(id), -1);
}

TEST_F(SharedMemory, AttachingAMissingSegmentFailsAndCreatesNothing)
{
    // Starts non-negative, so the check below proves that the failed call itself overwrote it.
    INT32 id = 12345;
    void* addr = nullptr;
    EXPECT_EQ(connect_shm_addr(key_, kSize, &addr, &id), -1);
    EXPECT_LT(id, 0);
    EXPECT_EQ(shmget(key_, 0, 0), -1) << "no segment may be left behind";
}

TEST_F(SharedMemory, AttachingAskingMoreThanTheSegmentHoldsFails)
{
    create_segment();
    void* other = nullptr;
    INT32 otherId = -1;
    // 16384 bytes exceed the segment's 8192 and are refused, while 4096 fit.
    EXPECT_EQ(connect_shm_addr(key_, kSize * 2, &other, &otherId), -1);
    EXPECT_EQ(connect_shm_addr(key_, kSize / 2, &other, &otherId), 0);
    EXPECT_EQ(disconnect_shm_addr(other), 0);
}

TEST_F(SharedMemory, BadArguments)
{
    EXPECT_EQ(generate_key_id(dir_.path().c_str(), 0), -1);
    EXPECT_EQ(generate_key_id(dir_.path().c_str(), -4), -1);
    EXPECT_EQ(generate_key_id(nullptr, 1), -1);
    EXPECT_EQ(generate_key_id(dir_.path("missing").c_str(), 1), -1);
    void* addr = nullptr;
    INT32 id = -1;
    EXPECT_EQ(create_new_shm_addr(key_, kSize, &addr, nullptr), -1);
    EXPECT_EQ(connect_shm_addr(key_, kSize, nullptr, &id), -1);
    EXPECT_EQ(disconnect_shm_addr(nullptr), -1);
    // The create call refused for its null id pointer must not have left a segment under the key.
    EXPECT_EQ(shmget(key_, 0, 0), -1);
}

} // namespace
