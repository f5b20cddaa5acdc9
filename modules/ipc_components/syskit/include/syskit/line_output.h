#ifndef SYSKIT_LINE_OUTPUT_H
#define SYSKIT_LINE_OUTPUT_H

/* Writes of log lines to a buffered stream. */

#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>

/* Puts text (whole lines, one more line end when end_line is set) into a
 * buffered stream so that the stream's writes end on line boundaries: when
 * the text would not fit in what is left of the buffer, the lines already
 * there go out first. Standard output and standard error often share one
 * file; without this, a buffer filled mid-line writes half a line and the
 * other stream's block lands inside it. The caller holds the stream's lock. */
static inline void syskit_put_lines_unlocked(FILE* stream, const char* text, int end_line)
{
    const size_t size = __fbufsize(stream);
    if (size > 0 && __fpending(stream) + strlen(text) + (end_line ? 1 : 0) > size)
        fflush_unlocked(stream);
    fputs_unlocked(text, stream);
    if (end_line)
        fputs_unlocked("\n", stream);
}

#endif
