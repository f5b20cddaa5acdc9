/*
 * Turns text from one encoding into another through iconv, growing the output as needed and
 * stepping over input that will not convert. The UTF-8 path skips iconv for plain ASCII; other
 * text goes through a converter kept per thread, because a descriptor carries state between calls
 * and cannot serve two threads at once.
 */
#include "text.h"

#include <algorithm>
#include <cerrno>

namespace xls::detail {

Converter::Converter(const char* to, const char* from, size_t unit) : cd_(iconv_open(to, from)), unit_(unit) {}

Converter::~Converter()
{
    if (ok())
        iconv_close(cd_);
}

void Converter::convert(const void* in, size_t len, std::string& out)
{
    out.clear();
    if (len == 0)
        return;
    // Clears the state of the last call, which may have stopped in the middle of a sequence.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(static_cast<const char*>(in));
    size_t left = len;
    std::string buf(len * 2 + 16, '\0');
    size_t used = 0;
    while (left > 0) {
        // Taken anew each round, since resize() may have moved the buffer.
        char* dst = &buf[used];
        size_t room = buf.size() - used;
        size_t rc = iconv(cd_, &src, &left, &dst, &room);
        used = buf.size() - room;
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG) {
            buf.resize(buf.size() * 2);
        } else if (errno == EILSEQ) {
            size_t skip = left < unit_ ? left : unit_;
            src += skip;
            left -= skip;
        } else {
            break; // EINVAL: the input ends inside a sequence
        }
    }
    buf.resize(used);
    out.swap(buf);
}

std::vector<uint16_t> utf8ToUtf16(const std::string& utf8)
{
    static thread_local Converter conv("UTF-16LE", "UTF-8", 1);
    std::vector<uint16_t> units;
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uint8_t(c) < 0x80; }))
        return std::vector<uint16_t>(utf8.begin(), utf8.end()); // ASCII: the same units
    if (!conv.ok())
        return units;
    std::string bytes;
    conv.convert(utf8.data(), utf8.size(), bytes);
    units.resize(bytes.size() / 2);
    // Low byte first: 16 04 becomes 0x0416.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = uint16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return units;
}

} // namespace xls::detail
