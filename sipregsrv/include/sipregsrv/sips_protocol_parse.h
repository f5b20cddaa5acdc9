// The intercom XML bodies: regXML (REGISTER and its answer) and sipMsg
// (OutdoorInfo query and answer, CommInfo push).
#ifndef SIPREGSRV_SIPS_PROTOCOL_PARSE_H
#define SIPREGSRV_SIPS_PROTOCOL_PARSE_H

#include "sipregsrv/sips_user_info_db.h"

#include <utilkit/utilkit.h>

#include <cstdint>
#include <string>
#include <vector>

struct sips_protocol_info {
    int version_marker = 1;
    bool encrypt = false;
    std::string msg_id;
    std::string uri;
    std::string dev_serial;
    std::string m_sipc_dev_name;
    std::string mac;
    int floor_num = 0;
    int lock_num = 0;
    std::string protocol_version = "V2.0.0";
};

extern const char* const SIPS_URI_QUERY_OUTDOOR_INFO;
extern const char* const SIPS_URI_RESPONSE_OUTDOOR_INFO;
extern const char* const SIPS_URI_CONTROL_COMM_INFO;

enum {
    SIPS_REG_RSP_BODY_LEN = 128,
    SIPS_COMM_INFO_LEN = 512,
    SIPS_COMM_INFO_INNER_LEN = 64,
};

int sips_reg_body_parse(sips_protocol_info* info, const char* body, int len);
int get_sipc_mac(const sips_protocol_info* info, char* out, int size);
int get_sipc_sn(const sips_protocol_info* info, char* out, int size);
int get_sipc_devname(const sips_protocol_info* info, char* out, int size);
int sips_assemble_reg_rsp_body(const sips_protocol_info* info, const char* cipher, char* out, int size);

int sips_msg_info_parse(sips_protocol_info* info, const char* body, int len);
int sips_header_parse(sips_protocol_info* info, IXML_Node* header);
int sips_from_node_parse(sips_protocol_info* info, IXML_Node* from);
int sips_assemble_header_node(const sips_protocol_info* info, CGIPage* page, const char* uri, const char* own_number,
                              const char* own_addr, bool encrypt);
int sips_assemble_sub_door_body_node(const sips_protocol_info* info, CGIPage* page,
                                     const std::vector<reg_user_info>& doors);
int sips_assemble_sub_door_info(const sips_protocol_info* info, const std::vector<reg_user_info>& doors,
                                const char* own_number, const char* own_addr, char* out, int size);
int sips_assemble_comm_info_body_node(const sips_protocol_info* info, CGIPage* page, const char* key_base64,
                                      const reg_user_info& door);
int sips_assemble_comm_info(sips_protocol_info* info, const char* own_number, const char* key_base64,
                            const reg_user_info& door, char* out, int size);
int sips_next_msg_id(char* out, int size);
// The XML text with the content of every element whose name speaks of a
// secret (password, pwd, key, cipher, random, secret) replaced by "***":
// what a log may show of a device's body.
std::string sips_mask_secrets(const std::string& xml);

#endif
