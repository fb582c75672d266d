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

int parseSettingsText(const char *text, Settings *s)
{
    return ini_parse_string(text, onSetting, s);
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

// A folder or device opens like a file but holds no settings.
static bool isRegularFile(FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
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

    FILE *file = path[0] ? fopen(path, "rb") : NULL;
    if (!file && path[0] && (explicitFile || errno != ENOENT)) {
        snprintf(error, errorSize, "settings: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    if (file && !isRegularFile(file)) {
        fclose(file);
        snprintf(error, errorSize, "settings: cannot read %s: not a regular file\n", path);
        return false;
    }
    if (file) {
        int line = ini_parse_file(file, onSetting, s);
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
