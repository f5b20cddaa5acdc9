// Chained hash table with fixed-size keys and values over singly linked
// bucket chains, and the process-wide table of registration ciphers.
#ifndef SIPREGSRV_SIPS_HASH_TABLE_H
#define SIPREGSRV_SIPS_HASH_TABLE_H

#include <cstddef>

// A chain node: its first word links to the next node.
struct slist_node {
    slist_node* next;
};
// A chain head has the layout of a node: its link is the first node.
using slist_head = slist_node;

int slist_init(slist_head* head);
int slist_insert_after(slist_head* head, slist_node* node, slist_node* added);
int slist_push_front(slist_head* head, slist_node* node);
int slist_remove(slist_head* head, slist_node* node);
// The node before `node`: the head itself (as a node) for the first one, null when absent.
slist_node* slist_previous(slist_head* head, slist_node* node);
slist_node* slist_next(slist_node* node);
slist_node* slist_first(slist_head* head);
// Calls `fn` for each node until it answers a negative value, which is answered.
int slist_foreach(slist_head* head, int (*fn)(void* user, slist_node* node), void* user);

using hash_fn = int (*)(const char* key, int key_len);

struct hash_table {
    slist_head* buckets;
    unsigned bucket_count;
    int key_len;
    int value_len;
    hash_fn hash;
};

// What a walk looks for, and the entry it found.
struct hash_entry_wanted {
    const char* key;
    int key_len;
    slist_node* found;
};
int hash_entry_match(void* wanted, slist_node* node);

int hash_table_create(hash_table* table, unsigned bucket_count, int key_len, int value_len, hash_fn hash);
int hash_table_insert(hash_table* table, const char* key, const void* value);
int hash_table_delete(hash_table* table, const char* key);
int hash_table_find(hash_table* table, const char* key, void* value);
int hash_table_clear(hash_table* table, int free_buckets);
int hash_table_dump(hash_table* table);

// Bucket of a regist name: h = h * 131 + byte over the text, top bit cleared, mod 20.
int cipher_key_hash(const char* key, int key_len);

enum {
    SIPS_CIPHER_TABLE_BUCKETS = 20,
    SIPS_CIPHER_NAME_LEN = 36,
    SIPS_CIPHER_LEN = 24,
};

int sip_server_cipher_table_init();
int sip_server_cipher_table_add(const char* name, const char* cipher);
int sip_server_cipher_table_del(const char* name);
int sip_server_cipher_table_get(const char* name, char* cipher);
int sip_server_cipher_table_reset();
int sip_server_cipher_table_print();
int sip_server_cipher_table_free();

#endif
