// Tables and ring of the debug log, shared by the log and the settings operations.
#ifndef SYSKIT_DEV_DEBUG_TABLES_H
#define SYSKIT_DEV_DEBUG_TABLES_H

#include <stdint.h>

#include "syskit/dev_debug.h"

struct DEBUG_LEVEL_ATTRIBUTE {
    uint32_t level;
    char level_name[16];
    char level_name_show[16];
};

struct MOD_CLASS_ATTRIBUTE_INFO {
    uint32_t modclass_idx;
    char modclass_name[16];
    uint32_t modclass_first_modidx;
};

struct MOD_ATTRIBUTE_INFO {
    uint32_t mod_idx;
    char mod_name[DEBUG_MOD_NAME_SIZE];
    uint32_t level;   // read and written with relaxed atomics: loggers read it unlocked
    uint32_t content; // likewise
    uint32_t belong_modclass;
};

const DEBUG_LEVEL_ATTRIBUTE* get_all_level_attr_info();
const MOD_CLASS_ATTRIBUTE_INFO* get_allmodclass_attr_info();
MOD_ATTRIBUTE_INFO* get_allmod_attr_info();

// The ring: DEBUG_RING_LINES slots of DEBUG_LINE_SIZE bytes.
const char* get_debuginfo_buffer();
// Byte offset of the slot the next line goes to.
unsigned get_debug_write_pos();
// Copies the slot at byte offset pos, never while a writer is filling it.
void read_debug_slot(unsigned pos, char* line);

// First module past a class (the last class ends at ALL_MOD_NUMS).
uint32_t modclass_end(uint32_t modclass);

inline uint32_t load_setting(const uint32_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

inline void store_setting(uint32_t& word, uint32_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

#endif
