// Settings of the SIP server channel. The channel's settings store is never
// filled on the device, so every value here is the one in force; tests and
// tools may change them before the driver initialises.
#ifndef SIPREGSRV_SIPS_SIP_SETTINGS_H
#define SIPREGSRV_SIPS_SIP_SETTINGS_H

#include <string>

struct sip_channel_settings {
    std::string realm = "FUMF_O";
    int maxforwards = 20;
    int floodevents = 20;
    // Registrar.
    int expires_min = 60;
    int expires_def = 600;
    int expires_max = 3600;
    bool auth_required = true;
    // Stack.
    std::string useragent;
    bool registrar = true;
    bool transfer = true;
    bool options = true;
    bool prack = false;
    bool info = true;
    bool fork = true;
    int buffer = 1024;
    std::string addr = "0.0.0.0";
    bool ignorevia = true;
    // SDP.
    bool codecs_default = true;
    bool g729_annexb = false;
    bool amr_octet = false;
    std::string ilbc_forced;
    std::string ilbc_default = "ilbc30";
};

// The process's settings (read by the endpoint thread; change them only
// before the driver initialises).
sip_channel_settings& sip_settings();

// Credentials older than this many seconds are challenged again.
enum {
    SIPS_NONCE_MAX_AGE_S = 10
};

#endif
