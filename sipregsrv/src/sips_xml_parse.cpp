#include "sipregsrv/sips_xml_parse.h"

#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

bool starts(const char* p, const char* prefix)
{
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

bool starts_nocase(const char* p, const char* prefix)
{
    return strncasecmp(p, prefix, std::strlen(prefix)) == 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// IXML's name characters in ASCII. Every other byte counts as one: where IXML
// does not take such a byte it refuses the text, so what follows never matters.
bool name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool name_char(char c)
{
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A character a CDATA section may hold, tested on one `char` as IXML does.
bool cdata_char(char c)
{
    const int v = c;
    return v == 0x9 || v == 0xA || v == 0xD || v >= 0x20;
}

// Walks text the way IXML's parser moves through it, keeping only the depth of
// open elements. It follows IXML exactly on the way IXML accepts; where IXML
// refuses the text it may go on or stop, as the text is refused either way.
class ixml_walk {
public:
    explicit ixml_walk(const char* text) : p_(text) {}

    sips_xml_risk risk()
    {
        if (!skip_prolog())
            return sips_xml_risk::none;
        while (*p_) {
            const step s = state_ == content ? content_step() : markup_step();
            if (s == step::after_root)
                return sips_xml_risk::leak;
            if (s == step::past_end)
                return sips_xml_risk::overrun;
            if (s == step::stop)
                return sips_xml_risk::none;
        }
        return sips_xml_risk::none;
    }

private:
    enum state_t {
        element,
        attribute,
        content
    };
    // Where a step leaves the walk: going on, or ended where IXML refuses the
    // text (or might) without harm, or where it would do harm.
    enum class step {
        go_on,
        stop,
        after_root,
        past_end
    };

    void skip_spaces()
    {
        while (is_space(*p_))
            ++p_;
    }

    bool skip_past(const char* end)
    {
        const char* found = std::strstr(p_, end);
        if (!found)
            return false;
        p_ = found + std::strlen(end);
        return true;
    }

    bool skip_comment()
    {
        const char* found = std::strstr(p_, "-->");
        if (!found || found == p_ || found[-1] == '-')
            return false;
        p_ = found + 3;
        return true;
    }

    bool skip_pi()
    {
        if (starts_nocase(p_, "<?xml ") || starts_nocase(p_, "<?xml?"))
            return false;
        const char* found = std::strstr(p_, "?>");
        if (!found || found == p_)
            return false;
        p_ = found + 2;
        return true;
    }

    // Comments, processing instructions and white space before a token.
    bool skip_misc()
    {
        for (;;) {
            if (starts(p_, "<!--")) {
                if (!skip_comment())
                    return false;
            } else if (starts_nocase(p_, "<?xml ") || starts_nocase(p_, "<?xml?")) {
                return false;
            } else if (starts(p_, "<?")) {
                if (!skip_past("?>"))
                    return false;
            } else {
                skip_spaces();
                return true;
            }
            skip_spaces();
        }
    }

    bool skip_doctype()
    {
        ++p_;
        for (int open = 1; open != 0; ++p_) {
            if (!*p_)
                return false;
            if (*p_ == '<') {
                ++open;
            } else if (*p_ == '>') {
                --open;
            } else if (*p_ == '"') {
                p_ = std::strchr(p_ + 1, '"');
                if (!p_)
                    return false;
            }
        }
        return true;
    }

    bool skip_prolog()
    {
        skip_spaces();
        if (starts(p_, "<?xml ")) {
            if (!skip_past("?>"))
                return false;
            skip_spaces();
        }
        if (!skip_misc())
            return false;
        if (starts(p_, "<!DOCTYPE") && !skip_doctype())
            return false;
        return skip_misc();
    }

    // The next token; empty at the end of the text and where IXML finds none.
    std::string_view next_token()
    {
        if (!*p_ || !skip_misc())
            return {};
        const char* start = p_;
        size_t len = 0;
        switch (*p_) {
        case '"':
        case '\'':
        case '=':
        case '>': len = 1; break;
        case '<': len = p_[1] == '/' ? 2 : name_start(p_[1]) ? 1 : 0; break;
        case '/': len = p_[1] == '>' ? 2 : 0; break;
        default:
            if (name_start(*p_)) {
                while (name_char(p_[++len])) {
                }
            }
        }
        p_ += len;
        return {start, len};
    }

    step close_element()
    {
        if (depth_ == 0)
            return step::stop;
        --depth_;
        state_ = content;
        return step::go_on;
    }

    step start_tag()
    {
        if (next_token().empty())
            return step::stop;
        has_last_start_ = true;
        const char* before = p_;
        const std::string_view next = next_token();
        if (next.empty())
            return step::stop;
        if (next == "/>") {
            state_ = element;
            p_ = before;
        } else if (next == ">") {
            state_ = content;
        } else {
            state_ = attribute;
            p_ = before;
        }
        if (has_root_ && depth_ == 0)
            return step::stop;
        has_root_ = true;
        ++depth_;
        return step::go_on;
    }

    step end_tag()
    {
        if (next_token().empty())
            return step::stop;
        skip_spaces();
        return next_token() == ">" ? close_element() : step::stop;
    }

    // One attribute, its name already read.
    step attribute_value()
    {
        const std::string_view equals = next_token();
        if (equals.empty() || equals[0] != '=')
            return step::stop;
        const std::string_view quote = next_token();
        if (quote.empty() || (quote[0] != '"' && quote[0] != '\''))
            return step::stop;
        const char* end = std::strchr(p_, quote[0]);
        if (!end)
            return step::stop;
        p_ = end + 1;
        const char* before = p_;
        const std::string_view next = next_token();
        if (next.empty() || next == "<")
            return step::stop;
        if (next == ">")
            state_ = content;
        else
            p_ = before;
        return step::go_on;
    }

    // Outside content: tags and attributes.
    step markup_step()
    {
        skip_spaces();
        const std::string_view token = next_token();
        if (token.empty())
            return depth_ == 0 && !*p_ ? step::go_on : step::stop;
        if (token[0] == '>')
            return step::go_on;
        if (token == "</")
            return end_tag();
        if (token[0] == '<')
            return start_tag();
        if (token == "/>")
            return has_last_start_ ? close_element() : step::stop;
        if (depth_ > 0 && state_ == attribute)
            return attribute_value();
        return step::stop;
    }

    // IXML also ends a section at the first character it does not take, and
    // steps over that one as if it were "]]>".
    step skip_cdata()
    {
        const char* start = p_ + std::strlen("<![CDATA[");
        const char* end = start;
        while (*end && cdata_char(*end) && !starts(end, "]]>"))
            ++end;
        if (end == start || !*end)
            return step::stop;
        if (!end[1] || !end[2])
            return step::past_end;
        p_ = end + 3;
        return step::go_on;
    }

    // Inside an element, or after the root: text, CDATA, comments, PIs.
    step content_step()
    {
        const char* before = p_;
        skip_spaces();
        if (!*p_)
            return step::go_on;
        if (*p_ != '<' || starts(p_, "<![CDATA[")) {
            if (depth_ == 0)
                return step::after_root;
            if (*p_ == '<')
                return skip_cdata();
            p_ = before;
            while (*p_ && *p_ != '<' && !starts(p_, "]]>"))
                ++p_;
            // Text up to the end leaves an element open; IXML reads a
            // character reference there past the end.
            return *p_ == ']' ? step::stop : *p_ ? step::go_on : step::past_end;
        }
        if (starts(p_, "<!--"))
            return skip_comment() ? step::go_on : step::stop;
        if (starts(p_, "<?"))
            return skip_pi() ? step::go_on : step::stop;
        state_ = element;
        return step::go_on;
    }

    const char* p_;
    state_t state_ = element;
    int depth_ = 0;
    bool has_root_ = false;
    bool has_last_start_ = false;
};

} // namespace

sips_xml_risk sips_xml_risk_of(const char* text)
{
    return ixml_walk(text).risk();
}

sips_xml_document sips_xml_parse(const char* text)
{
    IXML_Document* doc = nullptr;
    if (sips_xml_risk_of(text) != sips_xml_risk::none || ixmlParseBufferEx(text, &doc) != IXML_SUCCESS)
        doc = nullptr;
    return sips_xml_document(doc, &ixmlDocument_free);
}
