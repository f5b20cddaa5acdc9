// libFuzzer target: any REGISTER body is read as regXML without fault, and
// the fields taken from it fit the areas they are copied into.
#include "sipregsrv/sips_protocol_parse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sips_protocol_info info;
    // The parser is handed the bytes as they arrived, not terminated.
    if (sips_reg_body_parse(&info, reinterpret_cast<const char*>(data), int(size)) != 0)
        return 0;
    if (info.version_marker != 1 && info.version_marker != 2)
        std::abort();
    // A field that is there is copied whole or cut, and always terminated.
    const struct {
        int (*get)(const sips_protocol_info*, char*, int);
        int size;
    } fields[] = {{get_sipc_mac, 20}, {get_sipc_sn, 16}, {get_sipc_devname, 33}};
    for (const auto& f : fields) {
        char out[64];
        std::memset(out, 'x', sizeof(out));
        if (f.get(&info, out, f.size) == 0 && !std::memchr(out, 0, size_t(f.size)))
            std::abort();
    }
    char answer[SIPS_REG_RSP_BODY_LEN];
    sips_assemble_reg_rsp_body(&info, "cipher", answer, sizeof(answer));
    return 0;
}
