/*
 * Searches the name for path characters; even "a..b" is refused.
 */
#include "FileNames.h"

bool IsPlainFileName(const std::string& name)
{
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}
