/*
 * Keeps a compiled POSIX regular expression beside its text and flags. changed() discards the
 * compiled form and builds it again, while matches() and execute() only use what is there and
 * report no match when the pattern is empty or didn't compile.
 */
#include <telengine/Regexp.h>

#include <regex.h>

namespace TelEngine {

Regexp::Regexp(const char* value, bool extended, bool insensitive)
    : String(value), m_extended(extended), m_insensitive(insensitive)
{
    compile();
}

Regexp::Regexp(const Regexp& value) : String(value), m_extended(value.m_extended), m_insensitive(value.m_insensitive)
{
    // Each object compiles its own regex_t; a shared one would be freed twice.
    compile();
}

Regexp::~Regexp()
{
    cleanup();
}

Regexp& Regexp::operator=(const char* value)
{
    String::operator=(value);
    return *this;
}

Regexp& Regexp::operator=(const Regexp& value)
{
    if (this != &value) {
        // The flags come before the text, so that a compile set off by the assignment through
        // changed() already uses them.
        m_extended = value.m_extended;
        m_insensitive = value.m_insensitive;
        String::operator=(value);
    }
    return *this;
}

void Regexp::setFlags(bool extended, bool insensitive)
{
    m_extended = extended;
    m_insensitive = insensitive;
    changed();
}

void Regexp::changed()
{
    cleanup();
    compile();
}

void Regexp::cleanup() const
{
    if (m_regex) {
        regex_t* r = static_cast<regex_t*>(m_regex);
        regfree(r);
        delete r;
        m_regex = nullptr;
    }
    // Gives the next pattern a fresh try after a failed one.
    m_failed = false;
}

bool Regexp::compile() const
{
    if (m_regex)
        return true;
    if (m_failed || null())
        return false;
    regex_t* r = new regex_t;
    int flags = (m_extended ? REG_EXTENDED : 0) | (m_insensitive ? REG_ICASE : 0);
    if (regcomp(r, c_str(), flags)) {
        delete r;
        // Remembered so that a pattern known to be bad isn't compiled again. After a failed
        // regcomp() there is nothing to regfree().
        m_failed = true;
        return false;
    }
    m_regex = r;
    return true;
}

bool Regexp::matches(const char* value) const
{
    if (!value || !m_regex)
        return false;
    return !regexec(static_cast<regex_t*>(m_regex), value, 0, nullptr, 0);
}

// Entry 0 is the whole match and the others are the groups, ten entries at most. The result is one
// more than the last entry that matched: extended "(a)|(b)" on "b" with count 3 gives offsets 0,
// -1, 0 and returns 3, while on "a" it returns 2. Without a match the arrays stay untouched.
int Regexp::execute(const char* value, int* offsets, int* lengths, int count) const
{
    if (!value || !m_regex || count <= 0)
        return 0;
    regmatch_t m[10];
    if (count > 10)
        count = 10;
    if (regexec(static_cast<regex_t*>(m_regex), value, (size_t)count, m, 0))
        return 0;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        offsets[i] = (int)m[i].rm_so;
        lengths[i] = m[i].rm_so < 0 ? -1 : (int)(m[i].rm_eo - m[i].rm_so);
        if (m[i].rm_so >= 0)
            n = i + 1;
    }
    return n;
}

} // namespace TelEngine
