// The settings parser with any text: besides the sanitizers' findings, it
// stops on a value that does not fit its field and on an error line that
// does not exist.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "run/settings.h"

static void requireField(const char *field, const char *what)
{
    if (!memchr(field, 0, SETTING_MAX + 1)) {
        fprintf(stderr, "broken: %s without its end within %d characters\n", what, SETTING_MAX);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    Settings s;
    defaultSettings(&s);
    int line = parseSettingsText(text.c_str(), &s);
    requireField(s.host, "host");
    requireField(s.user, "user");
    requireField(s.password, "password");
    // The text as the parser sees it ends at a zero byte.
    size_t seen = strlen(text.c_str());
    size_t lines = 1;
    for (size_t i = 0; i < seen; i++)
        lines += text[i] == '\n';
    if (line < 0 || (size_t)line > lines) {
        fprintf(stderr, "broken: error on line %d of %zu\n", line, lines);
        abort();
    }
    return 0;
}
