#include "host/text_scan.h"

#include <string.h>

const char *findAnyOf(const char *text, const char *set)
{
    for (; *text; text++)
        if (strchr(set, *text))
            return text;
    return NULL;
}
