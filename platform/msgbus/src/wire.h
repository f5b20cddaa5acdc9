// What travels on a bus connection: a wire header whose second half is the
// frame header, then the payload. Shared with the library's tests.
#ifndef MSGBUS_WIRE_H
#define MSGBUS_WIRE_H

#include <msgbus/msgbus.h>

#include <cstddef>
#include <cstdint>

namespace msgbus_wire {

constexpr uint32_t kWireMagic = 0x4d534742; // "MSGB"

enum WireKind : uint32_t {
    kSend = 1,     // a frame that expects no answer
    kRequest = 2,  // a frame that expects an answer
    kAnswer = 3,   // the answer to a request
    kRefused = 4,  // the receiver refused the request or did not handle it
    kHello = 5,    // a module announcing itself to the main application
    kHelloAck = 6, // the main application's welcome
};

struct WireHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t load_type;
    uint32_t data_len;
};
static_assert(sizeof(WireHeader) == 16, "wire header is 16 bytes");
static_assert(offsetof(WireHeader, load_type) == 8, "frame header follows the wire fields");
static_assert(offsetof(msgbus_frame, data_len) == 4 && offsetof(msgbus_frame, payload) == MSGBUS_FRAME_HEADER,
              "frame layout");

} // namespace msgbus_wire

#endif
