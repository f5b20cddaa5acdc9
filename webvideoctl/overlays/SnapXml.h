// Reading and writing helpers shared by the rule documents.
#pragma once

#include <string>

#include "LastError.h"
#include "SnapGeometry.h"
#include "SnapText.h"
#include "XmlNode.h"

// The text of the named child, or null when it is missing or has none.
inline const char* ChildText(const XMLNode& parent, const char* name)
{
    return parent.getChildNode(name).getText();
}

inline void AddFloat(XMLNode& parent, const char* name, float value)
{
    parent.addChild(name).setText(FormatNumber(value).c_str());
}

inline void AddBoolText(XMLNode& parent, const char* name, bool value)
{
    parent.addChild(name).setText(value ? "true" : "false");
}

// A shape's MinClosed: `floor` when it is missing or below it.
inline int ReadMinClosed(const XMLNode& element, int floor)
{
    const char* text = ChildText(element, "MinClosed");
    int n = text ? ReadDecimal(text) : floor;
    return uint32_t(n) >= uint32_t(floor) ? n : floor;
}

// A shape's PointNumMax as the document gives it, `capacity` when missing;
// the record's capacity bounds it where points are stored (PointCapacity).
inline int ReadPointNumMax(const XMLNode& element, int capacity)
{
    const char* text = ChildText(element, "PointNumMax");
    return text ? ReadDecimal(text) : capacity;
}

// A point element's x and y into p, as the document gives them; p is left
// when either is missing.
inline void ReadPoint(const XMLNode& point, SnapFloatPoint& p)
{
    const char* x = ChildText(point, "x");
    const char* y = ChildText(point, "y");
    if (x && y)
        p = {ReadNumber(x), ReadNumber(y)};
}

// Colour components: a missing one counts 0, one outside 0..255 is 255.
inline int ColourComponent(const XMLNode& colour, const char* name)
{
    int v = ReadDecimal(ChildText(colour, name));
    return v < 0 || v > 255 ? 255 : v;
}

// The components of the element's color child; all are left when it is missing.
inline void ReadColour(const XMLNode& element, int32_t& r, int32_t& g, int32_t& b)
{
    XMLNode colour = element.getChildNode("color");
    if (colour.isEmpty())
        return;
    r = ColourComponent(colour, "r");
    g = ColourComponent(colour, "g");
    b = ColourComponent(colour, "b");
}

// The root element of a document, below its declaration; empty when the text
// does not parse completely (last error 22) or has no such root (23).
inline XMLNode OpenRuleDocument(const char* xml, const char* rootName, bool setsLastError = true)
{
    int result = eXMLErrorNone;
    XMLNode doc = XMLNode::parseString(xml, &result);
    if (result != eXMLErrorNone) {
        if (setsLastError)
            SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return XMLNode();
    }
    XMLNode root = doc.getChildNode(rootName);
    if (root.isEmpty() && setsLastError)
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
    return root;
}

// Reads a rule document: every `childName` element under its root, in
// document order, read by `read` and handed to `add`. 0, or -1 with last
// error 22 or 23; a null text is 0 and changes nothing.
template <class Read, class Add>
int ReadRuleList(const char* xml, const char* rootName, const char* childName, Read read, Add add)
{
    if (!xml)
        return 0;
    XMLNode root = OpenRuleDocument(xml, rootName);
    if (root.isEmpty())
        return -1;
    for (int i = 0, n = root.nChildNode(childName); i < n; ++i)
        add(read(root.getChildNode(childName, i)));
    return 0;
}
