// The settings parser with any text: besides the sanitizers' findings, it
// stops on a value that does not fit its field and on an error line that
// does not exist.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "run/settings.h"

static void requireField(const char *field, const char *what, size_t max = SETTING_MAX)
{
    if (!memchr(field, 0, max + 1)) {
        fprintf(stderr, "broken: %s without its end within %zu characters\n", what, max);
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
    requireField(s.cafile, "cafile", SETTING_PATH_MAX);
    requireField(s.certfile, "certfile", SETTING_PATH_MAX);
    requireField(s.keyfile, "keyfile", SETTING_PATH_MAX);
    if (s.port < 0 || s.port > 65535) {
        fprintf(stderr, "broken: port %d\n", s.port);
        abort();
    }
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
