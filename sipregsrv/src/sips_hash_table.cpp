/*
 * Builds a string-keyed hash table with fixed-size entries on singly linked chains, and keeps one
 * instance of it for the process that maps names to ciphers. Each entry is one allocated block of
 * link, key field and value field, and values are copied in and out whole. The chain and table
 * functions do no locking; the sip_server functions take a mutex around their use of the shared
 * table. sip_server_cipher_table_init has to succeed before entries can be stored; until then
 * adding and looking up return -1.
 */
#include "sipregsrv/sips_hash_table.h"

#include "sips_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// ---- chains ----

int slist_init(slist_head* head)
{
    if (!head)
        return -1;
    head->next = nullptr;
    return 0;
}

int slist_insert_after(slist_head* head, slist_node* node, slist_node* added)
{
    if (!head || !node || !added)
        return -1;
    added->next = node->next;
    node->next = added;
    return 0;
}

int slist_push_front(slist_head* head, slist_node* node)
{
    if (!head || !node)
        return -1;
    node->next = head->next;
    head->next = node;
    return 0;
}

slist_node* slist_previous(slist_head* head, slist_node* node)
{
    if (!head || !node)
        return nullptr;
    // The head itself counts as the predecessor of the first node, so slist_remove needs no
    // special case for it. The search is linear.
    slist_node* prev = head;
    for (slist_node* cur = head->next; cur; prev = cur, cur = cur->next) {
        if (cur == node)
            return prev;
    }
    return nullptr;
}

int slist_remove(slist_head* head, slist_node* node)
{
    // Null arguments and nodes not on this chain both come back as null from slist_previous. The
    // node is only unlinked; freeing it is up to the caller.
    slist_node* prev = slist_previous(head, node);
    if (!prev)
        return -1;
    prev->next = node->next;
    node->next = nullptr;
    return 0;
}

slist_node* slist_next(slist_node* node)
{
    return node ? node->next : nullptr;
}

slist_node* slist_first(slist_head* head)
{
    return head ? head->next : nullptr;
}

int slist_foreach(slist_head* head, int (*fn)(void* user, slist_node* node), void* user)
{
    if (!head || !fn)
        return -1;
    for (slist_node *cur = head->next, *next; cur; cur = next) {
        // Read before fn runs, so that fn may unlink or free the node it is given.
        next = cur->next;
        const int rc = fn(user, cur);
        if (rc < 0)
            return rc;
    }
    return 0;
}

// ---- generic table ----

namespace {

// Entry block: link, key field (key_len bytes), value field (value_len bytes).
char* entry_key(slist_node* node)
{
    return reinterpret_cast<char*>(node + 1);
}
char* entry_value(const hash_table* t, slist_node* node)
{
    // With a key_len of 30 the value starts 30 bytes after the key, whatever alignment its type
    // needs; that is why values are reached by memcpy.
    return entry_key(node) + t->key_len;
}

slist_head* bucket_of(hash_table* t, const char* key)
{
    const int index = t->hash(key, t->key_len);
    // The hash function comes from the table's creator, so a result outside the buckets is refused
    // here instead of indexing past the array.
    if (index < 0 || static_cast<unsigned>(index) >= t->bucket_count)
        return nullptr;
    return &t->buckets[index];
}

slist_node* find_entry(hash_table* t, slist_head* bucket, const char* key)
{
    hash_entry_wanted wanted{key, t->key_len, nullptr};
    slist_foreach(bucket, hash_entry_match, &wanted);
    return wanted.found;
}

bool table_usable(const hash_table* t)
{
    return t && t->buckets && t->hash;
}

} // namespace

int hash_entry_match(void* wanted, slist_node* node)
{
    auto* w = static_cast<hash_entry_wanted*>(wanted);
    if (!w || !node || !w->key)
        return 0;
    // Keys too long for the field never match, just as hash_table_insert never stores them.
    // Returning -1 stops slist_foreach at the first hit.
    if (std::strncmp(entry_key(node), w->key, static_cast<size_t>(w->key_len)) == 0 &&
        std::strlen(w->key) < static_cast<size_t>(w->key_len)) {
        w->found = node;
        return -1;
    }
    return 0;
}

int hash_table_create(hash_table* table, unsigned bucket_count, int key_len, int value_len, hash_fn hash)
{
    if (!table || !hash || bucket_count == 0 || key_len <= 0 || value_len <= 0)
        return -1;
    // Zeroed memory already is a set of empty chains, so the buckets need no slist_init.
    auto* buckets = static_cast<slist_head*>(std::calloc(bucket_count, sizeof(slist_head)));
    if (!buckets)
        return -1;
    *table = hash_table{buckets, bucket_count, key_len, value_len, hash};
    return 0;
}

int hash_table_insert(hash_table* table, const char* key, const void* value)
{
    // The terminator has to fit too: a key_len of 8 takes keys of up to 7 characters.
    if (!table_usable(table) || !key || !value || std::strlen(key) >= static_cast<size_t>(table->key_len))
        return -1;
    slist_head* bucket = bucket_of(table, key);
    if (!bucket)
        return -1;
    auto* node = static_cast<slist_node*>(
        std::calloc(1, sizeof(slist_node) + static_cast<size_t>(table->key_len + table->value_len)));
    if (!node)
        return -1;
    std::strcpy(entry_key(node), key);
    // Copies value_len bytes however short the value is, so the source must be at least that
    // large.
    std::memcpy(entry_value(table, node), value, static_cast<size_t>(table->value_len));
    // A key already present is not replaced. The new entry goes in front and hides the older one
    // until it is deleted.
    return slist_push_front(bucket, node);
}

int hash_table_delete(hash_table* table, const char* key)
{
    if (!table_usable(table) || !key)
        return -1;
    slist_head* bucket = bucket_of(table, key);
    slist_node* node = bucket ? find_entry(table, bucket, key) : nullptr;
    if (!node)
        return -1;
    slist_remove(bucket, node);
    std::free(node);
    return 0;
}

int hash_table_find(hash_table* table, const char* key, void* value)
{
    if (!table_usable(table) || !key || !value)
        return -1;
    slist_head* bucket = bucket_of(table, key);
    slist_node* node = bucket ? find_entry(table, bucket, key) : nullptr;
    if (!node)
        return -1;
    std::memcpy(value, entry_value(table, node), static_cast<size_t>(table->value_len));
    return 0;
}

int hash_table_clear(hash_table* table, int free_buckets)
{
    if (!table || !table->buckets)
        return -1;
    for (unsigned i = 0; i < table->bucket_count; ++i) {
        while (slist_node* node = slist_first(&table->buckets[i])) {
            slist_remove(&table->buckets[i], node);
            std::free(node);
        }
    }
    // With the buckets kept, the table can take new entries straight away; without them
    // table_usable refuses it until it is created anew.
    if (free_buckets) {
        std::free(table->buckets);
        table->buckets = nullptr;
        table->bucket_count = 0;
    }
    return 0;
}

int hash_table_dump(hash_table* table)
{
    if (!table || !table->buckets)
        return -1;
    for (unsigned i = 0; i < table->bucket_count; ++i) {
        for (slist_node* node = slist_first(&table->buckets[i]); node; node = slist_next(node))
            printf("key %s\n", entry_key(node));
    }
    return 0;
}

int cipher_key_hash(const char* key, int)
{
    if (!key)
        return 15;
    // The sum wraps modulo 2^32, and the mask clears the top bit so that the index cannot be
    // negative. For "ab" the sum is 97 * 131 + 98 = 12805 before the remainder is taken.
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        h = h * 131u + *p;
    return static_cast<int>((h & 0x7FFFFFFFu) % SIPS_CIPHER_TABLE_BUCKETS);
}

// ---- the cipher table ----

namespace {

std::mutex g_cipher_table_mutex;
hash_table* g_cipher_table = nullptr;

} // namespace

int sip_server_cipher_table_init()
{
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "%s, enter\n", __func__);
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    // A repeated call keeps the existing table and its entries.
    if (g_cipher_table)
        return 0;
    auto* table = static_cast<hash_table*>(std::calloc(1, sizeof(hash_table)));
    if (!table || hash_table_create(table, SIPS_CIPHER_TABLE_BUCKETS, SIPS_CIPHER_NAME_LEN, SIPS_CIPHER_LEN,
                                    cipher_key_hash) != 0) {
        std::free(table);
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "%s, failed alloc table\n", __func__);
        return -1;
    }
    g_cipher_table = table;
    return 0;
}

int sip_server_cipher_table_add(const char* name, const char* cipher)
{
    if (!name || !cipher) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "%s, invalid param\n", __func__);
        return -1;
    }
    SIPS_LOG(DEBUG_INFO, MOD_NETPRO_SIPS, "add cipher table for %s\n", name);
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    // Removes an earlier entry so that a name has one cipher; the -1 for a new name is expected
    // and ignored. The insert reads SIPS_CIPHER_LEN bytes from cipher, even when its text is
    // shorter.
    hash_table_delete(g_cipher_table, name);
    return hash_table_insert(g_cipher_table, name, cipher);
}

int sip_server_cipher_table_del(const char* name)
{
    if (!name)
        return -1;
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "del cipher table for %s\n", name);
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    return hash_table_delete(g_cipher_table, name);
}

int sip_server_cipher_table_get(const char* name, char* cipher)
{
    if (!name || !cipher)
        return -1;
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    // The cipher is copied out under the lock; the caller's buffer must hold SIPS_CIPHER_LEN
    // bytes.
    return hash_table_find(g_cipher_table, name, cipher);
}

int sip_server_cipher_table_reset()
{
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "reset cipher table\n");
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    return hash_table_clear(g_cipher_table, 0);
}

int sip_server_cipher_table_print()
{
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    hash_table_dump(g_cipher_table);
    return 0;
}

int sip_server_cipher_table_free()
{
    std::lock_guard<std::mutex> lock(g_cipher_table_mutex);
    if (g_cipher_table) {
        hash_table_clear(g_cipher_table, 1);
        std::free(g_cipher_table);
        // Cleared so that a second call does nothing and init can build a new table.
        g_cipher_table = nullptr;
    }
    return 0;
}
