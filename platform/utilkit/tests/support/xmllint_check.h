// Test helper: whether xmllint takes a text as a well-formed XML document.
#ifndef UTILKIT_TESTS_XMLLINT_CHECK_H
#define UTILKIT_TESTS_XMLLINT_CHECK_H

#include <cstdio>
#include <string>
#include <sys/wait.h>

inline bool xmllintAccepts(const std::string& document)
{
    FILE* lint = popen("xmllint --noout -", "w");
    if (!lint)
        return false;
    std::fwrite(document.data(), 1, document.size(), lint);
    const int status = pclose(lint);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
