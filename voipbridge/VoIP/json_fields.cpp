#include "json_fields.h"

#include "vb_log.h"
#include "voip_records.h"
#include "voipbridge_global.h"

#include <string.h>

namespace {

bool has_type(const cJSON* item, FieldKind kind)
{
    switch (kind) {
    case FieldKind::Int:
    case FieldKind::Byte: return cJSON_IsNumber(item);
    case FieldKind::Text: return cJSON_IsString(item) && item->valuestring;
    case FieldKind::Formats: return cJSON_IsArray(item);
    }
    return false;
}

void read_formats(const cJSON* array, voip_format_list& slots)
{
    int index = 0;
    for (const cJSON* entry = array->child; entry && index < VOIP_FORMAT_SLOTS; entry = entry->next, ++index)
        if (cJSON_IsString(entry) && entry->valuestring)
            strlcpy(slots[index], entry->valuestring, VOIP_FORMAT_NAME_SIZE);
}

void store(const JsonField& f, const cJSON* item, unsigned char* record)
{
    unsigned char* at = record + f.offset;
    switch (f.kind) {
    case FieldKind::Int: {
        int32_t v = item ? int32_t(item->valueint) : f.fallback;
        memcpy(at, &v, sizeof v);
        if (item && f.log_level >= 0)
            VB_LOG(f.log_level, "%s: %d\n", f.name, v);
        break;
    }
    case FieldKind::Byte:
        *at = uint8_t(item ? item->valueint : f.fallback);
        if (item && f.log_level >= 0)
            VB_LOG(f.log_level, "%s: %d\n", f.name, *at);
        break;
    case FieldKind::Text:
        if (item) {
            strlcpy(reinterpret_cast<char*>(at), item->valuestring, f.size);
            if (f.log_level >= 0)
                VB_LOG(f.log_level, "%s: %s\n", f.name, reinterpret_cast<char*>(at));
        }
        break;
    case FieldKind::Formats:
        if (item)
            read_formats(item, *reinterpret_cast<voip_format_list*>(at));
        break;
    }
}

} // namespace

int json_read_fields(const cJSON* object, const JsonField* fields, size_t count, void* record)
{
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
        const JsonField& f = fields[i];
        const cJSON* item = cJSON_GetObjectItem(object, f.name);
        if (!has_type(item, f.kind)) {
            item = nullptr;
            if (f.absent)
                VB_LOG(RT_ERROR, "%s", f.absent);
            else
                VB_LOG(RT_ERROR, "No %s node\n", f.name);
            if (f.missing == WhenMissing::Refuse)
                return -1;
            if (f.missing == WhenMissing::Flag)
                result = 1;
        }
        store(f, item, static_cast<unsigned char*>(record));
    }
    return result;
}

int json_print_into(const cJSON* doc, char* area, size_t capacity, const char* what)
{
    char* text = cJSON_Print(doc);
    if (!text) {
        VB_LOG(RT_ERROR, "%s: cannot print the document\n", what);
        return -1;
    }
    size_t len = strlen(text);
    int result = -1;
    if (len < capacity) {
        memcpy(area, text, len + 1);
        result = int(len);
    } else {
        VB_LOG(RT_ERROR, "%s: a %zu-character document does not fit its %zu-byte area, not sent\n", what, len,
               capacity);
    }
    cJSON_free(text);
    return result;
}
