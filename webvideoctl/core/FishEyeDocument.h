// Numbers of the fish-eye documents: an element's text read as a decimal
// number (a non-number reads as 0), and floats written with "%f".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "LastError.h"
#include "XmlNode.h"

// The parsed document; false with last error 5 for no text, 22 for a text
// that does not parse.
inline bool ParseFishDocument(const char* xml, XMLNode& doc)
{
    if (!xml || !*xml) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return false;
    }
    doc = XMLNode::parseString(xml);
    if (doc.isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return false;
    }
    return true;
}

// False when the element is missing or holds no text.
inline bool ReadFishNumber(const XMLNode& parent, const char* name, float& value)
{
    const char* text = parent.getChildNode(name).getText();
    if (!text)
        return false;
    value = float(std::atof(text));
    return true;
}

// An integer element (ids, seconds): decimal text, saturated at the ends of
// the 32-bit range.
inline bool ReadFishInteger(const XMLNode& parent, const char* name, int32_t& value)
{
    const char* text = parent.getChildNode(name).getText();
    if (!text)
        return false;
    const long long read = std::strtoll(text, nullptr, 10);
    value = read > INT32_MAX ? INT32_MAX : read < INT32_MIN ? INT32_MIN : int32_t(read);
    return true;
}

inline void AddFishNumber(XMLNode& parent, const char* name, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    parent.addChild(name).setText(text);
}
