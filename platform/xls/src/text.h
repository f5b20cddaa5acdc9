// Text conversion between UTF-16LE, as workbooks store it, and other encodings.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xls::detail {

class Converter {
public:
    // unit: bytes dropped at a time from input the target cannot take.
    Converter(const char* to, const char* from, size_t unit = 2);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts the input whole; sequences the target cannot take are dropped.
    void convert(const void* in, size_t len, std::string& out);

private:
    iconv_t cd_;
    size_t unit_;
};

// UTF-16 code units of a UTF-8 text, through iconv.
std::vector<uint16_t> utf8ToUtf16(const std::string& utf8);

} // namespace xls::detail
