// MD5 digest helpers (OpenSSL libcrypto).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace TelEngine {
namespace SipDigest {

// Lower-case hex MD5 text, NUL-terminated; empty when it could not be computed.
struct Md5Hex {
    char text[33];
    std::string_view view() const { return std::string_view(text); }
};
// The digest of the pieces one after the other.
Md5Hex md5Hex(std::initializer_list<std::string_view> pieces);
// Hex text of n random bytes.
std::string randomHex(unsigned n);

} // namespace SipDigest
} // namespace TelEngine
