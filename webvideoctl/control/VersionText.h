// Version texts: the "FileVersion" strings of version resources, compared
// number by number.
#pragma once

#include <string>
#include <vector>

// Blanks removed and every "," made a "." ("2, 1, 5, 17" gives "2.1.5.17");
// a null text gives an empty one.
std::string DotVersionText(const char* text);
// The pieces between the delimiters; empty pieces between two delimiters stay,
// an empty last piece does not.
std::vector<std::string> SplitString(const std::string& text, const char* delimiters);
// -1 when the installed version is older, 1 when newer, 0 when equal or when
// one list runs out first. Pieces are split at "," and read with atoi.
int CompareVersion(const char* installed, const char* listed);
