// Small XML DOM used for every document of the plug-in: argument and event
// texts, update documents and the settings file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct XmlNodeData;

// Parse result codes.
enum XmlResult {
    eXMLErrorNone = 0,
    eXMLErrorMissingEndTag = 1,   // the text ended inside open elements
    eXMLErrorEmpty = 2,           // nothing but white space
    eXMLErrorUnmatchedEndTag = 3, // an end tag that closes no open element
    eXMLErrorMalformedTag = 4,    // a tag, comment or declaration that does not end well
    eXMLErrorMalformedAttribute = 5,
    eXMLErrorUnknownEntity = 6,
    eXMLErrorTextOutsideRoot = 7,
    eXMLErrorFileNotFound = 8,
};

// Results of writeToFile.
enum XmlFileResult {
    eXMLFileOk = 0,
    eXMLFileNotOpened = 16,
    eXMLFileNotWritten = 17
};

// A handle on one node of a shared tree. Copies share the tree; it is released
// with its last handle. A lookup that finds nothing yields an empty node, and
// every lookup on an empty node yields an empty node again.
class XMLNode {
public:
    XMLNode() = default;

    // Parses UTF-8 text (a leading byte-order mark is skipped). See the .cpp for
    // the shape of the result; on a code other than 0 and 1 the node is empty.
    static XMLNode parseString(const char* text, int* result = nullptr);
    static XMLNode parseFile(const char* path, int* result = nullptr);

    // A top node "xml" marked as a declaration, with version "1.0" and, when
    // asked, encoding "utf-8".
    static XMLNode createDeclaration(bool withEncoding = true);
    static XMLNode createElement(const char* name);

    bool isEmpty() const { return node_ == nullptr; }
    bool isDeclaration() const;
    const char* getName() const; // null for an empty or unnamed node

    // Child elements; names compare without regard to ASCII case.
    int nChildNode() const;
    int nChildNode(const char* name) const;
    XMLNode getChildNode(int position) const;
    XMLNode getChildNode(const char* name, int n = 0) const;
    XMLNode getChildNodeWithAttribute(const char* name, const char* attributeName, const char* attributeValue) const;

    const char* getText() const; // first text, or null
    int nAttribute() const;
    const char* getAttributeName(int i) const;
    const char* getAttributeValue(int i) const;
    const char* getAttribute(const char* name) const; // null when missing

    // Building. Each returns the new child (or nothing) and does nothing on an
    // empty node.
    XMLNode addChild(const char* name);
    void setText(const char* text); // an element holds at most one text
    void addAttribute(const char* name, const char* value);

    // One string, no line breaks: a declaration as <?xml ...?> with no closing
    // tag followed by its children; the five markup characters escaped.
    std::string createXMLString() const;

    // Byte-order mark, a declaration line unless this node is one, the text.
    int writeToFile(const char* path) const;

    // The text with "&", "<", ">", the double quote and "'" as entities.
    static std::string escape(const std::string& text);

private:
    XMLNode(std::shared_ptr<XmlNodeData> tree, XmlNodeData* node) : tree_(std::move(tree)), node_(node) {}
    XMLNode wrap(XmlNodeData* node) const { return node ? XMLNode(tree_, node) : XMLNode(); }

    std::shared_ptr<XmlNodeData> tree_;
    XmlNodeData* node_ = nullptr;
};

// Appends the element <name>value</name>, the value in decimal.
void AddNumber(XMLNode& parent, const char* name, int32_t value);
