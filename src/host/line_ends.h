// The Windows console's own line ends, kept apart from the console so that
// they can be tested on any build.
#ifndef ZEMTO_LINE_ENDS_H
#define ZEMTO_LINE_ENDS_H

#include <stddef.h>

#include <string>

// The line with every bare "\n" as "\r\n"; a "\r\n" stays as it is, and so
// does every other byte.
std::string withConsoleLineEnds(const char *data, size_t len);

#endif
