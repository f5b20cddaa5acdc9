// Numbers of the fish-eye documents: an element's text read as a decimal
// number (a non-number reads as 0), and floats written with "%f".
#pragma once

#include <cstdio>
#include <cstdlib>

#include "XmlNode.h"

// False when the element is missing or holds no text.
inline bool ReadFishNumber(const XMLNode& parent, const char* name, float& value)
{
    const char* text = parent.getChildNode(name).getText();
    if (!text)
        return false;
    value = float(std::atof(text));
    return true;
}

inline void AddFishNumber(XMLNode& parent, const char* name, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    parent.addChild(name).setText(text);
}
