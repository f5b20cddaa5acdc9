/*
 * Tests the name hash, the singly linked chain and the cipher table built from such parts. A name
 * is hashed to a bucket, and names that share a bucket must still be told apart by comparison. The
 * table is one process-wide object that has to be initialised before use and freed afterwards,
 * which the fixture does around each test. Values are fixed-width ciphers without a terminator.
 */
#include "sipregsrv/sips_hash_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CipherKeyHash, KnownBuckets)
{
    // The modulus is 36, so results lie between 0 and 35. An empty name and a null name are both
    // accepted but give different buckets, 0 and 15.
    EXPECT_EQ(17, cipher_key_hash("a", 36));
    EXPECT_EQ(5, cipher_key_hash("ab", 36));
    EXPECT_EQ(0, cipher_key_hash("", 36));
    EXPECT_EQ(15, cipher_key_hash(nullptr, 36));
    // The top bit is cleared before the modulus.
    const std::string long_name(35, '\xff');
    // Bytes of 0xff are negative where char is signed; the bucket must still not be negative,
    // since it serves as an index.
    const int bucket = cipher_key_hash(long_name.c_str(), 36);
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 20);
}

// Both inserts go directly behind a, first c and then b, so the chain reads a, b, c.
TEST(Chain, RemoveAndPreviousWalkTheLinks)
{
    slist_head head;
    slist_node a{}, b{}, c{}, stranger{};
    slist_init(&head);
    EXPECT_EQ(nullptr, slist_first(&head));
    slist_push_front(&head, &a);
    slist_insert_after(&head, &a, &c);
    slist_insert_after(&head, &a, &b);
    // The head counts as a link itself: it is the predecessor of the first node, which lets
    // removal treat the first node like any other.
    EXPECT_EQ(&head, slist_previous(&head, &a));
    EXPECT_EQ(&a, slist_previous(&head, &b));
    EXPECT_EQ(&c, slist_next(&b));
    EXPECT_EQ(-1, slist_remove(&head, &stranger));
    EXPECT_EQ(0, slist_remove(&head, &b));
    // A removed node is also unlinked on its own side, so it no longer points into the chain.
    EXPECT_EQ(nullptr, b.next);
    EXPECT_EQ(&c, slist_next(&a));
    int seen = 0;
    // A nonzero return from the callback becomes the result of the walk. Here a returns 0 and c,
    // the second node left, returns -7.
    EXPECT_EQ(-7, slist_foreach(
                      &head, [](void* n, slist_node*) { return ++*static_cast<int*>(n) == 2 ? -7 : 0; }, &seen));
    EXPECT_EQ(2, seen);
}

class CipherTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, sip_server_cipher_table_init()); }
    void TearDown() override { sip_server_cipher_table_free(); }

    // A failed lookup becomes an empty string, which no real entry can equal because a stored
    // value has the full cipher width.
    static std::string get(const char* name)
    {
        char value[SIPS_CIPHER_LEN];
        return sip_server_cipher_table_get(name, value) == 0 ? std::string(value, sizeof(value)) : "";
    }
};

// As long as the cipher field, so a value read back compares equal over its whole width.
const std::string kCipher1(24, '1'), kCipher2(24, '2');

// Adding an existing name overwrites its value and leaves a single entry: after one delete the
// name is gone and a second delete fails. A reset empties the table but keeps it ready for new
// entries.
TEST_F(CipherTable, AddReplacesDeleteAndResetRemove)
{
    ASSERT_EQ(0, sip_server_cipher_table_add("10010101234", kCipher1.c_str()));
    ASSERT_EQ(0, sip_server_cipher_table_add("10010101234", kCipher2.c_str()));
    EXPECT_EQ(kCipher2, get("10010101234"));
    EXPECT_EQ(0, sip_server_cipher_table_del("10010101234"));
    EXPECT_EQ("", get("10010101234"));
    EXPECT_EQ(-1, sip_server_cipher_table_del("10010101234"));

    ASSERT_EQ(0, sip_server_cipher_table_add("x", kCipher1.c_str()));
    EXPECT_EQ(0, sip_server_cipher_table_reset());
    EXPECT_EQ("", get("x"));
    ASSERT_EQ(0, sip_server_cipher_table_add("x", kCipher1.c_str()));
    EXPECT_EQ(kCipher1, get("x"));
    // Names longer than the key field cannot be stored.
    EXPECT_EQ(-1, sip_server_cipher_table_add(std::string(36, 'n').c_str(), kCipher1.c_str()));
    EXPECT_EQ(-1, sip_server_cipher_table_add(nullptr, kCipher1.c_str()));
}

TEST_F(CipherTable, NamesSharingABucketStayApart)
{
    // "a" lands in bucket 17; find another name there.
    std::string other;
    // Tries two-letter names until one hashes to 17. Searching keeps the test free of a second
    // fixed name that would depend on the hash.
    for (char c1 = 'a'; c1 <= 'z' && other.empty(); ++c1)
        for (char c2 = 'a'; c2 <= 'z' && other.empty(); ++c2)
            if (cipher_key_hash(std::string{c1, c2}.c_str(), 36) == 17)
                other = std::string{c1, c2};
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(0, sip_server_cipher_table_add("a", kCipher1.c_str()));
    ASSERT_EQ(0, sip_server_cipher_table_add(other.c_str(), kCipher2.c_str()));
    EXPECT_EQ(kCipher1, get("a"));
    EXPECT_EQ(kCipher2, get(other.c_str()));
    // Deleting one name must relink the chain without losing its neighbour.
    EXPECT_EQ(0, sip_server_cipher_table_del(other.c_str()));
    EXPECT_EQ(kCipher1, get("a"));
}

} // namespace
