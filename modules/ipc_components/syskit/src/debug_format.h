// Formatting of a debug line's message.
#ifndef SYSKIT_DEBUG_FORMAT_H
#define SYSKIT_DEBUG_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

// Decimal digits of v into out (room for 20); returns their count.
size_t decimal_text(unsigned long long v, char* out);

// Writes what vsnprintf(out, room, format, ap) writes (room > 0) and zeroes the rest
// of the room. Plain conversions are formatted here, at a fraction of vsnprintf's
// cost; any other format goes to vsnprintf whole.
void format_message(char* out, size_t room, const char* format, va_list ap);

#endif
