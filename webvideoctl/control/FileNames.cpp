#include "FileNames.h"

bool IsPlainFileName(const std::string& name)
{
    return name.find_first_of("\\/:") == std::string::npos &&
           (name.empty() || name.find_first_not_of('.') != std::string::npos);
}
