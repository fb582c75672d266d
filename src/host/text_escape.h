// Broker text (topics, payloads) shown on the console with its control bytes
// made visible, so that a payload cannot forge or overwrite console lines.
#ifndef ZEMTO_TEXT_ESCAPE_H
#define ZEMTO_TEXT_ESCAPE_H

#include <stddef.h>

// The most bytes the escaped form of len bytes of text can take.
#define ESCAPED_SIZE_MAX(len) (4 * (len))

// Writes the escaped form of len bytes of text to out, which must hold
// ESCAPED_SIZE_MAX(len) bytes, and returns its length (no terminating zero).
// As \xNN (upper-case hex) go: the C0 controls 0x00-0x1F and 0x7F; a byte
// 0x80-0x9F that is not part of a valid UTF-8 sequence; and the sequences
// C2 80 to C2 9F (the C1 controls U+0080-U+009F), byte by byte.  Valid UTF-8
// otherwise, and any other byte, is copied as it is.  Allocates nothing.
size_t escapeControlInto(char *out, const char *text, size_t len);

#endif
