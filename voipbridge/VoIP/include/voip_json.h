// The JSON side of voipbridge: requests of the main application read into
// the fixed records, the configuration reply, and the reports and replies
// that voipbridge writes.
#ifndef VOIPBRIDGE_VOIP_JSON_H
#define VOIPBRIDGE_VOIP_JSON_H

#include "voip_records.h"

#include <cjson/cJSON.h>

#include <cstddef>

// Requests: 0, or -1 when the request was refused or its command dropped.
int voipSolveRegCmd(const char* body);
int voipSolveCallInfo(const char* body);
int voipSolveMsgInfo(const char* body, voip_msg_answer* answer);
int voipParseRegCmd(const cJSON* root);
int voipParseCallCmd(const cJSON* root);
int voipParseMsgCmd(const cJSON* root, voip_msg_answer* answer);
// Fills the process-global record from the configuration reply.
int voipParseCfgCmd(const cJSON* root);

// Report types of voipSentTpapiData.
enum voip_report_type : unsigned {
    VOIP_REPORT_CONFIG_INFO = 1,
    VOIP_REPORT_REG_STATUS = 2,
    VOIP_REPORT_CALL_STATUS = 3,
    VOIP_REPORT_MSG_INFO = 4,
    VOIP_REPORT_SIP_INFO = 5,
    VOIP_REPORT_DTMF_INFO = 6,
};

// Sends a report (or the configuration request) to the main application and
// reads its answer into answer_record: 0 when the main application answered
// with a non-empty body, else -1 with the answer record untouched.
int voipSentTpapiData(unsigned type, const void* report, void* answer_record);
int voipParseResponse(unsigned type, const char* body, void* answer_record);
int voipParseCallReqCode(const cJSON* root, voip_call_res* res);
int voipParseMsgReqCode(const cJSON* root, voip_msg_res* res);

// Report bodies: the document printed into area (capacity bytes, NUL
// included), its length in *len; 0, or -1 when it cannot be built or does
// not fit (nothing is then sent).
int voipEncodeRegInfo(char* area, size_t capacity, int* len, const voip_reg_status* report);
int voipEncodeCallInfo(char* area, size_t capacity, int* len, const voip_call_status* report);
int voipEncodeMsgInfo(char* area, size_t capacity, int* len, const voip_msg_report* report);
int voipEncodeSipInfo(char* area, size_t capacity, int* len, const void* report);
int voipEncodeMsgDtmf(char* area, size_t capacity, int* len, const voip_dtmf_info* report);

// Replies to the main application's requests, into the request's reply
// buffer (capacity bytes); 0, or -1 with nothing written.
int voipAssemCmdReq(int status, char* reply, size_t capacity, int* len);
int voipAssemCallStatus(int status, char* reply, size_t capacity, int* len);
int voipAssemMsgStatus(const voip_msg_answer* answer, char* reply, size_t capacity, int* len);

#endif
