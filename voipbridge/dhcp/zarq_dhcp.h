// DHCP control of voipbridge: one client task for the wired interface "eth0"
// and one for the wireless "wlan0", switched by the main application, and the
// lease report sent to it whenever a client obtains or renews a lease.
#pragma once

#include <cstddef>
#include <cstdint>

struct tpapi_request_ctx;

constexpr size_t DHCP_IFNAME_SIZE = 32;
constexpr size_t DHCP_ADDR_TEXT_SIZE = 16;

struct dhcp_config_req {
    int32_t enable; // 1 switch on, 0 switch off
    char interfaceName[DHCP_IFNAME_SIZE];
};

struct dhcp_status_res {
    int32_t result;
    int32_t stopped; // 1 when no client task runs for the interface
};

struct dhcp_lease_info {
    char interfaceName[DHCP_IFNAME_SIZE];
    char ipAddress[DHCP_ADDR_TEXT_SIZE];
    char subnetMask[DHCP_ADDR_TEXT_SIZE];
    char DefaultGateway[DHCP_ADDR_TEXT_SIZE];
    char PrimaryDNS[DHCP_ADDR_TEXT_SIZE];
    char SecondaryDNS[DHCP_ADDR_TEXT_SIZE];
};

// The request line of the lease report (load type 0x40001, no answer awaited).
extern const char DHCP_LEASE_REPORT_URL[];

// Request bodies: 0, or -1 for a body that does not parse.
int parse_dhcp_config_msg(const char* body, dhcp_config_req* req);
int parse_dhcp_status_msg(const char* body, char* ifname);

// Starts or stops a client task: 0, the error number of a failed start (status
// -1 then), or -1 for a null argument.
int voipbridge_dhcp_config_proc(const dhcp_config_req* req, int32_t* status);
int voipbridge_dhcp_status_proc(const char* ifname, dhcp_status_res* res);

// Replies: the JSON text (without a terminator) into area of `size` bytes and
// its length into *len; 0, or -1 for a null argument or a text that does not fit.
int assem_dhcp_config_resp(const int32_t* status, char* area, size_t size, int32_t* len);
int assem_dhcp_status_resp(const dhcp_status_res* res, char* area, size_t size, int32_t* len);

// Thread body of a client task: words 0 ("eth0") or 1 ("wlan0") and the run's token.
void* start_dhcp_client(intptr_t wireless, intptr_t token, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                        intptr_t, intptr_t);
void stop_dhcp_task(const char* ifname);

// The clients' lease hook: fills the lease record and sends the lease report;
// 0 sent, -1 not sent (no interface name or address, or no report built).
int get_dhcp_net_info(const char* ifname, const char* ip, const char* mask, const char* router, const char* dns);
// The lease record of a lease's texts; missing texts leave their fields empty.
void dhcp_fill_lease_info(dhcp_lease_info* lease, const char* ifname, const char* ip, const char* mask,
                          const char* router, const char* dns);
int assem_dhcp_upload_msg(char* area, size_t size, int32_t* len, const dhcp_lease_info* lease);

// Request handlers of the paths DHCP/config and DHCP/status.
int tpapi_voipbridge_handle_dhcp_config_proc(tpapi_request_ctx* ctx);
int tpapi_voipbridge_handle_dhcp_status_proc(tpapi_request_ctx* ctx);
