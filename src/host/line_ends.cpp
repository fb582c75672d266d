#include "host/line_ends.h"

std::string withConsoleLineEnds(const char *data, size_t len)
{
    std::string out;
    out.reserve(len + 8);
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            out += '\r';
        out += data[i];
    }
    return out;
}
