/*
 * Takes the path out of a request unit, finds its handler in the URL tree and puts the handler's
 * reply into the output unit. The reply is built in a separate zeroed buffer, because the handler
 * still reads the request body that the output may overwrite.
 */
#include "tpapi_dispatch.h"

#include "vb_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kMaxSegment = 127;

// The node named segment (compared without regard to case) or the list's
// terminator.
const tpapi_url_node* lookup(const tpapi_url_node* list, const char* segment, size_t len)
{
    for (; list->name[0] != '/'; ++list)
        if (strlen(list->name) == len && strncasecmp(list->name, segment, len) == 0)
            return list;
    return list;
}

} // namespace

tpapi_handler tpapi_url_tree_find(const tpapi_url_node* tree, const char* path)
{
    if (!tree || !path)
        return nullptr;
    if (*path == '/')
        ++path;
    const tpapi_url_node* list = tree;
    for (;;) {
        const char* slash = strchr(path, '/');
        size_t len = slash ? size_t(slash - path) : strlen(path);
        if (len > kMaxSegment || (!slash && len == 0))
            return nullptr;
        // "/DHCP/config" first finds "DHCP", descends to its children, then finds "config". An
        // unknown name gives the terminator, whose null handler becomes the result. A node without
        // children ends the walk, so further segments are ignored.
        const tpapi_url_node* node = lookup(list, path, len);
        if (!slash || node->name[0] == '/' || !node->children)
            return node->handler;
        list = node->children;
        path = slash + 1;
    }
}

int receive_data_analy(const tpapi_data_unit* in, tpapi_data_unit* out, int* result)
{
    if (result)
        *result = 0;
    char line[TPAPI_URL_SIZE + 1] = {};
    memcpy(line, in->url, TPAPI_URL_SIZE);
    printf("\nreceive url:%s\n", line);
    char* after = strstr(line, "/ThirdParty");
    if (!after)
        return 0;
    char* rest = after + strlen("/ThirdParty");
    rest += strspn(rest, "?");
    if (!*rest) {
        VB_LOG(RT_ERROR, "rec url ERROR");
        return 0;
    }
    // Cuts the query: "/DHCP/status?format=json" becomes "/DHCP/status".
    rest[strcspn(rest, "?")] = '\0';
    VB_LOG(DEBUG_INFO, "rec url%s\n", rest);

    char* reply = static_cast<char*>(calloc(1, TPAPI_REPLY_SIZE));
    if (!reply) {
        VB_LOG(RT_ERROR, "malloc sizeof Error!!!!!!!!!");
        return 0;
    }
    tpapi_request_ctx ctx{in->body, reply, TPAPI_REPLY_SIZE};
    tpapi_handler handler = tpapi_url_tree_find(tpapi_url_tree, rest);
    if (handler)
        handler(&ctx);
    else
        VB_LOG(RT_ERROR, "systemProcess is null!\n");

    size_t reply_len = strnlen(reply, TPAPI_REPLY_SIZE - 1);
    if (reply_len) {
        // Clears the old body first, so a shorter reply leaves no request text behind it; this
        // needs out->body to be terminated on entry.
        memset(out->body, 0, strlen(out->body));
        memcpy(out->body, reply, reply_len);
        out->body[reply_len] = '\0';
    }
    out->body_len = uint32_t(reply_len);
    VB_LOG(DEBUG_INFO, "return res:%s\n", out->body_len ? out->body : "");
    free(reply);
    return 0;
}
