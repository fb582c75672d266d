// The Windows console's own line ends, kept apart from the console so that
// they can be tested on any build.
#ifndef ZEMTO_LINE_ENDS_H
#define ZEMTO_LINE_ENDS_H

#include <stddef.h>

// The most bytes the console's form of len bytes can take.
#define CONSOLE_LINE_SIZE_MAX(len) (2 * (len))

// Writes the line to out, which must hold CONSOLE_LINE_SIZE_MAX(len)
// bytes, with every bare "\n" as "\r\n"; a "\r\n" stays as it is, and so
// does every other byte.  Returns the length written.
size_t withConsoleLineEnds(char *out, const char *data, size_t len);

#endif
