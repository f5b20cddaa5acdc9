// Reading a JSON object into a fixed record by a table of its members:
// names match without regard to case, a member of the wrong type counts as
// missing, texts are cut to their field's size less one.
#ifndef VOIPBRIDGE_JSON_FIELDS_H
#define VOIPBRIDGE_JSON_FIELDS_H

#include <cjson/cJSON.h>
#include <syskit/dev_debug.h>

#include <cstddef>
#include <cstdint>

enum class FieldKind : uint8_t {
    Int,     // int32 from a number
    Byte,    // uint8 from a number
    Text,    // char[size] from a string
    Formats, // voip_format_list from an array of strings
};

enum class WhenMissing : uint8_t {
    Refuse,  // the record is refused: reading stops with -1
    Default, // the field takes the default (texts stay empty)
    Flag,    // the field takes the default, reading goes on, the result is 1
};

struct JsonField {
    const char* name;
    FieldKind kind;
    size_t offset;
    size_t size; // bytes of a text field
    WhenMissing missing;
    int32_t fallback;   // the default of a number
    const char* absent; // the log text of a missing member; null: a text naming it
    int log_level;      // level of the value's log line; -1 never logs the value (secrets)
};

#define JSON_INT(rec, field, missing, fallback, absent)                                                                \
    {                                                                                                                  \
#field, FieldKind::Int, offsetof(rec, field), 0, missing, fallback, absent, DEBUG_INFO                         \
    }
#define JSON_TEXT(rec, field, missing, absent)                                                                         \
    {                                                                                                                  \
#field, FieldKind::Text, offsetof(rec, field), sizeof(rec::field), missing, 0, absent, DEBUG_INFO              \
    }

// Fills record (zeroed by the caller) from the members of object. Returns 0;
// -1 when a member to refuse is missing (reading stops there); 1 when a
// flagged member is missing (reading goes on).
int json_read_fields(const cJSON* object, const JsonField* fields, size_t count, void* record);

// Prints doc with cJSON_Print into area (capacity bytes, a NUL behind the
// text): the printed length, or -1 when it cannot be printed or does not fit.
int json_print_into(const cJSON* doc, char* area, size_t capacity, const char* what);

#endif
