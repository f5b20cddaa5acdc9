// libFuzzer target: any MESSAGE body is read as sipMsg without fault.
#include "sipregsrv/sips_protocol_parse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sips_protocol_info info;
    sips_msg_info_parse(&info, reinterpret_cast<const char*>(data), int(size));
    return 0;
}
