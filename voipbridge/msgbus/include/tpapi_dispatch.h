// The request dispatcher: the path of a request under "/ThirdParty" walks a
// fixed tree of names to the handler that answers it.
#ifndef VOIPBRIDGE_TPAPI_DISPATCH_H
#define VOIPBRIDGE_TPAPI_DISPATCH_H

#include <tpapi/tpapi_unit.h>

#include <cstddef>

constexpr size_t TPAPI_REPLY_SIZE = 1024;

// Built afresh for each request: the body, read in place and terminated, and
// a zeroed reply buffer that the handler fills with a terminated JSON text.
struct tpapi_request_ctx {
    const char* body;
    char* reply;
    size_t reply_size;
};

using tpapi_handler = int (*)(tpapi_request_ctx* ctx);

// A list of nodes ends with a terminator whose name begins with "/". The walk
// reads name, handler and children only.
struct tpapi_url_node {
    const char* name;
    tpapi_handler handler;
    const tpapi_url_node* children;
    int has_children; // read by nothing: kept as part of the tree's fixed node layout
    int group;        // read by nothing, likewise: 1 SIP client, 2 device list and DHCP
};

constexpr int TPAPI_GROUP_SIP_CLIENT = 1;
constexpr int TPAPI_GROUP_DEVICE = 2;

extern const tpapi_url_node tpapi_url_tree[];

// The handler that path leads to in tree, or null.
tpapi_handler tpapi_url_tree_find(const tpapi_url_node* tree, const char* path);

// Dispatches the unit in (its body terminated) and writes the reply body
// into out, the same buffer in practice. Returns 0 and sets *result to 0.
int receive_data_analy(const tpapi_data_unit* in, tpapi_data_unit* out, int* result);

// The bus receive callback of voipbridge.
int voipbridge_service_task(char* payload, int* len, unsigned load_type);

#endif
