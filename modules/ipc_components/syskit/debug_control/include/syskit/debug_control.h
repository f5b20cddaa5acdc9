// The debug family that the main application sends to every process: output
// redirection, its cancel and the debug settings record. Each process serves
// it through one debug_control; what differs between them is the profile.
#ifndef SYSKIT_DEBUG_CONTROL_H
#define SYSKIT_DEBUG_CONTROL_H

#include <syskit/dev_debug.h>

struct debug_control_profile {
    // Module of the lines about failed redirections and refused payloads.
    unsigned failure_module;
    // Module of the line that shows a settings answer.
    unsigned settings_module;
    // Heads that line: "<process_name> set debug info:".
    const char* process_name;
    // Answer to a record that is refused, cut to the payload length less one.
    const char* settings_error;
    // Called with the answer table after a record that sets a level was
    // applied; null when the process has nothing to follow the level.
    void (*level_applied)(const char* table);
};

class debug_control {
public:
    explicit constexpr debug_control(const debug_control_profile& profile) : profile_(profile) {}
    debug_control(const debug_control&) = delete;
    debug_control& operator=(const debug_control&) = delete;

    // Serves one message of the debug family in place, as the bus receive
    // callback gets it (the payload buffer holds DEBUG_PARA_SENDBUF_SIZE
    // bytes); false, with buffer and length untouched, for any other load type.
    bool serve(unsigned load_type, char* payload, int* len);

private:
    void redirect(char* payload, int* len);
    void cancel_redirect();
    void apply_settings(char* payload, int* len);

    const debug_control_profile profile_;
    // The redirection in force: the opened device and the saved standard output.
    int fd_output_ = -1;
    int fd_stdout_ = -1;
};

#endif
