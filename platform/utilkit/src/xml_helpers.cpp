/*
 * Searches a parsed IXML tree for elements by local name, whatever their prefix. The node search
 * and the helper that walks the children call each other, which gives a depth-first walk in
 * document order. Results point into the tree, so they last only as long as the document.
 */
#include "utilkit/utilkit.h"

#include <cstring>

namespace {

bool hasLocalName(IXML_Node* node, const char* localName)
{
    if (ixmlNode_getNodeType(node) != eELEMENT_NODE)
        return false;
    // IXML may hold no local name for an element; the full node name is compared then.
    const char* name = ixmlNode_getLocalName(node);
    if (!name)
        name = ixmlNode_getNodeName(node);
    return name && std::strcmp(name, localName) == 0;
}

IXML_Node* findBelow(IXML_Node* node, const char* localName)
{
    for (IXML_Node* child = ixmlNode_getFirstChild(node); child; child = ixmlNode_getNextSibling(child)) {
        if (IXML_Node* found = xml_getfirstchildnode_bylocalname(child, localName))
            return found;
    }
    return nullptr;
}

} // namespace

IXML_Node* xml_getfirstchildnode_bylocalname(IXML_Node* node, const char* localName)
{
    if (!node || !localName)
        return nullptr;
    if (hasLocalName(node, localName))
        return node;
    return findBelow(node, localName);
}

const char* xml_getfirsttagval_bylocalname(IXML_Node* node, const char* localName)
{
    if (!node || !localName)
        return nullptr;
    // Starting with the children keeps the node itself from matching.
    IXML_Node* element = findBelow(node, localName);
    if (!element)
        return nullptr;
    for (IXML_Node* child = ixmlNode_getFirstChild(element); child; child = ixmlNode_getNextSibling(child)) {
        // The first text or CDATA child decides the answer; text inside nested elements is passed
        // over.
        if (ixmlNode_getNodeType(child) == eTEXT_NODE || ixmlNode_getNodeType(child) == eCDATA_SECTION_NODE) {
            const char* value = ixmlNode_getNodeValue(child);
            return value ? value : "";
        }
    }
    return "";
}
