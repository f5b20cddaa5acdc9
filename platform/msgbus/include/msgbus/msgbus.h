/*
 * libmsgbus: the messaging bus between the station's processes and the main
 * application.
 *
 * Every message is one frame {load type, data length, payload} in host byte
 * order. Each registered module listens on a Unix domain socket
 * "<dir>/mod<id>.sock", where <dir> is the environment setting MSGBUS_DIR
 * (default "/tmp/msgbus-<uid>"). A request and its answer travel on one
 * connection, which the sender keeps for its next request to that module;
 * only processes of the same user may talk to each other.
 */
#ifndef MSGBUS_H
#define MSGBUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module id of the main application: the destination of every request the
 * station's processes send, and the module every other module announces
 * itself to in msgbus_init. */
#define MSGBUS_MODULE_MAIN 1
/* Highest module id the bus accepts. */
#define MSGBUS_MODULE_MAX 255

/* Bytes of the frame header in front of the payload. */
#define MSGBUS_FRAME_HEADER 8
/* The receive callback's buffer: room for this many payload bytes, whatever
 * the received length; the longest payload a frame may carry. */
#define MSGBUS_MAX_PAYLOAD 4096

/* The environment setting that names the bus's socket folder. */
#define MSGBUS_DIR_ENV "MSGBUS_DIR"
/* The environment setting that bounds, in milliseconds, how long a module
 * waits for the next frame of a connection it accepted or answered (default
 * 1000); a connection that sends nothing in time is closed. */
#define MSGBUS_FRAME_TIMEOUT_ENV "MSGBUS_FRAME_TIMEOUT_MS"

typedef struct msgbus_frame {
    uint32_t load_type;
    uint32_t data_len;
    unsigned char payload[];
} msgbus_frame;

/*
 * Receive callback, run on the library's receive thread, one message at a
 * time. payload holds the received payload (room for MSGBUS_MAX_PAYLOAD
 * bytes), *len its length. The callback answers in place: it writes the
 * answer into payload and sets *len to the answer's length (0 to
 * MSGBUS_MAX_PAYLOAD). A non-zero result means "not handled": the sender
 * gets no answer and its reply area stays untouched.
 */
typedef int (*msgbus_receive_cb)(char* payload, int* len, unsigned int load_type);

/*
 * Registers the calling process on the bus as module_id and starts the
 * receive thread that calls cb for every message addressed to the module.
 * A module other than the main application first announces itself to the
 * main application, so registration fails while the main application is
 * not on the bus. Returns 0, or -1 (main application absent, module id
 * already taken, bad arguments, socket folder unusable).
 */
int msgbus_init(const char* proc_name, int module_id, msgbus_receive_cb cb);

/*
 * Sends the frame request (8 + request->data_len bytes) to module dest.
 * With reply null and timeout_ms 0 it only sends. With a reply frame, whose
 * data_len the caller presets to the area's payload capacity, it waits up to
 * timeout_ms milliseconds (-1: without limit) for the answer and writes it
 * into reply: load type, payload length and payload from byte 8 on. An
 * answer longer than the capacity is refused. Without an answer the reply
 * area is left untouched. Thread-safe. Returns 0 once sent (and answered,
 * when a reply is asked for), else -1.
 */
int msgbus_send_data(int dest, msgbus_frame* request, msgbus_frame* reply, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
