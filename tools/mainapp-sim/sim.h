// The main-application simulator's extension points. Each source file of
// tools/mainapp-sim adds its own frame routes, send verbs and services from a
// static sim::Registration; the build picks up every .cpp file of the folder
// (and every .cmake file, for the libraries a part links).
#ifndef MAINAPP_SIM_H
#define MAINAPP_SIM_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace sim {

// Handles a frame of a routed load type that reached module 1; answers in
// place like any bus receive callback (result 0 answers, -1 does not).
using FrameHandler = int (*)(char* payload, int* len, unsigned load_type);
void add_frame_route(uint32_t first_load_type, uint32_t last_load_type, FrameHandler handler);

// A verb of "mainapp-sim send VERB ARGS...": the runner gets the verb and
// what follows it, options taken out; its result is the exit status.
struct SendOptions {
    int module;     // destination module (--to), 4 unless given
    int timeout_ms; // answer timeout (--timeout)
};
using VerbRunner = int (*)(const char* verb, int argc, char** argv, const SendOptions& options);
void add_send_verb(const char* name, const char* usage, VerbRunner runner);

// A service that runs while the simulator serves: started in registration
// order once the configuration is loaded and before the simulator joins the
// bus, stopped in reverse order when it ends. A start that fails ends the
// simulator.
void add_service(const char* name, bool (*start)(), void (*stop)());

// Runs fn when the program starts, before main: use it at namespace scope.
struct Registration {
    explicit Registration(void (*fn)()) { fn(); }
};

// The loaded configuration document (an empty object when none was given),
// and one of its top-level sections (null when absent).
const cJSON* config();
const cJSON* config_section(const char* name);

// Prints doc as one JSON line on standard output (serialised between
// threads) and releases it.
void print_line(cJSON* doc);
// Microseconds of the wall clock, as the lines print when a request left or a report came.
int64_t wall_clock_us();
// Adds an integer member that prints as digits whatever its size.
void add_integer(cJSON* line, const char* name, int64_t value);

// Sends a frame and waits for the answer; on an answer the payload and its
// length are given back. The reply area holds a whole bus payload.
bool send_frame(const SendOptions& options, uint32_t load_type, const void* payload, uint32_t len, std::string& answer);

// Reads a whole file ("-" for standard input); false with a message on
// standard error when it cannot be read or exceeds max_len bytes.
bool read_file(const char* path, size_t max_len, std::string& text);

} // namespace sim

#endif
