// Sends one of voipbridge's reports to the main application, the record
// filled from a JSON object, and prints the result and the answer record:
//   report_probe configinfo|regstatus|callstatus|msginfo|sipinfo|dtmfinfo 'JSON'
#include "json_fields.h"
#include "voip_json.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

using WM = WhenMissing;
// The three macros build table rows from a record type and a member name, with 0 as the default of
// a number.
#define INT(rec, f) JSON_INT(rec, f, WM::Default, 0, nullptr)
#define TEXT(rec, f) JSON_TEXT(rec, f, WM::Default, nullptr)
// The member's name serves as the JSON key and offsetof gives its place in the record.
#define FORMATS(rec, f)                                                                                                \
    {                                                                                                                  \
#f, FieldKind::Formats, offsetof(rec, f), 0, WM::Default, 0, nullptr, DEBUG_INFO                               \
    }

// A table is valid only with the record type named in its rows. json_read_fields gets the record's
// address and the rows' offsets, so pairing a table with another record would write to the wrong
// members.
const JsonField kRegStatus[] = {TEXT(voip_reg_status, loginNum),     TEXT(voip_reg_status, sipServerDomain),
                                INT(voip_reg_status, sipServerPort), TEXT(voip_reg_status, lineId),
                                INT(voip_reg_status, regState),      TEXT(voip_reg_status, contentType),
                                TEXT(voip_reg_status, contentInfo)};
const JsonField kCallStatus[] = {
    INT(voip_call_status, reqType),          INT(voip_call_status, sipStatusCode), TEXT(voip_call_status, remoteNum),
    TEXT(voip_call_status, sipServerDomain), INT(voip_call_status, sipServerPort), TEXT(voip_call_status, loginNum),
    TEXT(voip_call_status, sdpIp),           INT(voip_call_status, responseType),  TEXT(voip_call_status, version),
    FORMATS(voip_call_status, videoType),    FORMATS(voip_call_status, audioType)};
const JsonField kMsgReport[] = {TEXT(voip_msg_report, remoteNum), TEXT(voip_msg_report, sipServerDomain),
                                INT(voip_msg_report, sipServerPort), TEXT(voip_msg_report, contentType),
                                TEXT(voip_msg_report, contentInfo)};
const JsonField kDtmf[] = {TEXT(voip_dtmf_info, remoteNum), TEXT(voip_dtmf_info, sipServerDomain),
                           INT(voip_dtmf_info, sipServerPort), INT(voip_dtmf_info, dtmfNum)};

// Entries are read up to sizeof f, so one that fills its slot without a terminating zero is still
// copied correctly. Empty slots are listed too, as empty strings, which keeps positions in the
// array equal to those in the record.
void add_formats(cJSON* o, const char* name, const voip_format_list& formats)
{
    cJSON* array = cJSON_AddArrayToObject(o, name);
    for (const auto& f : formats)
        cJSON_AddItemToArray(array, cJSON_CreateString(std::string(f, strnlen(f, sizeof f)).c_str()));
}

} // namespace

// Exit status 2 means a wrong argument count, unparsable JSON or an unknown kind, and nothing is
// printed then. A report that fails still exits with 0, so callers must look at "result" in the
// output.
int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string kind = argv[1];
    cJSON* in = cJSON_Parse(argv[2]);
    if (!in)
        return 2;
    cJSON* out = cJSON_CreateObject();
    int result = -1;
    if (kind == "configinfo") {
        // This report carries no record, yet the JSON argument must still be given and parse.
        result = voipSentTpapiData(VOIP_REPORT_CONFIG_INFO, nullptr, nullptr);
    } else if (kind == "regstatus") {
        voip_reg_status r{};
        json_read_fields(in, kRegStatus, sizeof kRegStatus / sizeof *kRegStatus, &r);
        result = voipSentTpapiData(VOIP_REPORT_REG_STATUS, &r, nullptr);
    } else if (kind == "callstatus") {
        voip_call_status r{};
        json_read_fields(in, kCallStatus, sizeof kCallStatus / sizeof *kCallStatus, &r);
        voip_call_res res;
        // The pattern makes members that the call leaves unwritten stand out in the output: a
        // one-byte number shows as 85, a four-byte one as 1431655765, and text as a run of U.
        memset(&res, 0x55, sizeof res);
        result = voipSentTpapiData(VOIP_REPORT_CALL_STATUS, &r, &res);
        cJSON* a = cJSON_AddObjectToObject(out, "answer");
        // The first pair fixes the element type of the list, so the other values are converted to
        // the type of status.
        for (auto [name, v] : {std::pair{"status", res.status},
                               {"sipStatusCode", res.sipStatusCode},
                               {"videoDec", res.videoDec},
                               {"audioDec", res.audioDec},
                               {"streamType", res.streamType},
                               {"videoPort", res.videoPort},
                               {"audioPort", res.audioPort}})
            cJSON_AddNumberToObject(a, name, v);
        add_formats(a, "videoType", res.videoType);
        add_formats(a, "audioType", res.audioType);
        // The limit matters because the 0x55 fill contains no zero byte. Without it, an unwritten
        // contentType would be read on into whatever follows.
        cJSON_AddStringToObject(a, "contentType", std::string(res.contentType, strnlen(res.contentType, 32)).c_str());
    } else if (kind == "msginfo") {
        voip_msg_report r{};
        json_read_fields(in, kMsgReport, sizeof kMsgReport / sizeof *kMsgReport, &r);
        voip_msg_res res;
        memset(&res, 0x55, sizeof res);
        // The answer is printed whatever the result is, so after a failure the fill pattern may
        // appear in it.
        result = voipSentTpapiData(VOIP_REPORT_MSG_INFO, &r, &res);
        cJSON* a = cJSON_AddObjectToObject(out, "answer");
        cJSON_AddNumberToObject(a, "status", res.status);
        cJSON_AddNumberToObject(a, "sipStatusCode", res.sipStatusCode);
        cJSON_AddStringToObject(a, "contentInfo", std::string(res.contentInfo, strnlen(res.contentInfo, 1024)).c_str());
    } else if (kind == "sipinfo") {
        const cJSON* id = cJSON_GetObjectItem(in, "signalId");
        // A missing or non-numeric signalId becomes 0. Values outside -128 to 127 do not survive
        // the cast: 200 arrives as -56. The report gets the address of this single byte rather
        // than a record.
        int8_t signal = int8_t(cJSON_IsNumber(id) ? id->valueint : 0);
        result = voipSentTpapiData(VOIP_REPORT_SIP_INFO, &signal, nullptr);
    } else if (kind == "dtmfinfo") {
        voip_dtmf_info r{};
        json_read_fields(in, kDtmf, sizeof kDtmf / sizeof *kDtmf, &r);
        result = voipSentTpapiData(VOIP_REPORT_DTMF_INFO, &r, nullptr);
    } else {
        return 2;
    }
    // Added last, so "result" follows "answer" in the printed line.
    cJSON_AddNumberToObject(out, "result", result);
    char* text = cJSON_PrintUnformatted(out);
    printf("%s\n", text);
    // The printed text is an allocation of its own and is freed apart from the tree. Deleting out
    // also frees the answer object and its arrays, which belong to it.
    cJSON_free(text);
    cJSON_Delete(out);
    cJSON_Delete(in);
    return 0;
}
