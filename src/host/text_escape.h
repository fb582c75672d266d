// Broker text (topics, payloads) shown on the console with its control bytes
// made visible, so that a payload cannot forge or overwrite console lines.
#ifndef ZEMTO_TEXT_ESCAPE_H
#define ZEMTO_TEXT_ESCAPE_H

#include <stddef.h>

#include <string>

// Copies len bytes of text, writing each byte 0x01-0x1F and 0x7F as \xNN
// (upper-case hex) and a zero byte as \x00; every other byte as it is.
std::string escapeControl(const char *text, size_t len);

#endif
