// Debug settings: levels and content masks by module, class or all, and their tables as text.
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "dev_debug_tables.h"

// The record arrives as raw bytes that set_debug_para_withcheck copies straight into the struct,
// so this layout is the exchange format; a moved field would be read from the wrong bytes.
static_assert(sizeof(DEBUG_PARA_RECV) == 32, "settings record is 32 bytes");
static_assert(offsetof(DEBUG_PARA_RECV, content) == 4, "content at offset 4");
static_assert(offsetof(DEBUG_PARA_RECV, name) == 8, "name at offset 8");
static_assert(offsetof(DEBUG_PARA_RECV, flags) == 31, "flags at offset 31");

namespace {

// Text appended piece by piece, cut at the capacity and always terminated.
class OutText {
public:
    OutText(char* buf, unsigned capacity, size_t start) : buf_(buf), cap_(capacity), len_(start) {}

    // The attribute counts the implicit this as argument 1, so the format is argument 2.
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        if (len_ >= cap_)
            return;
        const size_t room = cap_ - len_;
        va_list ap;
        va_start(ap, format);
        // vsnprintf returns the full length even when it cuts. With capacity 10 and 6 characters
        // present, room is 4: a 7-character piece stores 3, len_ becomes 9, and later pieces find
        // room for the terminator alone.
        const int n = vsnprintf(buf_ + len_, room, format, ap);
        va_end(ap);
        if (n > 0)
            len_ += std::min(static_cast<size_t>(n), room - 1);
    }

private:
    char* buf_;
    size_t cap_;
    size_t len_;
};

// First and past-the-last module of a selector; false when it selects nothing.
bool selected_range(unsigned selector, uint32_t* first, uint32_t* end)
{
    // Tested whole before the class mask, so the value for all modules can't be taken for a class.
    if (selector == MOD_IDX_MARK_ALL) {
        *first = 0;
        *end = ALL_MOD_NUMS;
        return true;
    }
    if ((selector & MOD_IDX_MARK_CLASS) == MOD_IDX_MARK_CLASS) {
        // The low 16 bits carry the class id. When the function returns false the outputs stay
        // unset, and its callers return without reading them.
        const uint32_t modclass = selector & 0xFFFFu;
        if (modclass >= ALL_MODCLASS_NUMS)
            return false;
        *first = get_allmodclass_attr_info()[modclass].modclass_first_modidx;
        *end = modclass_end(modclass);
        return true;
    }
    if (selector >= ALL_MOD_NUMS)
        return false;
    *first = selector;
    *end = selector + 1;
    return true;
}

// Module, then class, then "ALL"; the name is already upper case.
bool selector_by_name(const char* name, unsigned* selector)
{
    const MOD_ATTRIBUTE_INFO* mods = get_allmod_attr_info();
    for (unsigned i = 0; i < ALL_MOD_NUMS; ++i) {
        // The comparison includes the terminator, so DAL doesn't match DAL_KEYBOARD. OTHER names
        // both a module and a class; the module is found first, and the class holds just that
        // module.
        if (strncmp(name, mods[i].mod_name, DEBUG_MOD_NAME_SIZE) == 0) {
            *selector = i;
            return true;
        }
    }
    const MOD_CLASS_ATTRIBUTE_INFO* classes = get_allmodclass_attr_info();
    for (unsigned c = 0; c < ALL_MODCLASS_NUMS; ++c) {
        if (strncmp(name, classes[c].modclass_name, DEBUG_MOD_NAME_SIZE) == 0) {
            *selector = MOD_IDX_MARK_CLASS | c;
            return true;
        }
    }
    if (strcmp(name, "ALL") == 0) {
        *selector = MOD_IDX_MARK_ALL;
        return true;
    }
    return false;
}

void add_table_header(OutText& out)
{
    out.add("%-16s\t%-10s\t%s(FILENAME,FUNCTION,LINE)\n", "modulename", "level", "display");
}

void add_table_row(OutText& out, const MOD_ATTRIBUTE_INFO& mod)
{
    // Read once so that the three digits agree. Filename and line without function print as 101.
    const uint32_t content = load_setting(mod.content);
    out.add("%-16s\t", mod.mod_name);
    out.add("%-10u\t", load_setting(mod.level));
    out.add("%1u%1u%1u\n", (content & DEBUG_CONTENT_FILENAME) ? 1u : 0u, (content & DEBUG_CONTENT_FUNCTION) ? 1u : 0u,
            (content & DEBUG_CONTENT_LINE) ? 1u : 0u);
}

// Table of the selected modules from the start of the buffer.
void print_mod_ctrlinfo_bymodidx(unsigned selector, char* stdout_sendbuf, unsigned maxnum_tostd)
{
    uint32_t first, end;
    if (!stdout_sendbuf || !selected_range(selector, &first, &end))
        return;
    OutText out(stdout_sendbuf, maxnum_tostd, 0);
    add_table_header(out);
    const MOD_ATTRIBUTE_INFO* mods = get_allmod_attr_info();
    for (uint32_t i = first; i < end; ++i)
        add_table_row(out, mods[i]);
}

// Appending starts at the end of the text already in the buffer.
OutText append_to(char* buf, unsigned capacity)
{
    // With no terminator within the capacity, the start equals the capacity and add() then writes
    // nothing.
    return OutText(buf, capacity, strnlen(buf, capacity));
}

void upper_case_name(char* name)
{
    for (size_t i = 0; i < DEBUG_MOD_NAME_SIZE && name[i]; ++i) {
        if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
}

} // namespace

extern "C" {

// Changes the selected modules one at a time, so a thread logging meanwhile can see a class half
// changed. DEBUG_PARA_UNCHANGED skips a setting, a level out of range becomes RT_ERROR, and the
// low three bits of content count: 9 is stored as 1.
void set_debug_para(unsigned debug_level, unsigned mod_idx_marked, unsigned debug_content)
{
    uint32_t first, end;
    if (!selected_range(mod_idx_marked, &first, &end))
        return;
    MOD_ATTRIBUTE_INFO* mods = get_allmod_attr_info();
    for (uint32_t i = first; i < end; ++i) {
        if (debug_level != DEBUG_PARA_UNCHANGED)
            store_setting(mods[i].level, debug_level >= ALL_DBG_LEVEL_NUMS ? unsigned(RT_ERROR) : debug_level);
        if (debug_content != DEBUG_PARA_UNCHANGED)
            store_setting(mods[i].content, debug_content & 7u);
    }
}

// Applies a received record and answers with the table of the modules it selected. A return of -1
// leaves the settings as they were. pdebug_para_recv must be writable and hold the 32-byte record;
// with a null stdout_sendbuf the settings still apply and the result is 0.
int set_debug_para_withcheck(char* pdebug_para_recv, char* stdout_sendbuf, unsigned maxnum_tostd)
{
    if (!pdebug_para_recv) {
        printf("set_debug_para_withcheck failed,filename %s,line %u\n", __FILE_NAME__, __LINE__);
        return -1;
    }
    // The record may lie in the output buffer: take it whole before writing anything.
    DEBUG_PARA_RECV record;
    memcpy(&record, pdebug_para_recv, sizeof record);
    // Level and content travel in network byte order; a field whose flag is missing leaves that
    // setting alone.
    const unsigned level = (record.flags & DEBUG_PARA_FLAG_LEVEL) ? ntohl(record.level) : DEBUG_PARA_UNCHANGED;
    const unsigned content = (record.flags & DEBUG_PARA_FLAG_CONTENT) ? ntohl(record.content) : DEBUG_PARA_UNCHANGED;
    if (!(record.flags & DEBUG_PARA_FLAG_NAME))
        return -1;

    char* name = pdebug_para_recv + offsetof(DEBUG_PARA_RECV, name);
    // Ends the name before string functions see it, dropping a last character that filled the
    // field. This and the upper-casing alter the caller's record, even when the name turns out
    // unknown.
    name[DEBUG_MOD_NAME_SIZE - 1] = '\0';
    upper_case_name(name);
    char nameCopy[DEBUG_MOD_NAME_SIZE];
    memcpy(nameCopy, name, sizeof nameCopy);

    unsigned selector;
    if (!selector_by_name(nameCopy, &selector))
        return -1;
    set_debug_para(level, selector, content);
    print_mod_ctrlinfo_bymodidx(selector, stdout_sendbuf, maxnum_tostd);
    return 0;
}

void get_debug_para_print(unsigned maxnum_tostd, char* stdout_sendbuf)
{
    if (!stdout_sendbuf) {
        printf("error stdout_sendbuf is NULL filename %s,line %u\n", __FILE_NAME__, __LINE__);
        return;
    }
    OutText out = append_to(stdout_sendbuf, maxnum_tostd);
    add_table_header(out);
    unsigned open = 0;
    const MOD_ATTRIBUTE_INFO* mods = get_allmod_attr_info();
    for (unsigned i = 0; i < ALL_MOD_NUMS; ++i) {
        if (load_setting(mods[i].level) == NON)
            continue;
        add_table_row(out, mods[i]);
        // Counts the module even if its row no longer fitted, as add() cuts without reporting it.
        ++open;
    }
    out.add("has open debug module nums is : %u\n", open);
}

void print_allmodname(unsigned maxnum_tostd, char* stdout_sendbuf)
{
    if (!stdout_sendbuf) {
        printf("error stdout_sendbuf is NULL filename %s,line %u\n", __FILE_NAME__, __LINE__);
        return;
    }
    OutText out = append_to(stdout_sendbuf, maxnum_tostd);
    out.add("-m --module moudule name. below is all modules name\n");
    out.add("\t%s", "ALL");
    const MOD_CLASS_ATTRIBUTE_INFO* classes = get_allmodclass_attr_info();
    const MOD_ATTRIBUTE_INFO* mods = get_allmod_attr_info();
    for (unsigned c = 0; c < ALL_MODCLASS_NUMS; ++c) {
        out.add("\n\tmodule class %s:\n\t   ", classes[c].modclass_name);
        // The bound comes from the next class's first module, so the listing relies on class rows
        // and module rows standing in the same order.
        for (uint32_t i = classes[c].modclass_first_modidx; i < modclass_end(c); ++i)
            out.add("%s ", mods[i].mod_name);
    }
}

} // extern "C"
