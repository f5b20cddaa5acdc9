// Numbers and labels of the rule documents. Numbers are read and written in
// the C locale whatever the user's locale; labels are held in the system's
// ANSI code page and travel as UTF-8.
#pragma once

#include <string>

// The integer value of the leading digits (as atoi reads them), 0 when there
// are none; values beyond 32 bits saturate. Null reads as 0.
int ReadDecimal(const char* text);
// The number at the start of the text (as atof reads it in the C locale); 0
// for a text that is no number, and for NaN or an infinity.
float ReadNumber(const char* text);
// printf "%f" in the C locale.
std::string FormatNumber(float value);
// 1 when the text is "true" or a leading part of it ("t", "tr", "tru"), else 0.
int ReadBoolText(const char* text);

// The label as UTF-8 for a document.
std::string TipsToUtf8(const std::string& ansi);
// The UTF-8 text of a document as a label; false (out untouched) when it does
// not convert.
bool TipsFromUtf8(const char* utf8, std::string* ansi);
