/*
 * Reads the XML bodies of SIP messages into a sips_protocol_info and writes XML bodies into a
 * buffer of the caller. The parse functions copy tag values out of a temporary document. The
 * assemble functions write through a CGIPage, so the order of the calls is the order of the text,
 * and page_steps collects their results. A message header needs an id in the info:
 * sips_header_parse stores the one received, while sips_assemble_comm_info draws a fresh one from
 * sips_next_msg_id.
 */
#include "sipregsrv/sips_protocol_parse.h"

#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_xml_parse.h"
#include "sips_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

const char* const SIPS_URI_QUERY_OUTDOOR_INFO = "/SIP/Query/OutdoorInfo";
const char* const SIPS_URI_RESPONSE_OUTDOOR_INFO = "/SIP/Response/OutdoorInfo";
const char* const SIPS_URI_CONTROL_COMM_INFO = "/SIP/Control/CommInfo";

#define XML_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_IF, __VA_ARGS__)

namespace {

const char kVersion2[] = "V2.0.0";
const char kVersion1[] = "V1.0.0";
const char kFixedDeviceSn[] = "123456789";

std::atomic<uint32_t> g_msg_id{0};

// Parses a body of `len` bytes, which need not be terminated.
sips_xml_document parse_body(const char* body, int len)
{
    // strnlen stops at len or at an earlier zero byte, and the std::string adds the terminator the
    // parser needs. The copy lives until the call returns.
    return sips_xml_parse(std::string(body, strnlen(body, static_cast<size_t>(len))).c_str());
}

// The element to search from: the document's first node.
IXML_Node* first_node(const sips_xml_document& doc)
{
    // An ixml document begins with its own node, which makes the cast valid. The returned node
    // belongs to doc and ends with it.
    return doc ? ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc.get())) : nullptr;
}

// Leading decimal number, 0 when there is none.
int leading_int(const char* text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

int marker_of(const char* version)
{
    // Exact match only: V2.0.0 gives 2, while V1.0.0, V2.0.1 or an empty text gives 1.
    return std::strcmp(version, kVersion2) == 0 ? 2 : 1;
}

int copy_field(const std::string& value, char* out, int size, const char* missing)
{
    if (!out || size <= 0) {
        XML_LOG("invalid input param\n");
        return -1;
    }
    // A value is copied whole or not at all: 17 characters need a size of 18. An empty value and
    // one that does not fit log the same message.
    if (value.empty() || value.size() >= static_cast<size_t>(size)) {
        XML_LOG("%s", missing);
        return -1;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

// Runs builder steps in order; the first failing one is logged and fails the whole.
struct page_steps {
    CGIPage* page;
    bool ok = true;

    // rc is worked out before run is entered, so builder calls after a failure still take place;
    // only the first failure is logged, and ok stays false. A step that must not run after a
    // failure has to test ok itself.
    page_steps& run(int rc, const char* what)
    {
        if (ok && rc != 0) {
            XML_LOG("%s failed\n", what);
            ok = false;
        }
        return *this;
    }
    int result() const { return ok ? 0 : -1; }
};

} // namespace

int sips_reg_body_parse(sips_protocol_info* info, const char* body, int len)
{
    if (!info || !body || len <= 0) {
        XML_LOG("invalid body info\n");
        return -1;
    }
    const sips_xml_document doc = parse_body(body, len);
    // From here on a body that cannot be used is logged but still answered with 0, and info is
    // left as it was; -1 is kept for bad arguments.
    if (!doc) {
        XML_LOG("parse sip xml error\n");
        return 0;
    }
    IXML_Node* first = first_node(doc);
    if (!first) {
        XML_LOG("ixmlNode_getFirstChild ERROR\n");
        return 0;
    }
    IXML_Node* reg = xml_getfirstchildnode_bylocalname(first, "regXML");
    if (!reg) {
        XML_LOG("cannot find regXML node,parse failed\n");
        return 0;
    }
    // The marker starts again at 1, so a body without a version counts as version 1. The other
    // fields change only when their tag is present.
    info->version_marker = 1;
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "version"))
        info->version_marker = marker_of(v);
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "regDevName"))
        info->m_sipc_dev_name = v;
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "lockNum"))
        info->lock_num = leading_int(v);
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "regDevSerial"))
        info->dev_serial = v;
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "floorNum"))
        info->floor_num = leading_int(v);
    if (const char* v = xml_getfirsttagval_bylocalname(reg, "regDevMacAddr"))
        info->mac = v;
    XML_LOG("Version is %d, m_sipc_dev_name %s, Lock Num is %d, SN is %s, Floor Num is %d, Regist MAC is %s\n",
            info->version_marker, info->m_sipc_dev_name.c_str(), info->lock_num, info->dev_serial.c_str(),
            info->floor_num, info->mac.c_str());
    return 0;
}

int get_sipc_mac(const sips_protocol_info* info, char* out, int size)
{
    return info ? copy_field(info->mac, out, size, "no mac info found\n") : -1;
}

int get_sipc_sn(const sips_protocol_info* info, char* out, int size)
{
    return info ? copy_field(info->dev_serial, out, size, "no sn info found\n") : -1;
}

int get_sipc_devname(const sips_protocol_info* info, char* out, int size)
{
    return info ? copy_field(info->m_sipc_dev_name, out, size, "m_sipc_dev_name info not found\n") : -1;
}

int sips_assemble_reg_rsp_body(const sips_protocol_info* info, const char* cipher, char* out, int size)
{
    if (!info || !out || size <= 0) {
        XML_LOG("input param error\n");
        return -1;
    }
    CGIPage page{};
    page_steps steps{&page};
    steps.run(initCGIPage(&page, "1.0", "UTF-8", out, size), "initCGIPage")
        .run(cgiAddBlockStart(&page, "regXML", nullptr), "add regXML")
        .run(cgiAddStrTag(&page, "version", info->protocol_version.c_str()), "add version");
    // Without a cipher the answer has no random tag and is still complete.
    if (cipher)
        steps.run(cgiAddStrTag(&page, "random", cipher), "add random");
    steps.run(cgiAddIntTag(&page, "isSummerTime", 0), "add isSummerTime")
        .run(cgiAddBlockEnd(&page, "regXML"), "close regXML");
    return steps.result();
}

int sips_from_node_parse(sips_protocol_info* info, IXML_Node* from)
{
    if (!info || !from)
        return -1;
    if (const char* v = xml_getfirsttagval_bylocalname(from, "deviceSN"))
        info->dev_serial = v;
    const char* ip = xml_getfirsttagval_bylocalname(from, "ipAddr");
    const char* phone = xml_getfirsttagval_bylocalname(from, "phoneNo");
    // Address and number are only logged, not stored; the empty text stands in because %s must not
    // get a null pointer.
    XML_LOG("from ipAddr %s, phoneNo %s\n", ip ? ip : "", phone ? phone : "");
    return 0;
}

int sips_header_parse(sips_protocol_info* info, IXML_Node* header)
{
    if (!info || !header)
        return 0;
    info->version_marker = 1;
    if (const char* v = xml_getfirsttagval_bylocalname(header, "version"))
        info->version_marker = marker_of(v);
    if (const char* v = xml_getfirsttagval_bylocalname(header, "msgId"))
        info->msg_id = v;
    // Only the exact text true sets the flag; TRUE or 1 clears it, and a missing tag keeps the
    // earlier setting.
    if (const char* v = xml_getfirsttagval_bylocalname(header, "encrypt"))
        info->encrypt = std::strcmp(v, "true") == 0;
    if (const char* v = xml_getfirsttagval_bylocalname(header, "uri"))
        info->uri = v;
    if (IXML_Node* from = xml_getfirstchildnode_bylocalname(header, "from"))
        sips_from_node_parse(info, from);
    return 0;
}

int sips_msg_info_parse(sips_protocol_info* info, const char* body, int len)
{
    if (!info || !body || len <= 0) {
        XML_LOG("invalid msg info\n");
        return -1;
    }
    // body need not end in a zero byte, so printing uses this bounded copy.
    const std::string text(body, strnlen(body, static_cast<size_t>(len)));
    printf("%s-len=%d\n", text.c_str(), len);
    const sips_xml_document doc = parse_body(body, len);
    // Unlike in sips_reg_body_parse, an unreadable body or a missing level is an error here.
    if (!doc) {
        XML_LOG("parse sip xml error\n");
        return -1;
    }
    IXML_Node* first = first_node(doc);
    if (!first) {
        XML_LOG("ixmlNode_getFirstChild ERROR\n");
        return -1;
    }
    IXML_Node* msg = xml_getfirstchildnode_bylocalname(first, "sipMsg");
    if (!msg) {
        XML_LOG("sip msg node not found\n");
        return -1;
    }
    IXML_Node* header = xml_getfirstchildnode_bylocalname(msg, "header");
    if (!header) {
        XML_LOG("header node not found\n");
        return -1;
    }
    return sips_header_parse(info, header);
}

int sips_assemble_header_node(const sips_protocol_info* info, CGIPage* page, const char* uri, const char* own_number,
                              const char* own_addr, bool encrypt)
{
    if (!info || !page || !uri || !own_number || !own_addr)
        return -1;
    if (info->msg_id.empty()) {
        XML_LOG("msg id is not available\n");
        return -1;
    }
    page_steps steps{page};
    // The encrypt tag only states what the caller says about the body; nothing is encrypted here.
    // The from block is nested in the header, so it is closed first.
    steps.run(cgiAddBlockStart(page, "header", nullptr), "add header")
        .run(cgiAddStrTag(page, "version", info->protocol_version.c_str()), "add version")
        .run(cgiAddStrTag(page, "msgId", info->msg_id.c_str()), "add msgId")
        .run(cgiAddStrTag(page, "encrypt", encrypt ? "true" : "false"), "add encrypt")
        .run(cgiAddStrTag(page, "uri", uri), "add uri")
        .run(cgiAddBlockStart(page, "from", nullptr), "add from")
        .run(cgiAddStrTag(page, "deviceSN", kFixedDeviceSn), "add deviceSN")
        .run(cgiAddStrTag(page, "ipAddr", own_addr), "add ipAddr")
        .run(cgiAddStrTag(page, "phoneNo", own_number), "add phoneNo")
        .run(cgiAddBlockEnd(page, "from"), "close from")
        .run(cgiAddBlockEnd(page, "header"), "close header");
    return steps.result();
}

namespace {

// One `info` entry of the OutdoorInfo list; a failure leaves the list as it is.
void add_door_info(CGIPage* page, int id, const char* addr, const char* long_num, const char* name, int lock_num,
                   const char* version)
{
    // Keeps the page's bookkeeping, not its text. If the entry began at length 300, cutting the
    // buffer there again undoes whatever part of it was written.
    CGIPage before = *page;
    const bool ok = cgiAddBlockStart(page, "info", nullptr) == 0 && cgiAddIntTag(page, "id", id) == 0 &&
                    cgiAddStrTag(page, "addr", addr) == 0 && cgiAddStrTag(page, "devLongNum", long_num) == 0 &&
                    cgiAddStrTag(page, "devName", name) == 0 && cgiAddIntTag(page, "lockNum", lock_num) == 0 &&
                    cgiAddStrTag(page, "version", version) == 0 && cgiAddBlockEnd(page, "info") == 0;
    if (!ok) {
        // Back to the text before this entry, so the document stays well-formed.
        before.buf[before.len] = '\0';
        *page = before;
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPC, "add info of %s failed\n", long_num);
    }
}

} // namespace

int sips_assemble_sub_door_body_node(const sips_protocol_info* info, CGIPage* page,
                                     const std::vector<reg_user_info>& doors)
{
    if (!info || !page)
        return -1;
    const int n = static_cast<int>(doors.size());
    page_steps steps{page};
    // num includes this device's own entry, which follows the doors: two doors give 3, with ids 1
    // and 2 for them and 3 for the device.
    steps.run(cgiAddBlockStart(page, "body", nullptr), "add body")
        .run(cgiAddIntTag(page, "num", n + 1), "add num")
        .run(cgiAddBlockStart(page, "list", nullptr), "add list");
    if (!steps.ok)
        return -1;
    for (int k = 0; k < n; ++k) {
        const reg_user_info& door = doors[static_cast<size_t>(k)];
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPC, "door %d: %s %s %s lock %d version %d\n", k + 1, door.user_name,
                 door.user_ip, door.devName, door.lock_num, door.protocol_version);
        add_door_info(page, k + 1, door.user_ip, door.user_name, door.devName, door.lock_num,
                      door.protocol_version == 2 ? kVersion2 : kVersion1);
    }
    config_file* config = get_config_file();
    char addr[20] = {};
    // Without an active address the own entry is still written, with an empty addr.
    if (config->get_active_ipaddr(addr, sizeof(addr)) != 0)
        addr[0] = '\0';
    add_door_info(page, n + 1, addr, config->own_number().c_str(), config->dev_name().c_str(), config->m_lock_num,
                  kVersion2);
    steps.run(cgiAddBlockEnd(page, "list"), "close list").run(cgiAddBlockEnd(page, "body"), "close body");
    return steps.result();
}

int sips_assemble_sub_door_info(const sips_protocol_info* info, const std::vector<reg_user_info>& doors,
                                const char* own_number, const char* own_addr, char* out, int size)
{
    if (!info || !out || size <= 0)
        return -1;
    CGIPage page{};
    page_steps steps{&page};
    // C++17 evaluates each argument of the chain after the run before it, so the tags land in the
    // written order and the body step can read steps.ok. That test keeps the body from being built
    // on a failed page.
    steps.run(initCGIPage(&page, "1.0", "UTF-8", out, size), "initCGIPage")
        .run(cgiAddBlockStart(&page, "sipMsg", nullptr), "add sipMsg")
        .run(sips_assemble_header_node(info, &page, SIPS_URI_RESPONSE_OUTDOOR_INFO, own_number, own_addr, false),
             "add header node")
        .run(steps.ok ? sips_assemble_sub_door_body_node(info, &page, doors) : -1, "add body node")
        .run(cgiAddBlockEnd(&page, "sipMsg"), "close sipMsg");
    return steps.result();
}

int sips_assemble_comm_info_body_node(const sips_protocol_info* info, CGIPage* page, const char* key_base64,
                                      const reg_user_info& door)
{
    if (!info || !page || !key_base64)
        return -1;
    char inner[SIPS_COMM_INFO_INNER_LEN] = {};
    CGIPage inner_page{};
    // The key gets a small document of its own, which is encoded as a whole; the outer message
    // then carries the result as the text of body.
    if (initCGIPage(&inner_page, "1.0", "UTF-8", inner, sizeof(inner)) != 0 ||
        cgiAddStrTag(&inner_page, "commInfo", key_base64) != 0) {
        XML_LOG("assemble comm info failed\n");
        return -1;
    }
    dev_config_info dev{};
    // The name and password in the door's stored configuration feed the cipher, so without that
    // entry no message can be built for the door.
    if (get_user_info_file()->inquire_specific_dev_config_info(door.user_name, &dev) != 0) {
        XML_LOG("cannot find import dev info[%s]\n", door.user_name);
        return -1;
    }
    // strnlen bounds the read in case a field fills its array without a terminator.
    const cipher_manager mgr{std::string(dev.reg_name, strnlen(dev.reg_name, sizeof(dev.reg_name))),
                             std::string(dev.reg_password, strnlen(dev.reg_password, sizeof(dev.reg_password)))};
    char encoded[128] = {};
    const int rc =
        encode_sips_message_with_first_level_cipher(mgr, reinterpret_cast<const unsigned char*>(inner),
                                                    static_cast<int>(std::strlen(inner)), encoded, sizeof(encoded));
    // Placed ahead of the rc check so that the plain key is cleared after a failed encoding as
    // well as after a good one.
    std::memset(inner, 0, sizeof(inner));
    if (rc != 0) {
        XML_LOG("encode comm info failed\n");
        return -1;
    }
    return cgiAddStrTag(page, "body", encoded) == 0 ? 0 : -1;
}

int sips_assemble_comm_info(sips_protocol_info* info, const char* own_number, const char* key_base64,
                            const reg_user_info& door, char* out, int size)
{
    if (!info || !own_number || !out || size <= 0)
        return -1;
    char msg_id[8];
    sips_next_msg_id(msg_id, sizeof(msg_id));
    // Replaces the id info held before, even if a later step fails; afterwards the caller can read
    // the new id from info.
    info->msg_id = msg_id;
    char addr[20] = {};
    if (get_config_file()->get_active_ipaddr(addr, sizeof(addr)) != 0) {
        XML_LOG("get active ip addr failed\n");
        return -1;
    }
    CGIPage page{};
    page_steps steps{&page};
    // The header says encrypt true because the body holds encoded text. A null key_base64 is
    // caught in the body step and fails the message.
    steps.run(initCGIPage(&page, "1.0", "UTF-8", out, size), "initCGIPage")
        .run(cgiAddBlockStart(&page, "sipMsg", nullptr), "add sipMsg")
        .run(sips_assemble_header_node(info, &page, SIPS_URI_CONTROL_COMM_INFO, own_number, addr, true),
             "add header node")
        .run(steps.ok ? sips_assemble_comm_info_body_node(info, &page, key_base64, door) : -1, "add body node")
        .run(cgiAddBlockEnd(&page, "sipMsg"), "close sipMsg");
    return steps.result();
}

int sips_next_msg_id(char* out, int size)
{
    if (!out || size <= 0)
        return -1;
    // The atomic increment gives concurrent callers different numbers. The first id is 1; after
    // 4294967295 the counter wraps to 0, which is skipped.
    uint32_t id = ++g_msg_id;
    if (id == 0)
        id = ++g_msg_id;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(id));
    // At most 7 digits: longer ids keep their first ones.
    const size_t digits = std::min(std::strlen(text), static_cast<size_t>(std::min(size, 8) - 1));
    // With a size of 4, id 1234 becomes 123; a size of 1 leaves an empty text.
    std::memcpy(out, text, digits);
    out[digits] = '\0';
    return 0;
}

std::string sips_mask_secrets(const std::string& xml)
{
    // Compiled once, on the first call. The groups are the opening tag, its name and the closing
    // tag, which must repeat that name. Words such as pass or key may stand anywhere in the name,
    // in upper or lower case. Elements with child elements do not match, since the content may
    // hold no opening angle bracket.
    static const std::regex secret("(<([A-Za-z0-9_:.-]*(?:pass|pwd|key|cipher|random|secret)[A-Za-z0-9_:.-]*)"
                                   "(?:\\s[^>]*)?>)[^<]*(</\\2\\s*>)",
                                   std::regex::icase);
    // The tags are kept and the content becomes three stars: a random element holding 7f comes out
    // holding ***. An empty element gets the stars too.
    return std::regex_replace(xml, secret, "$1***$3");
}
