// MD5 digest helpers (OpenSSL libcrypto).
#pragma once

#include <string>
#include <string_view>

namespace TelEngine {
namespace SipDigest {

// Lower-case hex MD5 of data.
std::string md5Hex(std::string_view data);
// Hex text of n random bytes.
std::string randomHex(unsigned n);

} // namespace SipDigest
} // namespace TelEngine
