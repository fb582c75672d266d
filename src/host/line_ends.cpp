#include "host/line_ends.h"

size_t withConsoleLineEnds(char *out, const char *data, size_t len)
{
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            out[o++] = '\r';
        out[o++] = data[i];
    }
    return o;
}
