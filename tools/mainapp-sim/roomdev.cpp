// The main application's side of the room device list: the System V segment
// of room_dev_row records that voipbridge fills on an import and reads on an
// export. Its key comes from the workbook's folder; the segment lives for one
// request.
//   mainapp-sim send roomdev-export ROWS.json WORKBOOK   rows into the segment, then DeviceList/export
//   mainapp-sim send roomdev-import WORKBOOK REPORT      DeviceList/import, then the stored rows
// ROWS.json: {"rows": [{"channel_id": 1, "indoor_type": 3, "device_sn": "...", ...}]}; each line printed
// holds the answer's JSON ("body"), and after an import the rows read back ("rows").
#include "sim.h"

#include <roomdev/room_dev_row.h>
#include <tpapi/tpapi_unit.h>

#include <syskit/shm_common.h>

#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// Sizes the segment of an import and also bounds the loop that reads the rows back; the two must
// stay equal.
constexpr int32_t kImportRows = 1001;
constexpr INT32 kKeyProject = 'D';

// The member pointer lets one loop fill the integers of a row and another print them, under the
// same JSON names.
struct IntField {
    const char* name;
    int32_t room_dev_row::*field;
};
const IntField kIntFields[] = {
    {"channel_id", &room_dev_row::channel_id}, {"cfg_port", &room_dev_row::cfg_port},
    {"cfg_stat", &room_dev_row::cfg_stat},     {"indoor_type", &room_dev_row::indoor_type},
    {"indoor_num", &room_dev_row::indoor_num}, {"indoor_floor", &room_dev_row::indoor_floor},
};

// The text fields are arrays of different sizes, hence of different types, so they are described
// by offset and width instead of by member pointer.
struct TextField {
    const char* name;
    size_t offset, width;
};
// Takes the JSON name, the offset and the width from the field's own name, so the three cannot
// drift apart.
#define ROW_TEXT(f)                                                                                                    \
    {                                                                                                                  \
#f, offsetof(room_dev_row, f), sizeof(room_dev_row::f)                                                         \
    }
const TextField kTextFields[] = {
    ROW_TEXT(device_sn),   ROW_TEXT(login_name),  ROW_TEXT(login_password), ROW_TEXT(cfg_ipaddr),
    ROW_TEXT(cfg_submask), ROW_TEXT(cfg_gateway), ROW_TEXT(reg_name),       ROW_TEXT(reg_password),
};
#undef ROW_TEXT

// One request's segment, removed when it goes.
class Segment {
public:
    // Derives the key, clears away a segment left under it, then creates and attaches a new one.
    // On false the caller must not use rows(); the destructor copes with whatever was reached.
    bool create(const char* workbook, int32_t rows)
    {
        // dirname may write into its argument and return a pointer into it, so it works on a copy
        // and its result is copied at once. "/a/b/list.xlsx" gives "/a/b", a bare "list.xlsx"
        // gives ".".
        std::string path(workbook);
        std::string folder = dirname(&path[0]);
        key_ = generate_key_id(folder.c_str(), kKeyProject);
        if (key_ == key_t(-1))
            return false;
        // Size 0 without a create flag only looks up an existing segment. An old one may have
        // another size, so it is marked for removal before the new one is made.
        int old = shmget(key_, 0, 0);
        if (old >= 0)
            shmctl(old, IPC_RMID, nullptr);
        length_ = INT32(size_t(rows) * sizeof(room_dev_row));
        return create_new_shm_addr(key_, length_, &addr_, &id_) == 0;
    }
    // Detaches before removing. The initial values null and -1 mean there is nothing to release,
    // so a Segment whose create failed early does nothing here.
    ~Segment()
    {
        if (addr_)
            disconnect_shm_addr(addr_);
        if (id_ >= 0)
            destroy_shm(id_);
    }
    room_dev_row* rows() { return static_cast<room_dev_row*>(addr_); }
    key_t key() const { return key_; }
    INT32 length() const { return length_; }

private:
    key_t key_ = -1;
    INT32 id_ = -1, length_ = 0;
    void* addr_ = nullptr;
};

// Members that are missing or of the wrong JSON type leave their field at zero or empty; none of
// them makes the row fail.
room_dev_row row_from_json(const cJSON* item)
{
    room_dev_row row;
    // The strncpy below relies on these zeros: it never writes the last byte of a field, which
    // therefore stays the terminator. A field of 16 bytes takes at most 15 characters and longer
    // text is cut.
    memset(&row, 0, sizeof row);
    for (const IntField& f : kIntFields) {
        const cJSON* v = cJSON_GetObjectItem(item, f.name);
        if (cJSON_IsNumber(v))
            row.*f.field = v->valueint;
    }
    for (const TextField& f : kTextFields) {
        const cJSON* v = cJSON_GetObjectItem(item, f.name);
        if (cJSON_IsString(v))
            strncpy(reinterpret_cast<char*>(&row) + f.offset, v->valuestring, f.width - 1);
    }
    return row;
}

cJSON* row_to_json(const room_dev_row& row)
{
    cJSON* item = cJSON_CreateObject();
    for (const IntField& f : kIntFields)
        cJSON_AddNumberToObject(item, f.name, row.*f.field);
    for (const TextField& f : kTextFields) {
        // A row read back was written by the other process and its text may fill the whole field,
        // so the read stops at the field's width when there is no zero.
        const char* text = reinterpret_cast<const char*>(&row) + f.offset;
        cJSON_AddStringToObject(item, f.name, std::string(text, strnlen(text, f.width)).c_str());
    }
    return item;
}

// Sends the request and prints its answer line; the answer's JSON body, or null.
cJSON* request(const char* path, cJSON* body, const sim::SendOptions& options, cJSON* line)
{
    char* text = cJSON_PrintUnformatted(body);
    std::string body_text = text ? text : "";
    cJSON_free(text);
    // The extra byte keeps a zero behind the body in this buffer; it is left out of the length
    // passed to send_frame, so it is not sent.
    std::vector<char> unit(TPAPI_UNIT_HEADER + body_text.size() + 1, 0);
    auto* u = reinterpret_cast<tpapi_data_unit*>(unit.data());
    snprintf(u->url, TPAPI_URL_SIZE, "POST /ThirdParty/%s?format=json", path);
    u->body_len = uint32_t(body_text.size());
    memcpy(u->body, body_text.data(), body_text.size());
    std::string answer;
    bool answered = sim::send_frame(options, IPC_LOAD_TPAPI_REQUEST, unit.data(), uint32_t(unit.size() - 1), answer);
    cJSON_AddBoolToObject(line, "answered", answered);
    // The line then holds only "answered"; the caller still prints it and takes the null as
    // failure.
    if (!answered || answer.size() < TPAPI_UNIT_HEADER)
        return nullptr;
    auto* reply = reinterpret_cast<const tpapi_data_unit*>(answer.data());
    size_t len = std::min<size_t>(reply->body_len, answer.size() - TPAPI_UNIT_HEADER);
    cJSON* doc = cJSON_Parse(std::string(reply->body, strnlen(reply->body, len)).c_str());
    // The line owns the document from here on. The returned pointer is only borrowed and its
    // contents may be read until print_line releases the line.
    if (doc)
        cJSON_AddItemToObject(line, "body", doc);
    return doc;
}

// Builds the "msgInfo" part that both directions share; the caller adds its own members and
// deletes the result.
cJSON* message(const char* path_key, const char* path, const Segment& segment)
{
    cJSON* body = cJSON_CreateObject();
    cJSON* info = cJSON_AddObjectToObject(body, "msgInfo");
    cJSON_AddStringToObject(info, path_key, path);
    // The rows themselves never travel in the request: the key and the length in bytes tell the
    // receiver where they are, so the segment must exist before the request is sent.
    cJSON_AddNumberToObject(info, "shm key", segment.key());
    cJSON_AddNumberToObject(info, "shm len", segment.length());
    return body;
}

int export_verb(const char*, int argc, char** argv, const sim::SendOptions& options)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mainapp-sim send roomdev-export ROWS.json WORKBOOK\n");
        return 2;
    }
    std::string text;
    if (!sim::read_file(argv[0], 1 << 20, text))
        return 1;
    // A text that does not parse gives null, and the cJSON calls that follow accept null: rows is
    // null, count 0, and the array check below catches it.
    cJSON* doc = cJSON_Parse(text.c_str());
    const cJSON* rows = cJSON_GetObjectItem(doc, "rows");
    int count = cJSON_GetArraySize(rows);
    // Declared at function level so that it outlives the request; it is removed on return, after
    // the other side has answered or the wait has ended.
    Segment segment;
    // An empty array is accepted, but a segment cannot have length 0, so room for one row is made
    // while "export num" still says 0.
    if (!cJSON_IsArray(rows) || !segment.create(argv[1], count > 0 ? count : 1)) {
        fprintf(stderr, "mainapp-sim: no rows in %s, or no segment for them\n", argv[0]);
        cJSON_Delete(doc);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        segment.rows()[i] = row_from_json(cJSON_GetArrayItem(rows, i));
    cJSON_Delete(doc);
    cJSON* body = message("export path", argv[1], segment);
    cJSON_AddNumberToObject(cJSON_GetObjectItem(body, "msgInfo"), "export num", count);
    cJSON* line = cJSON_CreateObject();
    // Success needs a body that parses as JSON; an answer without one prints "answered" true and
    // still ends with status 1.
    bool answered = request("DeviceList/export", body, options, line) != nullptr;
    cJSON_Delete(body);
    sim::print_line(line);
    return answered ? 0 : 1;
}

int import_verb(const char*, int argc, char** argv, const sim::SendOptions& options)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mainapp-sim send roomdev-import WORKBOOK REPORT\n");
        return 2;
    }
    Segment segment;
    // The number of rows is known only from the answer, so the segment is made for the largest
    // number this verb reads.
    if (!segment.create(argv[0], kImportRows)) {
        fprintf(stderr, "mainapp-sim: no segment for the rows of %s\n", argv[0]);
        return 1;
    }
    cJSON* body = message("import path", argv[0], segment);
    cJSON_AddStringToObject(cJSON_GetObjectItem(body, "msgInfo"), "report path", argv[1]);
    cJSON* line = cJSON_CreateObject();
    cJSON* answer = request("DeviceList/import", body, options, line);
    cJSON_Delete(body);
    // Each lookup accepts null, so no answer, no "msgRes" or no "succ num" all end in a count of 0
    // and an empty "rows" array.
    const cJSON* stored = cJSON_GetObjectItem(cJSON_GetObjectItem(answer, "msgRes"), "succ num");
    int count = cJSON_IsNumber(stored) ? stored->valueint : 0;
    cJSON* rows = cJSON_AddArrayToObject(line, "rows");
    // The count comes from the other process, so the segment's size bounds it as well: a count of
    // 5000 reads 1001 rows, a negative one none.
    for (int i = 0; i < count && i < kImportRows; ++i)
        cJSON_AddItemToArray(rows, row_to_json(segment.rows()[i]));
    sim::print_line(line);
    return answer ? 0 : 1;
}

const sim::Registration registration([] {
    sim::add_send_verb("roomdev-export", "ROWS.json WORKBOOK: rows through a segment into a workbook", export_verb);
    sim::add_send_verb("roomdev-import", "WORKBOOK REPORT: a workbook into a segment's rows", import_verb);
});

} // namespace
