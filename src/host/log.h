// The timestamped console log: every report of the program is one call.
#ifndef ZEMTO_LOG_H
#define ZEMTO_LOG_H

#include <stddef.h>

#include "host/host.h"

#define LOG_PREFIX_LEN 26

// "[YYYY-MM-DD hh:mm:ss.mmm] " into out (at least LOG_PREFIX_LEN + 1 bytes).
void formatLogPrefix(const HostTime *t, char *out);

// Writes the local-time prefix and the formatted message to standard output
// as one write.  Adds no line ending: each message brings its own.
void logPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
