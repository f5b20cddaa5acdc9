// mainapp-sim: plays the device's main application (module 1) on the bus.
//   mainapp-sim [--config FILE]        serve: answer requests, print reports
//   mainapp-sim send VERB [--to ID] [--timeout MS] ARGS...
#include "sim.h"

#include <msgbus/msgbus.h>
#include <msgbus/msgbus_ids.h>

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

namespace sim {
namespace {

// Both ends of the range belong to the route; a single load type is registered with first equal to
// last.
struct Route {
    uint32_t first, last;
    FrameHandler handler;
};
struct Verb {
    std::string name, usage;
    VerbRunner runner;
};
// A start that returns false must clean up after itself, because stop is called only for services
// that started.
struct Service {
    const char* name;
    bool (*start)();
    void (*stop)();
};

// Function-local registries: filled by static registrations before main.
// The routes are never destroyed: the bus thread runs until the process ends
// and may still route a frame while static objects are destroyed at exit.
std::vector<Route>& routes()
{
    static std::vector<Route>* r = new std::vector<Route>;
    return *r;
}
std::vector<Verb>& verbs()
{
    // The list is built at its first use, so it exists whichever file's registration runs first.
    static std::vector<Verb> v;
    return v;
}
std::vector<Service>& services()
{
    static std::vector<Service> s;
    return s;
}

// Stays null in send mode, which loads no configuration; config() then stands in an empty object.
cJSON* g_config = nullptr;
std::mutex g_print_mutex;

// Handed to msgbus_init as the receive callback. The first matching route in order of registration
// wins, and its handler's result is returned unchanged. A load type without a route is printed and
// gets -1, the value on_report also returns when it has no answer to send.
int receive(char* payload, int* len, unsigned load_type)
{
    for (const Route& r : routes())
        if (load_type >= r.first && load_type <= r.last)
            return r.handler(payload, len, load_type);
    cJSON* line = cJSON_CreateObject();
    cJSON_AddStringToObject(line, "event", "unhandled frame");
    cJSON_AddNumberToObject(line, "loadType", load_type);
    cJSON_AddNumberToObject(line, "length", *len);
    print_line(line);
    return -1;
}

bool load_config(const char* path)
{
    std::string text;
    // The limit is 1 MiB, and the path "-" reads the configuration from standard input.
    if (!read_file(path, 1 << 20, text))
        return false;
    g_config = cJSON_Parse(text.c_str());
    // A valid JSON array or number is refused as well, since sections are looked up by name.
    if (!cJSON_IsObject(g_config)) {
        fprintf(stderr, "mainapp-sim: %s is not a JSON object\n", path);
        return false;
    }
    return true;
}

void usage()
{
    fprintf(stderr, "usage: mainapp-sim [--config FILE]\n"
                    "       mainapp-sim send VERB [--to MODULE] [--timeout MS] ARGS...\n"
                    "verbs:\n");
    for (const Verb& v : verbs())
        fprintf(stderr, "  %-18s %s\n", v.name.c_str(), v.usage.c_str());
}

int serve(int argc, char** argv)
{
    const char* config_path = MAINAPP_SIM_DEFAULT_CONFIG;
    for (int i = 1; i < argc; ++i) {
        // A "--config" without a file after it falls through to the usage message.
        if (!strcmp(argv[i], "--config") && i + 1 < argc) {
            config_path = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (!load_config(config_path))
        return 1;
    // The bus thread and every later thread inherit the blocked set, so the
    // end signals reach only the sigwait below.
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    // Writing to a closed pipe now fails with an error instead of ending the process, which would
    // skip the stop calls and leave the DSP segment behind.
    signal(SIGPIPE, SIG_IGN);

    // Counts the services whose start succeeded, and so marks where the stopping below begins.
    size_t started = 0;
    int status = 0;
    for (; started < services().size(); ++started) {
        if (!services()[started].start()) {
            fprintf(stderr, "mainapp-sim: %s did not start\n", services()[started].name);
            status = 1;
            break;
        }
    }
    // The bus is joined after the services are up, so no request arrives before, for instance, the
    // DSP segment exists.
    if (status == 0 && msgbus_init("mainapp-sim", IPC_MODULE_MAIN, receive) != 0) {
        fprintf(stderr, "mainapp-sim: cannot join the bus as module %d\n", IPC_MODULE_MAIN);
        status = 1;
    }
    if (status == 0) {
        // Printed once the services run and the bus is joined, so a script can wait for this line.
        cJSON* ready = cJSON_CreateObject();
        cJSON_AddStringToObject(ready, "event", "ready");
        cJSON_AddNumberToObject(ready, "module", IPC_MODULE_MAIN);
        print_line(ready);
        int sig = 0;
        sigwait(&ends, &sig);
    }
    // Services stop in reverse order of their start. If the one at index 1 failed, only index 0 is
    // stopped.
    while (started-- > 0)
        services()[started].stop();
    return status;
}

// Here argv[0] is the verb, not the program name, because main skips two arguments.
int send(int argc, char** argv)
{
    if (argc < 1) {
        usage();
        return 2;
    }
    SendOptions options{IPC_MODULE_VOIPBRIDGE, 5000};
    std::vector<char*> args;
    // The common options may stand anywhere after the verb; everything else keeps its order for
    // the runner. "debug --to 5 NAME --level 3" leaves NAME --level 3. An option at the very end
    // without a value is passed on as an ordinary argument.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--to") && i + 1 < argc)
            options.module = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
            options.timeout_ms = atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    // Names must match exactly, and the runner's result becomes the exit status.
    for (const Verb& v : verbs())
        if (v.name == argv[0])
            return v.runner(argv[0], int(args.size()), args.data(), options);
    fprintf(stderr, "mainapp-sim: unknown verb '%s'\n", argv[0]);
    usage();
    return 2;
}

} // namespace

void add_frame_route(uint32_t first, uint32_t last, FrameHandler handler)
{
    routes().push_back({first, last, handler});
}

void add_send_verb(const char* name, const char* usage_text, VerbRunner runner)
{
    verbs().push_back({name, usage_text, runner});
}

void add_service(const char* name, bool (*start)(), void (*stop)())
{
    services().push_back({name, start, stop});
}

int64_t wall_clock_us()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened before multiplying so that the product fits; fractions of a
    // microsecond are dropped.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void add_integer(cJSON* line, const char* name, int64_t value)
{
    // Raw text: cJSON prints a double such as a 16-digit time in exponent form
    // whenever 15 digits happen to be exact.
    char text[24];
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the
    // terminating zero.
    snprintf(text, sizeof text, "%" PRId64, value);
    cJSON_AddRawToObject(line, name, text);
}

const cJSON* config()
{
    // Callers never get null for the configuration; lookups in the empty object simply find
    // nothing.
    static cJSON* const empty = cJSON_CreateObject();
    return g_config ? g_config : empty;
}

const cJSON* config_section(const char* name)
{
    // Section names are matched with regard to case, unlike the members that callers look up with
    // cJSON_GetObjectItem. A missing section gives null, which the cJSON lookups and type tests
    // accept.
    return cJSON_GetObjectItemCaseSensitive(config(), name);
}

// Takes ownership of the document and deletes it even when it could not be turned into text.
void print_line(cJSON* doc)
{
    char* text = cJSON_PrintUnformatted(doc);
    {
        // Lines are printed from more than one thread; the lock keeps each whole, and the flush
        // hands it to a reader on a pipe at once.
        std::lock_guard<std::mutex> lock(g_print_mutex);
        if (text)
            printf("%s\n", text);
        fflush(stdout);
    }
    cJSON_free(text);
    cJSON_Delete(doc);
}

bool send_frame(const SendOptions& options, uint32_t load_type, const void* payload, uint32_t len, std::string& answer)
{
    if (len > MSGBUS_MAX_PAYLOAD) {
        fprintf(stderr, "mainapp-sim: a %u-byte payload does not fit a frame\n", len);
        return false;
    }
    // The reply buffer has room for the largest payload, whatever the size of the request.
    std::vector<unsigned char> request(MSGBUS_FRAME_HEADER + len), reply(MSGBUS_FRAME_HEADER + MSGBUS_MAX_PAYLOAD);
    auto* req = reinterpret_cast<msgbus_frame*>(request.data());
    auto* rep = reinterpret_cast<msgbus_frame*>(reply.data());
    req->load_type = load_type;
    req->data_len = len;
    memcpy(req->payload, payload, len);
    // Set to the room available before the call and read back below as the length of the reply.
    // The caller's answer is left untouched on failure.
    rep->data_len = MSGBUS_MAX_PAYLOAD;
    if (msgbus_send_data(options.module, req, rep, options.timeout_ms) != 0)
        return false;
    answer.assign(reinterpret_cast<const char*>(rep->payload), rep->data_len);
    return true;
}

bool read_file(const char* path, size_t max_len, std::string& text)
{
    FILE* f = strcmp(path, "-") ? fopen(path, "rb") : stdin;
    if (!f) {
        fprintf(stderr, "mainapp-sim: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    text.clear();
    char buf[4096];
    size_t n;
    // Reading stops soon after the limit is passed, so an endless input costs at most one buffer
    // more than max_len, and the size test below can still see the excess.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= max_len)
        text.append(buf, n);
    // The error state has to be read before fclose, after which the stream may no longer be used.
    bool ok = !ferror(f);
    if (f != stdin)
        fclose(f);
    if (!ok) {
        fprintf(stderr, "mainapp-sim: cannot read %s\n", path);
        return false;
    }
    if (text.size() > max_len) {
        fprintf(stderr, "mainapp-sim: %s is longer than %zu bytes\n", path, max_len);
        return false;
    }
    return true;
}

} // namespace sim

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "send"))
        return sim::send(argc - 2, argv + 2);
    return sim::serve(argc, argv);
}
