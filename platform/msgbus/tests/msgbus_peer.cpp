// A second process on the bus for the library's tests.
//   msgbus_peer register ID [--user UID] [--open] [--nofile N]
//       registers module ID (answering "echo:" + payload), prints "init R",
//       serves until its standard input closes; --nofile limits its
//       descriptors to N
//   msgbus_peer send ID [--user UID]
//       sends "ping" to module ID with a 1024-byte reply area, prints "send R ANSWER"
#include <msgbus/msgbus.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static int echo(char* payload, int* len, unsigned int)
{
    char answer[MSGBUS_MAX_PAYLOAD];
    int n = snprintf(answer, sizeof answer, "echo:%.*s", *len, payload);
    memcpy(payload, answer, size_t(n));
    *len = n;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    int module = atoi(argv[2]);
    bool open = false;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--user") && i + 1 < argc) {
            if (setuid(uid_t(atoi(argv[++i]))) != 0)
                return 3;
        } else if (!strcmp(argv[i], "--open")) {
            open = true;
        } else if (!strcmp(argv[i], "--nofile") && i + 1 < argc) {
            rlim_t n = rlim_t(atoi(argv[++i]));
            rlimit limit{n, n};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 3;
        }
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (mode == "register") {
        int r = msgbus_init("peer", module, echo);
        if (r == 0 && open) {
            std::string sock = std::string(getenv(MSGBUS_DIR_ENV)) + "/mod" + std::to_string(module) + ".sock";
            chmod(sock.c_str(), 0666);
        }
        printf("init %d\n", r);
        char c;
        while (r == 0 && read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (mode == "send") {
        alignas(msgbus_frame) unsigned char req[64] = {};
        alignas(msgbus_frame) unsigned char rep[1024] = {};
        auto* request = reinterpret_cast<msgbus_frame*>(req);
        auto* reply = reinterpret_cast<msgbus_frame*>(rep);
        request->load_type = 0x40001;
        request->data_len = 4;
        memcpy(request->payload, "ping", 4);
        reply->data_len = sizeof rep - 12;
        int r = msgbus_send_data(module, request, reply, 1000);
        printf("send %d %.*s\n", r, r == 0 ? int(reply->data_len) : 0, reinterpret_cast<char*>(reply->payload));
        return 0;
    }
    return 2;
}
