// "send" verbs for voipbridge's request paths (load type 0x40002): the body
// comes from a JSON file, the answer is printed as one JSON line with the
// answering request line, the body as it arrived ("bodyText") and, when it
// parses, as JSON ("body").
#include "sim.h"

#include <tpapi/tpapi_unit.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The printed line takes one of three shapes: "answered" false alone with the time, a decoded unit
// when the answer holds at least a full header, or just the byte count when it is shorter than
// that.
void print_answer(bool answered, const std::string& answer, int64_t sent_at)
{
    cJSON* line = cJSON_CreateObject();
    cJSON_AddBoolToObject(line, "answered", answered);
    sim::add_integer(line, "sentAtUs", sent_at);
    if (answered && answer.size() >= TPAPI_UNIT_HEADER) {
        auto* unit = reinterpret_cast<const tpapi_data_unit*>(answer.data());
        // The unit states its own body length, so it is capped by the bytes that really arrived: a
        // body_len of 50 with 10 bytes after the header reads 10.
        size_t body_len = std::min<size_t>(unit->body_len, answer.size() - TPAPI_UNIT_HEADER);
        std::string url(unit->url, strnlen(unit->url, TPAPI_URL_SIZE));
        // The text ends at the first zero byte or at the capped length, so a body without a
        // terminator is still read within the answer.
        std::string body(unit->body, strnlen(unit->body, body_len));
        cJSON_AddStringToObject(line, "url", url.c_str());
        // This is the length the unit states, not the capped one, so a body that arrived short
        // shows as a difference from "bodyText".
        cJSON_AddNumberToObject(line, "bodyLength", unit->body_len);
        cJSON_AddStringToObject(line, "bodyText", body.c_str());
        if (cJSON* parsed = cJSON_Parse(body.c_str()))
            cJSON_AddItemToObject(line, "body", parsed);
    } else if (answered) {
        cJSON_AddNumberToObject(line, "length", double(answer.size()));
    }
    sim::print_line(line);
}

// Sends "METHOD PATH" with the body of file (none when null).
int send_request(const std::string& request_line, const char* file, const sim::SendOptions& options)
{
    std::string body;
    if (file && !sim::read_file(file, TPAPI_MAX_BODY, body))
        return 1;
    // A line of exactly TPAPI_URL_SIZE characters is refused too, because the url field needs one
    // byte for its terminating zero.
    if (request_line.size() >= TPAPI_URL_SIZE) {
        fprintf(stderr, "mainapp-sim: request line longer than %zu characters\n", TPAPI_URL_SIZE - 1);
        return 1;
    }
    // The zero fill supplies the terminator of url after the memcpy below. The body gets none; its
    // end is given by body_len alone.
    std::vector<char> unit(TPAPI_UNIT_HEADER + body.size(), 0);
    auto* u = reinterpret_cast<tpapi_data_unit*>(unit.data());
    memcpy(u->url, request_line.data(), request_line.size());
    u->body_len = uint32_t(body.size());
    memcpy(u->body, body.data(), body.size());
    std::string answer;
    int64_t sent_at = sim::wall_clock_us();
    bool answered = sim::send_frame(options, IPC_LOAD_TPAPI_REQUEST, unit.data(), uint32_t(unit.size()), answer);
    print_answer(answered, answer, sent_at);
    return answered ? 0 : 1;
}

struct PathVerb {
    const char* verb;
    const char* request_line;
};
// Both the registration below and the lookup in path_verb walk this table, so a new fixed path
// needs only a new row.
const PathVerb kPathVerbs[] = {
    {"reginfo", "POST /ThirdParty/SipClient/RegInfo?format=json"},
    {"callinfo", "POST /ThirdParty/SipClient/CallInfo?format=json"},
    {"msginfo", "POST /ThirdParty/SipClient/MsgInfo?format=json"},
    {"devicelist-import", "POST /ThirdParty/DeviceList/import?format=json"},
    {"devicelist-export", "POST /ThirdParty/DeviceList/export?format=json"},
    {"dhcp-config", "PUT /ThirdParty/DHCP/config?format=json"},
    {"dhcp-status", "GET /ThirdParty/DHCP/status?format=json"},
};

int path_verb(const char* verb, int argc, char** argv, const sim::SendOptions& options)
{
    // Every verb of the table wants a body file, the GET one included. Status 2 means wrong usage,
    // 1 a request that could not be sent or got no answer.
    if (argc != 1) {
        fprintf(stderr, "usage: mainapp-sim send %s FILE.json\n", verb);
        return 2;
    }
    for (const PathVerb& p : kPathVerbs)
        if (!strcmp(p.verb, verb))
            return send_request(p.request_line, argv[0], options);
    return 2;
}

int url_verb(const char*, int argc, char** argv, const sim::SendOptions& options)
{
    if (argc < 1 || argc > 2) {
        fprintf(stderr, "usage: mainapp-sim send url 'METHOD PATH' [FILE.json]\n");
        return 2;
    }
    // Without a file the null pointer makes send_request send a unit with an empty body.
    return send_request(argv[0], argc == 2 ? argv[1] : nullptr, options);
}

const sim::Registration registration([] {
    for (const PathVerb& p : kPathVerbs)
        sim::add_send_verb(p.verb, "FILE.json", path_verb);
    sim::add_send_verb("url", "'METHOD PATH' [FILE.json]: any request line", url_verb);
});

} // namespace
