/*
 * Reformats, splits and compares version texts. CompareVersion splits at commas, so it needs the
 * raw comma form: the dotted result of DotVersionText would be one piece, read as its first number
 * only.
 */
#include "VersionText.h"

#include <cstdlib>

std::string DotVersionText(const char* text)
{
    std::string out;
    if (!text)
        return out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ')
            continue;
        out += *p == ',' ? '.' : *p;
    }
    return out;
}

// Each character of delimiters separates by itself. With ",", the text "a,,b," gives "a", "" and
// "b".
std::vector<std::string> SplitString(const std::string& text, const char* delimiters)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos)
            break;
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

// "2, 1, 5, 17" against "2, 1, 6, 0" is decided at the third number: 5 < 6 gives -1. Blanks after
// a comma do no harm, since atoi skips them. A null text compares as equal.
int CompareVersion(const char* installed, const char* listed)
{
    if (!installed || !listed)
        return 0;
    const std::vector<std::string> a = SplitString(installed, ",");
    const std::vector<std::string> b = SplitString(listed, ",");
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int x = std::atoi(a[i].c_str()), y = std::atoi(b[i].c_str());
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
