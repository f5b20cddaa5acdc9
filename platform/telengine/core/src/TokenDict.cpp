/*
 * Maps names to numbers and back through tables that end at an entry with a null token, where the
 * first match wins.
 */
#include <telengine/TokenDict.h>
#include <telengine/String.h>

#include <cstring>

namespace TelEngine {

int lookup(const char* name, const TokenDict* tokens, int defvalue, int base)
{
    if (!name)
        return defvalue;
    if (tokens) {
        for (; tokens->token; ++tokens)
            if (!strcmp(name, tokens->token))
                return tokens->value;
    }
    // A negative base turns off reading the name as a number.
    if (base < 0)
        return defvalue;
    return String(name).toInteger(defvalue, base);
}

const char* lookup(int value, const TokenDict* tokens, const char* defvalue)
{
    if (tokens) {
        for (; tokens->token; ++tokens)
            if (tokens->value == value)
                return tokens->token;
    }
    return defvalue;
}

} // namespace TelEngine
