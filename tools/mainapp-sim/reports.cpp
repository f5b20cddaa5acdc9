// voipbridge's requests and reports (load type 0x40001): each is printed as
// one JSON line (the body as it arrived in "bodyText", parsed in "body") and answered from the configuration:
// ConfigInfo from the section "configInfo", every other report from "replies", by the last path segment, names compared
// without regard to case. A reply given as an object is sent as its JSON text, a string as it stands, false sends no
// answer at all, and a missing one an empty body. "emptyConfigInfoAnswers": N answers the first N ConfigInfo requests
// with an empty body.
#include "sim.h"

#include <tpapi/tpapi_unit.h>

#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

namespace {

std::atomic<int> g_config_requests{0};

// The last segment of the path under "/ThirdParty/", without the query.
std::string report_name(const std::string& url)
{
    size_t at = url.find("/ThirdParty/");
    if (at == std::string::npos)
        return "";
    std::string path = url.substr(at + strlen("/ThirdParty/"));
    path = path.substr(0, path.find('?'));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void print_report(const std::string& name, const std::string& url, const std::string& body, bool answered)
{
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "report", name.c_str());
    cJSON_AddStringToObject(line, "url", url.c_str());
    cJSON_AddStringToObject(line, "bodyText", body.c_str());
    if (cJSON* parsed = body.empty() ? nullptr : cJSON_Parse(body.c_str()))
        cJSON_AddItemToObject(line, "body", parsed);
    cJSON_AddBoolToObject(line, "answered", answered);
    sim::add_integer(line, "receivedAtUs", sim::wall_clock_us());
    sim::print_line(line);
}

void print_fault(const char* what, int len)
{
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "event", what);
    cJSON_AddNumberToObject(line, "length", len);
    sim::print_line(line);
}

// The configured answer body; false when no answer is to be sent.
bool answer_for(const std::string& name, std::string& body)
{
    body.clear();
    const cJSON* reply = nullptr;
    if (strcasecmp(name.c_str(), "ConfigInfo") == 0) {
        const cJSON* empty = sim::config_section("emptyConfigInfoAnswers");
        if (cJSON_IsNumber(empty) && g_config_requests++ < empty->valueint)
            return true;
        reply = sim::config_section("configInfo");
    } else {
        reply = cJSON_GetObjectItem(sim::config_section("replies"), name.c_str());
    }
    if (cJSON_IsFalse(reply))
        return false;
    if (cJSON_IsString(reply)) {
        body = reply->valuestring;
    } else if (cJSON_IsObject(reply) || cJSON_IsArray(reply)) {
        char* text = cJSON_PrintUnformatted(reply);
        body = text ? text : "";
        cJSON_free(text);
    }
    return true;
}

int on_report(char* payload, int* len, unsigned)
{
    if (*len < int(TPAPI_UNIT_HEADER)) {
        print_fault("unit shorter than its header", *len);
        return -1;
    }
    auto* unit = reinterpret_cast<tpapi_data_unit*>(payload);
    if (unit->body_len > uint32_t(*len) - TPAPI_UNIT_HEADER) {
        print_fault("unit body length beyond the frame", *len);
        return -1;
    }
    std::string url(unit->url, strnlen(unit->url, TPAPI_URL_SIZE));
    std::string body(unit->body, strnlen(unit->body, unit->body_len));
    std::string name = report_name(url);
    std::string answer;
    bool answered = answer_for(name, answer);
    if (answered && answer.size() > MSGBUS_MAX_PAYLOAD - TPAPI_UNIT_HEADER) {
        print_fault("configured answer does not fit a frame", int(answer.size()));
        answer.clear();
    }
    print_report(name, url, body, answered);
    if (!answered)
        return -1;
    unit->body_len = uint32_t(answer.size());
    memcpy(unit->body, answer.data(), answer.size());
    *len = int(TPAPI_UNIT_HEADER + answer.size());
    return 0;
}

const sim::Registration registration([] {
    sim::add_frame_route(IPC_LOAD_TPAPI_REPORT, IPC_LOAD_TPAPI_REPORT, on_report);
});

} // namespace
