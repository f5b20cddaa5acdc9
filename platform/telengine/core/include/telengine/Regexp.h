// POSIX regular expressions.
#pragma once

#include <telengine/String.h>

namespace TelEngine {

// A String holding a regular expression, compiled whenever it changes.
// Basic syntax (POSIX BRE) unless extended; matching is thread-safe.
class Regexp : public String {
public:
    Regexp() = default;
    explicit Regexp(const char* value, bool extended = false, bool insensitive = false);
    Regexp(const Regexp& value);
    ~Regexp() override;
    Regexp& operator=(const char* value);
    Regexp& operator=(const Regexp& value);

    // True when the expression compiled.
    bool compile() const;
    bool isExtended() const { return m_extended; }
    bool isCaseInsensitive() const { return m_insensitive; }
    void setFlags(bool extended, bool insensitive);
    // True when value matches anywhere (anchor the expression for a whole match).
    bool matches(const char* value) const;

    // Runs the expression; fills up to count (offset, length) pairs, -1 when unset.
    // Returns the number of sub-matches, the whole match included, or 0.
    int execute(const char* value, int* offsets, int* lengths, int count) const;

protected:
    void changed() override;

private:
    void cleanup() const;
    bool m_extended = false;
    bool m_insensitive = false;
    mutable void* m_regex = nullptr;
    mutable bool m_failed = false;
};

} // namespace TelEngine
