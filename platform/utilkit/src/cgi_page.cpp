/*
 * Builds an XML document piece by piece in a caller's buffer, with the state kept in the page
 * structure. Each call first assembles its whole tag in a string and then appends it in one go, so
 * the buffer never ends in half a tag. The names of open blocks form a stack that end calls must
 * match in reverse order. The first error sets a failed flag that makes later calls answer -1, so
 * a caller may check just the last result of a sequence.
 */
#include "utilkit/utilkit.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

bool usable(const CGIPage* page)
{
    return page && page->buf && !page->failed;
}

bool nameStartChar(unsigned char c)
{
    // Bytes from 0x80 up are the parts of multi-byte UTF-8 characters; they pass without a check
    // against XML's own list of name characters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool validName(const char* name)
{
    // The length must stay below CGI_PAGE_MAX_NAME because block names are copied with their
    // terminator into the fixed slots of page->open.
    if (!name || !nameStartChar(static_cast<unsigned char>(name[0])) || std::strlen(name) >= CGI_PAGE_MAX_NAME)
        return false;
    for (const char* p = name + 1; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!nameStartChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Escapes text for element content and attribute values; control characters
// that XML 1.0 cannot carry make the text unusable.
bool appendEscaped(std::string& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            out += static_cast<char>(c);
        }
    }
    return true;
}

// Appends a piece whole or not at all; a piece that does not fit fails the page.
int append(CGIPage* page, const std::string& piece)
{
    // The extra 1 keeps room for the terminator. The check comes before the copy, so the text
    // already written stays intact.
    if (page->len + piece.size() + 1 > page->size) {
        page->failed = 1;
        return -1;
    }
    std::memcpy(page->buf + page->len, piece.data(), piece.size());
    page->len += piece.size();
    page->buf[page->len] = '\0';
    return 0;
}

// Makes the error stick to the page; a null page has nowhere to record it and just gets -1.
int fail(CGIPage* page)
{
    if (page)
        page->failed = 1;
    return -1;
}

} // namespace

int initCGIPage(CGIPage* page, const char* version, const char* encoding, char* out, int outSize)
{
    if (!page || !version || !encoding || !out || outSize <= 0)
        return -1;
    std::memset(page, 0, sizeof(*page));
    out[0] = '\0';
    // Pages are XML 1.0 in UTF-8, which a document without a declaration is
    // by definition; leaving it out keeps small areas for the content.
    if (std::strcmp(version, "1.0") != 0 || strcasecmp(encoding, "UTF-8") != 0)
        return fail(page);
    // Set only once version and encoding are accepted. After a refusal the area stays null and the
    // failed flag is set, so usable() turns the page down.
    page->buf = out;
    page->size = static_cast<size_t>(outSize);
    return 0;
}

int cgiAddBlockStart(CGIPage* page, const char* name, const char* const* attrs)
{
    if (!usable(page) || !validName(name) || page->depth >= CGI_PAGE_MAX_DEPTH)
        return fail(page);
    std::string tag = "<";
    tag += name;
    // Steps over name and value pairs; a null name ends the list, while a null value after a name
    // fails the page.
    for (const char* const* a = attrs; a && a[0]; a += 2) {
        if (!validName(a[0]) || !a[1])
            return fail(page);
        tag += ' ';
        tag += a[0];
        tag += "=\"";
        if (!appendEscaped(tag, a[1]))
            return fail(page);
        tag += '"';
    }
    tag += '>';
    if (append(page, tag) != 0)
        return -1;
    // The name is pushed only after its tag is in the buffer. The depth check at the top keeps the
    // index within the 16 slots.
    std::strcpy(page->open[page->depth++], name);
    return 0;
}

int cgiAddBlockEnd(CGIPage* page, const char* name)
{
    if (!usable(page) || !name || page->depth == 0 || std::strcmp(page->open[page->depth - 1], name) != 0)
        return fail(page);
    if (append(page, std::string("</") + name + ">") != 0)
        return -1;
    --page->depth;
    return 0;
}

int cgiAddStrTag(CGIPage* page, const char* name, const char* text)
{
    if (!usable(page) || !validName(name) || !text)
        return fail(page);
    std::string tag = std::string("<") + name + ">";
    // Escaping works on the local string, so unusable text fails the page without leaving a start
    // tag in the buffer.
    if (!appendEscaped(tag, text))
        return fail(page);
    tag += std::string("</") + name + ">";
    return append(page, tag);
}

int cgiAddIntTag(CGIPage* page, const char* name, int value)
{
    // The longest value, -2147483648, takes 11 characters and the terminator.
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%d", value);
    return cgiAddStrTag(page, name, digits);
}
