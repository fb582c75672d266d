#include "run/settings.h"

#include <errno.h>
#include <stddef.h>
#include <ini.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "host/host.h"

#define SETTINGS_FILE_NAME "ZemtoMqtt.ini"

void defaultSettings(Settings *s)
{
    memset(s, 0, sizeof *s);
    strcpy(s->user, "kobrel");
}

static bool copySetting(char *dst, const char *value)
{
    size_t n = strlen(value);
    if (n > SETTING_MAX)
        return false;
    memcpy(dst, value, n + 1);
    return true;
}

// inih's handler: nonzero when the line was understood.
static int onSetting(void *user, const char *section, const char *name, const char *value)
{
    Settings *s = (Settings *)user;
    if (strcmp(section, "broker") != 0)
        return 1;  // other sections are left for other tools
    if (strcmp(name, "host") == 0)
        return copySetting(s->host, value);
    if (strcmp(name, "user") == 0)
        return copySetting(s->user, value);
    if (strcmp(name, "password") == 0)
        return copySetting(s->password, value);
    return 0;
}

// Where inih reads its lines from: an open file or a text.
struct SettingsSource {
    FILE *file;
    const char *text;
};

static int nextChar(SettingsSource *src)
{
    if (src->file)
        return getc(src->file);
    if (!*src->text)
        return EOF;
    return (unsigned char)*src->text++;
}

// inih's reader, one whole line of the file per call.  inih would take a
// line longer than its buffer in pieces, each counted as a line of its own:
// the first piece could pass as a cut value and the error would name a line
// further down.  A zero byte would silently cut the line short: the file is
// not text (a binary file, a file zeroed by a power loss).  Either line is
// handed over as a lone "[" instead, which inih reports as malformed, on the
// line where it is.
static char *readWholeLine(char *str, int num, void *stream)
{
    SettingsSource *src = (SettingsSource *)stream;
    int n = 0, c = EOF;
    bool unusable = false;
    bool any = false;
    while ((c = nextChar(src)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == 0)
            unusable = true;
        else if (n < num - 2)
            str[n++] = (char)c;
        else
            unusable = true;
    }
    if (!any)
        return NULL;
    if (unusable)
        n = snprintf(str, (size_t)num, "[");
    if (c == '\n')
        str[n++] = '\n';
    str[n] = 0;
    return str;
}

static int parseSource(SettingsSource *src, Settings *s)
{
    return ini_parse_stream(readWholeLine, src, onSetting, s);
}

int parseSettingsText(const char *text, Settings *s)
{
    SettingsSource src = {NULL, text};
    return parseSource(&src, s);
}

const char *applySettingsEnvironment(Settings *s, const char *(*getEnv)(const char *name))
{
    static const struct {
        const char *name;
        size_t offset;
    } vars[] = {
        {"ZEMTOMQTT_HOST", offsetof(Settings, host)},
        {"ZEMTOMQTT_USER", offsetof(Settings, user)},
        {"ZEMTOMQTT_PASSWORD", offsetof(Settings, password)},
    };
    for (const auto &var : vars) {
        const char *v = getEnv(var.name);
        if (v && *v && !copySetting((char *)s + var.offset, v))
            return var.name;
    }
    return NULL;
}

static bool defaultSettingsPath(char *path, size_t size)
{
    char dir[1024];
    if (!hostExeDir(dir, sizeof dir))
        return false;
    int n = snprintf(path, size, "%s%c%s", dir, hostPathSeparator(), SETTINGS_FILE_NAME);
    return n > 0 && (size_t)n < size;
}

bool loadSettings(Settings *s, const char *(*getEnv)(const char *name), char *error,
                  size_t errorSize)
{
    defaultSettings(s);

    char path[1200] = "";
    const char *named = getEnv("ZEMTOMQTT_CONFIG");
    bool explicitFile = named && *named;
    if (explicitFile)
        snprintf(path, sizeof path, "%s", named);
    else if (!defaultSettingsPath(path, sizeof path))
        path[0] = 0;

    // A folder or device opens like a file but holds no settings, and
    // opening a named pipe waits for a writer, which would hold the start for
    // good: looked at before it is opened.
    struct stat st;
    if (path[0] && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        snprintf(error, errorSize, "settings: cannot read %s: not a regular file\n", path);
        return false;
    }
    FILE *file = path[0] ? fopen(path, "rb") : NULL;
    if (!file && path[0] && (explicitFile || errno != ENOENT)) {
        snprintf(error, errorSize, "settings: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    if (file) {
        SettingsSource src = {file, NULL};
        int line = parseSource(&src, s);
        bool othersMayRead = hostFileReadableByOthers(fileno(file));
        fclose(file);
        if (line < 0) {
            snprintf(error, errorSize, "settings: cannot read %s\n", path);
            return false;
        }
        if (line > 0) {
            snprintf(error, errorSize,
                     "settings: %s line %d: not a setting of [broker] (host, user, password), "
                     "malformed or too long\n",
                     path, line);
            return false;
        }
        if (s->password[0] && othersMayRead) {
            snprintf(error, errorSize,
                     "settings: %s holds the broker password but other users may read it; "
                     "make it private (chmod 600 %s)\n",
                     path, path);
            return false;
        }
    }

    const char *tooLong = applySettingsEnvironment(s, getEnv);
    if (tooLong) {
        snprintf(error, errorSize, "settings: %s is longer than %d characters\n", tooLong,
                 SETTING_MAX);
        return false;
    }
    if (!s->host[0]) {
        snprintf(error, errorSize,
                 "settings: no broker host configured: set host in section [broker] of %s "
                 "or the environment variable ZEMTOMQTT_HOST\n",
                 path[0] ? path : SETTINGS_FILE_NAME);
        return false;
    }
    return true;
}
