// "send" verbs of the debug family that the main application sends to every
// process: debug settings records, output redirection and its cancel.
#include "sim.h"

#include <msgbus/msgbus_ids.h>

#include <syskit/dev_debug.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void print_answer(bool answered, const std::string& answer)
{
    // The object passes to sim::print_line, which prints it and then deletes it, so it must not be
    // touched afterwards.
    cJSON* line = cJSON_CreateObject();
    cJSON_AddBoolToObject(line, "answered", answered);
    if (answered) {
        cJSON_AddNumberToObject(line, "length", double(answer.size()));
        // The text ends at the first zero byte while "length" counts the whole answer: the bytes
        // 'o', 'k', 0 print as length 3 and text "ok".
        cJSON_AddStringToObject(line, "text", std::string(answer.c_str()).c_str());
    }
    sim::print_line(line);
}

// The result becomes the exit status of the process: 0 when an answer came, 1 when none did. The
// verbs themselves return 2 for wrong usage.
int send_and_print(const sim::SendOptions& options, uint32_t load_type, const void* payload, size_t len)
{
    std::string answer;
    bool answered = sim::send_frame(options, load_type, payload, uint32_t(len), answer);
    print_answer(answered, answer);
    return answered ? 0 : 1;
}

// debug NAME [--level N] [--content N]; debug-list
int debug_verb(const char* verb, int argc, char** argv, const sim::SendOptions& options)
{
    DEBUG_PARA_RECV record;
    // Zeroing also ends the name, because the strncpy below leaves the last byte alone.
    memset(&record, 0, sizeof record);
    if (!strcmp(verb, "debug-list")) {
        record.flags = DEBUG_PARA_LIST_MODULES;
        return send_and_print(options, IPC_LOAD_DEBUG_SET, &record, sizeof record);
    }
    if (argc < 1) {
        fprintf(stderr, "usage: mainapp-sim send debug NAME [--level N] [--content N]\n");
        return 2;
    }
    strncpy(record.name, argv[0], sizeof record.name - 1);
    record.flags = DEBUG_PARA_FLAG_NAME;
    // Options are read in pairs. A last option without its value is ignored, and so is an unknown
    // option together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        // Base 0 takes 16, 0x10 and 020 as the same number; text that is no number gives 0.
        uint32_t value = uint32_t(strtoul(argv[i + 1], nullptr, 0));
        if (!strcmp(argv[i], "--level")) {
            // The value goes out in network byte order, the flags in host order. The flag tells a
            // level of 0 from no level given.
            record.level = htonl(value);
            record.flags |= DEBUG_PARA_FLAG_LEVEL;
        } else if (!strcmp(argv[i], "--content")) {
            record.content = htonl(value);
            record.flags |= DEBUG_PARA_FLAG_CONTENT;
        }
    }
    return send_and_print(options, IPC_LOAD_DEBUG_SET, &record, sizeof record);
}

// redirect DEVICE; redirect-cancel
int redirect_verb(const char* verb, int argc, char** argv, const sim::SendOptions& options)
{
    if (!strcmp(verb, "redirect-cancel"))
        return send_and_print(options, IPC_LOAD_DEBUG_REDIRECT_CANCEL, "", 1);
    if (argc != 1) {
        fprintf(stderr, "usage: mainapp-sim send redirect DEVICE\n");
        return 2;
    }
    // The extra byte sends the terminating zero along with the path.
    return send_and_print(options, IPC_LOAD_DEBUG_REDIRECT, argv[0], strlen(argv[0]) + 1);
}

const sim::Registration registration([] {
    sim::add_send_verb("debug", "NAME [--level N] [--content N]: a debug settings record", debug_verb);
    sim::add_send_verb("debug-list", "ask for the list of module names", debug_verb);
    sim::add_send_verb("redirect", "DEVICE: send standard output and error to a device file", redirect_verb);
    sim::add_send_verb("redirect-cancel", "take standard output and error back", redirect_verb);
});

} // namespace
