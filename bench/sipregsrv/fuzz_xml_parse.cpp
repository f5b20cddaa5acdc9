// libFuzzer target: sipregsrv's XML parse takes exactly the texts IXML takes,
// with the same tree, and refuses the others without leaking.
#include "sipregsrv/sips_xml_parse.h"

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string printed(IXML_Document* doc)
{
    DOMString text = ixmlPrintDocument(doc);
    std::string copy = text ? text : "";
    ixmlFreeDOMString(text);
    return copy;
}

// IXML reads a character reference at the very end past it.
bool ends_in_char_reference(const std::string& text)
{
    const size_t amp = text.rfind("&#");
    if (amp == std::string::npos)
        return false;
    size_t digits = amp + 2;
    const bool hex = digits < text.size() && (text[digits] == 'x' || text[digits] == 'X');
    digits += hex;
    return text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", digits) == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const sips_xml_risk risk = sips_xml_risk_of(text.c_str());
    const sips_xml_document doc = sips_xml_parse(text.c_str());
    if (risk != sips_xml_risk::none && doc)
        std::abort();
    // IXML alone, on the texts it can read, whose leak when it refuses them
    // is known.
    if (risk == sips_xml_risk::overrun || ends_in_char_reference(text))
        return 0;
    IXML_Document* plain = nullptr;
    __lsan_disable();
    const bool taken = ixmlParseBufferEx(text.c_str(), &plain) == IXML_SUCCESS;
    __lsan_enable();
    if (taken != (doc != nullptr))
        std::abort();
    if (taken && printed(plain) != printed(doc.get()))
        std::abort();
    if (taken)
        ixmlDocument_free(plain);
    return 0;
}
