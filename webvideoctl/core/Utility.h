// Numeric and small text helpers shared by the whole plug-in (no Win32).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class XMLNode;

// 0 below 0.000001, 1 above 1, else x: positions and sizes as picture fractions.
float ClampToUnit(float x);
// Truncation of (x * 1000 + 500) * 0.001 in single precision: nearest integer,
// halves going up, for non-negative x.
int32_t NearestInt(float x);
// Lower-cases in place with the run-time library; null stays null.
char* ToLowerCase(char* text);
// "true" or "false" as the element's text.
void SetBoolText(XMLNode& element, int flag);
// A name given from outside that names a file inside the folder it is joined
// to: no separator, no drive or stream colon, no parent step and no device
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and COM or LPT with a
// superscript 1-3, with any extension). The empty name (the plug-in then picks
// one) is plain.
bool IsPlainFileName(const std::string& name);
// A path given from outside that names a place on a local drive the way it
// reads: a drive letter, ":", a separator, then plain names (IsPlainFileName,
// and not ".") between single separators, "\" or "/", one trailing separator
// allowed. No relative, device, UNC or "\\?\" paths.
bool IsPlainAbsolutePath(const std::string& path);
// Whether the plain absolute path lies below the folder, comparing ASCII
// letters without regard to case and the two separators as one.
bool IsInsideFolder(const std::string& path, const std::string& folder);
// The text a library writes into a zeroed buffer of `size` bytes; one more
// zero byte keeps a full buffer terminated.
std::string FromZeroedBuffer(size_t size, const std::function<void(char*)>& fill);
// The sink of the plug-in's trace lines: prints nothing.
void WriteDebugLog(const char* format, ...);
