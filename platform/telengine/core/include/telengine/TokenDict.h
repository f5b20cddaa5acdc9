// Tables of names and their numbers.
#pragma once

namespace TelEngine {

class String;

// One entry of a name table; a table ends with an entry whose token is null.
struct TokenDict {
    const char* token;
    int value;
};

// Number of name in tokens (exact, case-sensitive), or defvalue.
int lookup(const char* name, const TokenDict* tokens, int defvalue = 0, int base = 0);
// Name of the first entry holding value, or defvalue.
const char* lookup(int value, const TokenDict* tokens, const char* defvalue = nullptr);

} // namespace TelEngine
