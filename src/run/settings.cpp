#include "run/settings.h"

#include <errno.h>
#include <ini.h>
#include <stdio.h>
#include <string.h>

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

void applySettingsEnvironment(Settings *s, const char *(*getEnv)(const char *name))
{
    const char *v;
    if ((v = getEnv("ZEMTOMQTT_HOST")) && *v)
        copySetting(s->host, v);
    if ((v = getEnv("ZEMTOMQTT_USER")) && *v)
        copySetting(s->user, v);
    if ((v = getEnv("ZEMTOMQTT_PASSWORD")) && *v)
        copySetting(s->password, v);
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

    applySettingsEnvironment(s, getEnv);
    if (!s->host[0]) {
        snprintf(error, errorSize,
                 "settings: no broker host configured: set host in section [broker] of %s "
                 "or the environment variable ZEMTOMQTT_HOST\n",
                 path[0] ? path : SETTINGS_FILE_NAME);
        return false;
    }
    return true;
}
