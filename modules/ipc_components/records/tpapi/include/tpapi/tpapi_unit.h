// The request unit that carries voipbridge's HTTP-style requests and reports
// in both directions, and voipbridge's load types.
#ifndef TPAPI_TPAPI_UNIT_H
#define TPAPI_TPAPI_UNIT_H

#include <msgbus/msgbus.h>
#include <msgbus/msgbus_ids.h>

#include <cstddef>
#include <cstdint>

// voipbridge's own requests and reports to the main application.
constexpr uint32_t IPC_LOAD_TPAPI_REPORT = IPC_LOAD_TYPE(IPC_MODULE_VOIPBRIDGE, 1);
// The main application's requests to voipbridge.
constexpr uint32_t IPC_LOAD_TPAPI_REQUEST = IPC_LOAD_TYPE(IPC_MODULE_VOIPBRIDGE, 2);

constexpr size_t TPAPI_URL_SIZE = 256;
constexpr size_t TPAPI_UNIT_HEADER = 260;
// The longest body a unit can carry in a bus frame with the NUL that the
// receiver puts behind it.
constexpr size_t TPAPI_MAX_BODY = MSGBUS_MAX_PAYLOAD - TPAPI_UNIT_HEADER - 1;

// {256-byte request line, body length, body}; the frame's data length is the
// body length plus 260.
struct tpapi_data_unit {
    char url[TPAPI_URL_SIZE];
    uint32_t body_len;
    char body[];
};
static_assert(offsetof(tpapi_data_unit, body_len) == 256, "request unit layout");
static_assert(offsetof(tpapi_data_unit, body) == TPAPI_UNIT_HEADER, "request unit layout");

#endif
