#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>
#include <vector>

namespace TelEngine {
namespace SipDigest {

namespace {

std::string hex(const unsigned char* data, unsigned len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (unsigned i = 0; i < len; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return out;
}

} // namespace

std::string md5Hex(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
    return hex(md, len);
}

std::string randomHex(unsigned n)
{
    std::vector<unsigned char> buf(n ? n : 1);
    if (RAND_bytes(buf.data(), int(buf.size())) != 1) {
        thread_local std::mt19937_64 gen{std::random_device{}()};
        for (auto& b : buf)
            b = static_cast<unsigned char>(gen());
    }
    return hex(buf.data(), unsigned(buf.size()));
}

} // namespace SipDigest
} // namespace TelEngine
