/*
 * Reads XML text into a tree of nodes, lets callers search and change that tree through handles,
 * and writes it back as text. Parsing is one pass of a cursor over the text, with a stack of open
 * nodes deciding where each new child belongs; a syntax error drops the whole tree and leaves just
 * a result code, while elements left open at the end of the text are kept. A handle combines
 * shared ownership of the entire tree with a plain pointer to one node, so it keeps that node's
 * ancestors alive too. Element names match without regard to ASCII case, attribute names exactly.
 */
#include "XmlNode.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// Children are separate heap objects owned by their parent, so a plain pointer to a node stays
// valid while the vector that holds it grows. hasText tells an empty text from no text: a
// childless node with the first is written as a start and an end tag, with the second as one
// self-closed tag.
struct XmlNodeData {
    std::string name;
    bool declaration = false;
    bool hasText = false;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<XmlNodeData>> children;

    XmlNodeData() = default;
    XmlNodeData(const XmlNodeData&) = delete;
    XmlNodeData& operator=(const XmlNodeData&) = delete;
    ~XmlNodeData();
};

// The descendants are freed from a list of their own, each after its children
// were taken from it, so a deep tree cannot exhaust the stack.
XmlNodeData::~XmlNodeData()
{
    std::vector<std::unique_ptr<XmlNodeData>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<XmlNodeData> node = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<XmlNodeData>& child : node->children)
            pending.push_back(std::move(child));
        // The moved-out slots still hold null pointers. They must go before node is destroyed at
        // the end of this pass, because its own destructor would otherwise take them over and
        // dereference them.
        node->children.clear();
    }
}

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Both strings must end together, so a mere prefix does not match, and a null b matches nothing.
// Bytes outside A to Z compare as they are, UTF-8 sequences included.
bool sameName(const std::string& a, const char* b)
{
    if (!b)
        return false;
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The terminating zero counts as an end, which keeps readName inside the text.
bool isNameEnd(char c)
{
    return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '?' || c == '\0';
}

// Spreads the code point over one to four bytes, six bits in each byte after the first: 0x20AC
// gives E2 82 AC. The range is not checked here; decodeEntity has already refused surrogates and
// values above 0x10FFFF.
void appendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Recursive-free parser: elements are kept on an explicit stack, so deep
// nesting cannot exhaust the call stack.
class Parser {
public:
    explicit Parser(const char* text) : p_(text) {}

    // Each pass of the loop consumes one item at the cursor: a text run, a tag, a comment or
    // another markup block. The order of the prefix tests matters, as the general forms, such as
    // any "<!" or "<?", would also take the special ones tested before them.
    std::unique_ptr<XmlNodeData> run(int& result)
    {
        auto top = std::make_unique<XmlNodeData>();
        // Plain pointers into the tree owned by top; the last one is the parent of whatever is
        // read next. The unnamed top stays at the bottom and is never popped.
        std::vector<XmlNodeData*> open{top.get()};
        size_t elementDepth = 0; // open elements, the declaration not counted
        result = eXMLErrorNone;
        while (*p_) {
            if (*p_ != '<') {
                std::string text;
                if (!readText(text, result))
                    return nullptr;
                // White space between tags trims down to nothing and is dropped here, so it
                // neither counts as text outside the root nor takes the place of an element's
                // first text.
                if (text.empty())
                    continue;
                if (elementDepth == 0)
                    return fail(result, eXMLErrorTextOutsideRoot);
                addText(*open.back(), std::move(text));
                continue;
            }
            // The character after the five matched ones must end the name; a processing
            // instruction whose name merely begins with "xml", such as xml-stylesheet, is skipped
            // by the next branch instead.
            if (startsWith("<?xml") && isNameEnd(p_[5])) {
                // More than one open node means a declaration or an element is already open, so a
                // second declaration or a nested one is refused.
                if (open.size() != 1)
                    return fail(result, eXMLErrorMalformedTag);
                auto decl = std::make_unique<XmlNodeData>();
                decl->name = "xml";
                decl->declaration = true;
                p_ += 5;
                if (!readAttributes(*decl, result))
                    return nullptr;
                if (!startsWith("?>"))
                    return fail(result, eXMLErrorMalformedTag);
                p_ += 2;
                // The declaration stays open until the text ends, which makes the root elements
                // after it its children. It is not added to elementDepth, so no end tag can close
                // it and text directly below it is still refused.
                open.push_back(decl.get());
                top->children.push_back(std::move(decl));
            } else if (startsWith("<?")) {
                if (!skipPast("?>"))
                    return fail(result, eXMLErrorMalformedTag);
            } else if (startsWith("<!--")) {
                if (!skipPast("-->"))
                    return fail(result, eXMLErrorMalformedTag);
            } else if (startsWith("<![CDATA[")) {
                // The content is taken as it stands, with no entity decoding and no trimming. Like
                // other text it is kept only if the element has none yet.
                const char* start = p_ + 9;
                const char* end = std::strstr(start, "]]>");
                if (!end)
                    return fail(result, eXMLErrorMalformedTag);
                if (elementDepth == 0)
                    return fail(result, eXMLErrorTextOutsideRoot);
                addText(*open.back(), std::string(start, end));
                p_ = end + 3;
            } else if (startsWith("<!")) {
                if (!skipDoctype())
                    return fail(result, eXMLErrorMalformedTag);
            } else if (startsWith("</")) {
                p_ += 2;
                std::string name = readName();
                while (isSpace(*p_))
                    ++p_;
                if (name.empty() || *p_ != '>')
                    return fail(result, eXMLErrorMalformedTag);
                ++p_;
                // The depth is tested rather than the stack size, since top and a declaration also
                // lie on the stack. The name comparison ignores ASCII case, so an end tag B closes
                // an element b.
                if (elementDepth == 0 || !sameName(open.back()->name, name.c_str()))
                    return fail(result, eXMLErrorUnmatchedEndTag);
                open.pop_back();
                --elementDepth;
            } else {
                ++p_;
                auto element = std::make_unique<XmlNodeData>();
                element->name = readName();
                if (element->name.empty())
                    return fail(result, eXMLErrorMalformedTag);
                if (!readAttributes(*element, result))
                    return nullptr;
                bool selfClosed = false;
                if (startsWith("/>")) {
                    selfClosed = true;
                    p_ += 2;
                } else if (*p_ == '>') {
                    ++p_;
                } else {
                    return fail(result, eXMLErrorMalformedTag);
                }
                // Taken before the move below empties element; the parent owns the node from then
                // on.
                XmlNodeData* raw = element.get();
                open.back()->children.push_back(std::move(element));
                if (!selfClosed) {
                    open.push_back(raw);
                    ++elementDepth;
                }
            }
        }
        // Reached with no children when the text held nothing but white space, comments,
        // instructions or a document type.
        if (top->children.empty())
            return fail(result, eXMLErrorEmpty);
        // Unlike the other errors this one still returns the tree: a start tag a followed by a
        // start tag b and the end of the text gives a with its child b, and code 1.
        if (elementDepth > 0)
            result = eXMLErrorMissingEndTag;
        return top;
    }

private:
    std::unique_ptr<XmlNodeData> fail(int& result, int code)
    {
        result = code;
        return nullptr;
    }

    // The comparison stops at the terminating zero, so it is valid even when fewer characters
    // remain than s has.
    bool startsWith(const char* s) const { return std::strncmp(p_, s, std::strlen(s)) == 0; }

    bool skipPast(const char* end)
    {
        const char* found = std::strstr(p_, end);
        if (!found)
            return false;
        p_ = found + std::strlen(end);
        return true;
    }

    // Skips to the ">" that lies outside square brackets, as the declarations of an internal
    // subset contain ">" of their own. Nothing in the block is stored, so entities declared there
    // remain unknown to decodeEntity.
    bool skipDoctype()
    {
        int brackets = 0;
        for (p_ += 2; *p_; ++p_) {
            if (*p_ == '[')
                ++brackets;
            else if (*p_ == ']')
                --brackets;
            else if (*p_ == '>' && brackets <= 0) {
                ++p_;
                return true;
            }
        }
        return false;
    }

    // May return an empty name when the cursor already stands on an ending character; the callers
    // turn that into a malformed tag or attribute. The "<" is tested apart because isNameEnd does
    // not include it.
    std::string readName()
    {
        const char* start = p_;
        while (!isNameEnd(*p_) && *p_ != '<')
            ++p_;
        return std::string(start, p_);
    }

    static void addText(XmlNodeData& node, std::string text)
    {
        if (node.hasText)
            return; // an element keeps its first text
        node.hasText = true;
        node.text = std::move(text);
    }

    // Expects the cursor on "&". On success it appends the character and moves past the ";"; on
    // failure the cursor stays and the result code is set.
    bool decodeEntity(std::string& out, int& result)
    {
        const char* semi = std::strchr(p_, ';');
        // At most eleven characters may stand between "&" and ";". The limit keeps a lone "&" from
        // being paired with a semicolon much further on.
        if (!semi || semi - p_ > 12) {
            result = eXMLErrorUnknownEntity;
            return false;
        }
        std::string name(p_ + 1, semi);
        static const struct {
            const char* name;
            char value;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& e : named) {
            if (name == e.name) {
                out += e.value;
                p_ = semi + 1;
                return true;
            }
        }
        // Numeric references: for #x41 the digits are "41", read in base 16 as 65, which appends
        // "A"; #65 gives the same in base 10.
        if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            const char* digits = name.c_str() + (hex ? 2 : 1);
            char* end = nullptr;
            unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
            // Refuses a reference without digits or with trailing characters, surrogates and
            // values beyond Unicode. Zero is refused as well, since it would end the text early
            // for every reader of the C string.
            if (*digits && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                appendUtf8(out, cp);
                p_ = semi + 1;
                return true;
            }
        }
        result = eXMLErrorUnknownEntity;
        return false;
    }

    // Text up to the next '<', entities decoded, white space trimmed at both ends.
    bool readText(std::string& out, int& result)
    {
        while (*p_ && *p_ != '<') {
            if (*p_ == '&') {
                if (!decodeEntity(out, result))
                    return false;
            } else {
                out += *p_++;
            }
        }
        // Trimming comes after decoding, so a space written as a numeric reference is also removed
        // at either end.
        size_t first = 0, last = out.size();
        while (first < last && isSpace(out[first]))
            ++first;
        while (last > first && isSpace(out[last - 1]))
            --last;
        out = out.substr(first, last - first);
        return true;
    }

    // Stops in front of ">", "/", "?" or the end of the text without consuming it; run then checks
    // that the ending fits the kind of tag. Each attribute needs a name, "=" and a value in single
    // or double quotes, with white space allowed around the "=".
    bool readAttributes(XmlNodeData& node, int& result)
    {
        for (;;) {
            while (isSpace(*p_))
                ++p_;
            if (*p_ == '>' || *p_ == '/' || *p_ == '?' || *p_ == '\0')
                return true;
            std::string name = readName();
            while (isSpace(*p_))
                ++p_;
            if (name.empty() || *p_ != '=') {
                result = eXMLErrorMalformedAttribute;
                return false;
            }
            ++p_;
            while (isSpace(*p_))
                ++p_;
            char quote = *p_;
            if (quote != '"' && quote != '\'') {
                result = eXMLErrorMalformedAttribute;
                return false;
            }
            ++p_;
            std::string value;
            while (*p_ && *p_ != quote) {
                if (*p_ == '<') {
                    result = eXMLErrorMalformedAttribute;
                    return false;
                }
                if (*p_ == '&') {
                    if (!decodeEntity(value, result))
                        return false;
                } else {
                    value += *p_++;
                }
            }
            // The loop also ends at the terminating zero, so a value whose closing quote never
            // comes is caught here.
            if (*p_ != quote) {
                result = eXMLErrorMalformedAttribute;
                return false;
            }
            ++p_;
            // Repeated names are all kept in the order of the text; getAttribute returns the
            // first.
            node.attributes.emplace_back(std::move(name), std::move(value));
        }
    }

    const char* p_;
};

void writeAttributes(const XmlNodeData& node, std::string& out)
{
    for (const auto& a : node.attributes)
        out += " " + a.first + "=\"" + XMLNode::escape(a.second) + "\"";
}

// Writes what comes before a node's children; false when it has neither
// children nor text and is written whole.
bool writeStart(const XmlNodeData& node, std::string& out)
{
    // Returns true even without children, so that writeNode goes on to them; writeEnd then adds no
    // closing tag.
    if (node.declaration) {
        out += "<?xml";
        writeAttributes(node, out);
        out += "?>";
        return true;
    }
    if (node.name.empty()) // the unnamed top of a text with several roots
        return true;
    out += "<" + node.name;
    writeAttributes(node, out);
    if (!node.hasText && node.children.empty()) {
        out += "/>";
        return false;
    }
    out += ">";
    // The text goes before all children, wherever it stood in the source: an element that held a
    // child b and then the text t is written with t first.
    if (node.hasText)
        out += XMLNode::escape(node.text);
    return true;
}

// Writes what comes after a node's children.
void writeEnd(const XmlNodeData& node, std::string& out)
{
    if (!node.declaration && !node.name.empty())
        out += "</" + node.name + ">";
}

// Depth first with an explicit stack of open nodes and the next child of each,
// so a deep tree cannot exhaust the call stack.
void writeNode(const XmlNodeData& top, std::string& out)
{
    // next is the index of the child to write when control returns to this node.
    struct Open {
        const XmlNodeData* node;
        size_t next;
    };
    std::vector<Open> open;
    if (writeStart(top, out))
        open.push_back({&top, 0});
    while (!open.empty()) {
        Open& current = open.back();
        if (current.next == current.node->children.size()) {
            writeEnd(*current.node, out);
            open.pop_back();
            continue;
        }
        // The index is advanced before the push below, which may move the vector's storage and
        // leave current dangling. child refers to the tree, not to the vector, and stays valid.
        const XmlNodeData& child = *current.node->children[current.next++];
        if (writeStart(child, out))
            open.push_back({&child, 0});
    }
}

} // namespace

// With a declaration in front, the result is the declaration node and the roots are its children;
// with one root alone it is that root; with several roots and no declaration it is an unnamed node
// above them. Callers that look for the root must allow for the first two shapes.
XMLNode XMLNode::parseString(const char* text, int* result)
{
    // Stays in place for a null text, which is reported like an empty one.
    int code = eXMLErrorEmpty;
    XMLNode doc;
    if (text) {
        if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
            text += 3;
        std::unique_ptr<XmlNodeData> top = Parser(text).run(code);
        if (top) {
            // The shared pointer holds the top even when the handle returned points to its child,
            // as freeing the top frees everything below it.
            std::shared_ptr<XmlNodeData> tree(std::move(top));
            XmlNodeData* node = tree.get();
            // A lone child is the document node: the declaration, or the root.
            if (node->children.size() == 1 && !node->hasText)
                node = node->children[0].get();
            doc = XMLNode(tree, node);
        }
    }
    if (result)
        *result = code;
    return doc;
}

// Loads the whole file in binary mode and hands it on as a C string, so parsing ends at the first
// zero byte. A null path is reported like a file that cannot be opened.
XMLNode XMLNode::parseFile(const char* path, int* result)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        if (result)
            *result = eXMLErrorFileNotFound;
        return XMLNode();
    }
    std::string content;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    std::fclose(f);
    return parseString(content.c_str(), result);
}

XMLNode XMLNode::createDeclaration(bool withEncoding)
{
    auto tree = std::make_shared<XmlNodeData>();
    tree->name = "xml";
    tree->declaration = true;
    tree->attributes.emplace_back("version", "1.0");
    if (withEncoding)
        tree->attributes.emplace_back("encoding", "utf-8");
    // Read before the call because tree is moved in the same argument list, where the order of
    // evaluation is not fixed.
    XmlNodeData* node = tree.get();
    return XMLNode(std::move(tree), node);
}

XMLNode XMLNode::createElement(const char* name)
{
    auto tree = std::make_shared<XmlNodeData>();
    tree->name = name ? name : "";
    XmlNodeData* node = tree.get();
    return XMLNode(std::move(tree), node);
}

bool XMLNode::isDeclaration() const
{
    return node_ && node_->declaration;
}

const char* XMLNode::getName() const
{
    return (node_ && !node_->name.empty()) ? node_->name.c_str() : nullptr;
}

int XMLNode::nChildNode() const
{
    return node_ ? int(node_->children.size()) : 0;
}

int XMLNode::nChildNode(const char* name) const
{
    int count = 0;
    if (node_)
        for (const auto& c : node_->children)
            count += sameName(c->name, name);
    return count;
}

XMLNode XMLNode::getChildNode(int position) const
{
    if (!node_ || position < 0 || size_t(position) >= node_->children.size())
        return XMLNode();
    return wrap(node_->children[size_t(position)].get());
}

// n counts matching children only, as the decrement runs just after a name match: among a, b, a
// the name "a" with n = 1 finds the third child.
XMLNode XMLNode::getChildNode(const char* name, int n) const
{
    if (!node_ || n < 0)
        return XMLNode();
    for (const auto& c : node_->children)
        if (sameName(c->name, name) && n-- == 0)
            return wrap(c.get());
    return XMLNode();
}

// Returns the first child that fits. The attribute's name must match exactly, its value without
// regard to ASCII case; a null value finds nothing.
XMLNode XMLNode::getChildNodeWithAttribute(const char* name, const char* attributeName,
                                           const char* attributeValue) const
{
    if (!node_ || !attributeValue)
        return XMLNode();
    for (const auto& c : node_->children) {
        if (!sameName(c->name, name))
            continue;
        for (const auto& a : c->attributes)
            if (a.first == (attributeName ? attributeName : "") && sameName(a.second, attributeValue))
                return wrap(c.get());
    }
    return XMLNode();
}

// The pointer belongs to the node: it lasts until the text is set again or the tree is released.
const char* XMLNode::getText() const
{
    return (node_ && node_->hasText) ? node_->text.c_str() : nullptr;
}

int XMLNode::nAttribute() const
{
    return node_ ? int(node_->attributes.size()) : 0;
}

const char* XMLNode::getAttributeName(int i) const
{
    // nAttribute is 0 for an empty handle, so this test also protects the access to node_ below.
    if (i < 0 || i >= nAttribute())
        return nullptr;
    return node_->attributes[size_t(i)].first.c_str();
}

const char* XMLNode::getAttributeValue(int i) const
{
    if (i < 0 || i >= nAttribute())
        return nullptr;
    return node_->attributes[size_t(i)].second.c_str();
}

const char* XMLNode::getAttribute(const char* name) const
{
    if (!node_ || !name)
        return nullptr;
    for (const auto& a : node_->attributes)
        if (a.first == name)
            return a.second.c_str();
    return nullptr;
}

// Existing handles to other nodes stay valid when the children vector grows. The new handle shares
// the tree, so what is set through it appears in the parent's document.
XMLNode XMLNode::addChild(const char* name)
{
    if (!node_)
        return XMLNode();
    auto child = std::make_unique<XmlNodeData>();
    child->name = name ? name : "";
    XmlNodeData* raw = child.get();
    node_->children.push_back(std::move(child));
    return wrap(raw);
}

// Null removes the text, whereas "" leaves an empty one that still counts as text.
void XMLNode::setText(const char* text)
{
    if (!node_)
        return;
    node_->hasText = text != nullptr;
    node_->text = text ? text : "";
}

// Appends without looking for the name, so adding a name twice writes it twice and getAttribute
// keeps returning the first value.
void XMLNode::addAttribute(const char* name, const char* value)
{
    if (node_ && name)
        node_->attributes.emplace_back(name, value ? value : "");
}

// Reads the input once and writes to a separate string, so the "&" of an inserted entity is not
// escaped again.
std::string XMLNode::escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string XMLNode::createXMLString() const
{
    std::string out;
    if (node_)
        writeNode(*node_, out);
    return out;
}

int XMLNode::writeToFile(const char* path) const
{
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return eXMLFileNotOpened;
    std::string out = "\xEF\xBB\xBF";
    if (!isDeclaration())
        out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += createXMLString();
    bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
    // write.
    if (std::fclose(f) != 0)
        written = false;
    return written ? eXMLFileOk : eXMLFileNotWritten;
}

void AddNumber(XMLNode& parent, const char* name, int32_t value)
{
    // Room for the longest value, -2147483648, with its 11 characters and the terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(value));
    parent.addChild(name).setText(text);
}
