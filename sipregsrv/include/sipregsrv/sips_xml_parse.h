// Parsing of the XML bodies sipregsrv receives.
#ifndef SIPREGSRV_SIPS_XML_PARSE_H
#define SIPREGSRV_SIPS_XML_PARSE_H

#include <ixml.h>

#include <memory>

using sips_xml_document = std::unique_ptr<IXML_Document, decltype(&ixmlDocument_free)>;

// The document IXML reads from `text`, null for text it refuses.
sips_xml_document sips_xml_parse(const char* text);

// Text IXML mishandles while refusing it; sips_xml_parse refuses it first.
enum class sips_xml_risk {
    none,
    // Character data or a CDATA section after the root element: IXML leaks
    // the node it made for it.
    leak,
    // Text that ends inside an element's character data, or a CDATA section
    // cut by a character IXML does not take right before the end: IXML may
    // read past the end (a character reference there, or the "]]>" it
    // assumes).
    overrun,
};

sips_xml_risk sips_xml_risk_of(const char* text);

#endif
