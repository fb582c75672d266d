#include "run/settings.h"

#include <stddef.h>
#include <ini.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mosquitto.h>

#include "host/host.h"
#include "host/text_scan.h"
#include "messaging/topics.h"

#define SETTINGS_FILE_NAME "ZemtoMqtt.ini"
// The settings file's own path: its folder (as long as the system allows)
// and its name.
#define SETTINGS_PATH_MAX 4096

static char *field(Settings *s, const SettingKey *key)
{
    return (char *)s + key->offset;
}

static SettingFault takeText(Settings *s, const SettingKey *key, const char *value, const char *)
{
    size_t n = strlen(value);
    if (n >= key->size)
        return SETTING_TOO_LONG;
    memcpy(field(s, key), value, n + 1);
    return SETTING_OK;
}

static SettingFault takeSwitch(Settings *s, const SettingKey *key, const char *value, const char *)
{
    bool *on = (bool *)field(s, key);
    if (strcmp(value, "on") == 0)
        *on = true;
    else if (strcmp(value, "off") == 0)
        *on = false;
    else
        return SETTING_BAD_VALUE;
    return SETTING_OK;
}

// A whole number in plain digits (no sign, no spaces), at most digits of
// them, from low to high.
static SettingFault takeWhole(Settings *s, const SettingKey *key, const char *value, size_t digits,
                              long low, long high)
{
    long number = 0;
    if (!*value || strlen(value) > digits)
        return SETTING_BAD_VALUE;
    for (const char *c = value; *c; c++) {
        if (*c < '0' || *c > '9')
            return SETTING_BAD_VALUE;
        number = number * 10 + (*c - '0');
    }
    if (number < low || number > high)
        return SETTING_BAD_VALUE;
    *(int *)field(s, key) = (int)number;
    return SETTING_OK;
}

static SettingFault takePort(Settings *s, const SettingKey *key, const char *value, const char *)
{
    return takeWhole(s, key, value, 5, 1, 65535);
}

static SettingFault takeSeconds(Settings *s, const SettingKey *key, const char *value, const char *)
{
    return takeWhole(s, key, value, 4, 0, RECONNECT_MAX_LIMIT);
}

static SettingFault takeKib(Settings *s, const SettingKey *key, const char *value, const char *)
{
    return takeWhole(s, key, value, 7, 0, LOG_MAX_KIB_LIMIT);
}

// A relative path from the settings file means the file's folder: the file
// and its certificates are deployed together, wherever the program is
// started from.
static SettingFault takePath(Settings *s, const SettingKey *key, const char *value,
                             const char *baseDir)
{
    char *dst = field(s, key);
    int n;
    if (!*value || !baseDir || hostPathIsAbsolute(value))
        n = snprintf(dst, key->size, "%s", value);
    else
        n = snprintf(dst, key->size, "%s%c%s", baseDir, hostPathSeparator(), value);
    if (n < 0 || (size_t)n >= key->size) {
        dst[0] = 0;
        return SETTING_TOO_LONG;
    }
    return SETTING_OK;
}

// A topic to publish to: no wildcard, and text the client library and the
// broker take (UTF-8 without control characters).
static SettingFault takeTopic(Settings *s, const SettingKey *key, const char *value,
                              const char *baseDir)
{
    size_t n = strlen(value);
    if (n >= key->size)
        return SETTING_TOO_LONG;
    if (findAnyOf(value, "+#") ||
        mosquitto_validate_utf8(value, (int)n) != MOSQ_ERR_SUCCESS)
        return SETTING_BAD_VALUE;
    return takeText(s, key, value, baseDir);
}

const SettingKey settingKeys[] = {
    {"host", "ZEMTOMQTT_HOST", "none: it must be set", NULL, takeText, offsetof(Settings, host),
     sizeof(Settings::host)},
    {"user", "ZEMTOMQTT_USER", "kobrel", NULL, takeText, offsetof(Settings, user),
     sizeof(Settings::user)},
    {"password", "ZEMTOMQTT_PASSWORD", "none", NULL, takeText, offsetof(Settings, password),
     sizeof(Settings::password)},
    {"tls", "ZEMTOMQTT_TLS", "off", "on or off", takeSwitch, offsetof(Settings, tls),
     sizeof(Settings::tls)},
    {"port", "ZEMTOMQTT_PORT", "1883, or 8883 with tls = on", "a port number from 1 to 65535",
     takePort, offsetof(Settings, port), sizeof(Settings::port)},
    {"cafile", "ZEMTOMQTT_CAFILE", "the system's trust store", NULL, takePath,
     offsetof(Settings, cafile), sizeof(Settings::cafile)},
    {"certfile", "ZEMTOMQTT_CERTFILE", "none", NULL, takePath, offsetof(Settings, certfile),
     sizeof(Settings::certfile)},
    {"keyfile", "ZEMTOMQTT_KEYFILE", "none", NULL, takePath, offsetof(Settings, keyfile),
     sizeof(Settings::keyfile)},
    {"reconnect_max", "ZEMTOMQTT_RECONNECT_MAX", "0, a fixed 10 ms pause",
     "a whole number of seconds from 0 to 3600", takeSeconds, offsetof(Settings, reconnectMax),
     sizeof(Settings::reconnectMax)},
    {"status_topic", "ZEMTOMQTT_STATUS_TOPIC", "none: no presence",
     "a topic without + or #, in UTF-8 without control characters", takeTopic,
     offsetof(Settings, statusTopic), sizeof(Settings::statusTopic)},
    {"log_file", "ZEMTOMQTT_LOG_FILE", "none: no log file", NULL, takeText,
     offsetof(Settings, logFile), sizeof(Settings::logFile)},
    {"log_max_kib", "ZEMTOMQTT_LOG_MAX_KIB", "1024; 0 for no bound",
     "a whole number of KiB from 0 to 1048576", takeKib, offsetof(Settings, logMaxKib),
     sizeof(Settings::logMaxKib)},
};
const size_t settingKeyCount = sizeof settingKeys / sizeof settingKeys[0];

static const SettingKey *keyNamed(const char *name)
{
    for (size_t i = 0; i < settingKeyCount; i++)
        if (strcmp(settingKeys[i].name, name) == 0)
            return &settingKeys[i];
    return NULL;
}

void defaultSettings(Settings *s)
{
    memset(s, 0, sizeof *s);
    strcpy(s->user, "kobrel");
    s->logMaxKib = LOG_MAX_KIB_DEFAULT;
}

struct ParseContext {
    Settings *settings;
    const char *baseDir;
    int lineNo;  // of the line being read
    const SettingKey *badKey;  // the first refused value's key, its line and why
    int badKeyLine;
    SettingFault badFault;
    int badLimit;  // for a value too long: the characters it may have
    int tooLongLine;  // the first line too long to read, 0: none
    const char *longValue;  // the value of the current line, when it was kept aside
};

// What inih is handed in place of a value that its line buffer cannot hold.
static const char LONG_VALUE_MARK[] = "\x01";

// inih's handler: nonzero when the line was understood.
static int onSetting(void *user, const char *section, const char *name, const char *value)
{
    ParseContext *ctx = (ParseContext *)user;
    if (strcmp(section, "broker") != 0)
        return 1;  // other sections are left for other tools
    const SettingKey *key = keyNamed(name);
    if (!key)
        return 0;
    if (ctx->longValue && strcmp(value, LONG_VALUE_MARK) == 0)
        value = ctx->longValue;
    // Checked here rather than by each key: a path is joined to the file's
    // folder first, and only what was written counts against the limit.
    bool overLimit = strlen(value) > SETTING_MAX;
    SettingFault fault =
        overLimit ? SETTING_TOO_LONG : key->take(ctx->settings, key, value, ctx->baseDir);
    if (fault != SETTING_OK && !ctx->badKey) {
        ctx->badKey = key;
        ctx->badKeyLine = ctx->lineNo;
        ctx->badFault = fault;
        // Within the limit and still too long: a path, with the folder.
        ctx->badLimit = overLimit ? SETTING_MAX : (int)key->size - 1;
    }
    return fault == SETTING_OK;
}

// Longer lines than this are refused whole: a value has at most SETTING_MAX
// characters, and the key, blanks and a comment beside it fit in the rest.
#define SETTINGS_LINE_MAX (SETTING_MAX + 768)

// Where inih reads its lines from: an open file or a text.  The line and
// the long value are kept here, in memory the caller wipes: the password
// passes through them.
struct SettingsSource {
    FILE *file;
    const char *text;
    ParseContext *ctx;
    char line[SETTINGS_LINE_MAX + 1];
    char longValue[SETTINGS_LINE_MAX + 1];
};

static int nextChar(SettingsSource *src)
{
    if (src->file)
        return getc(src->file);
    if (!*src->text)
        return EOF;
    return (unsigned char)*src->text++;
}

// As inih sees blanks and comments.
static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The end of text, or the first of chars in it, or the start of an inline
// comment (a ';' after a blank): where inih ends a key or a value.
static const char *keyOrValueEnd(const char *text, const char *chars)
{
    bool afterBlank = false;
    for (; *text; text++) {
        if ((chars && strchr(chars, *text)) || (afterBlank && *text == ';'))
            break;
        afterBlank = isBlank(*text);
    }
    return text;
}

// The value of a long "key = value" line as inih would take it: up to an
// inline comment, without the blanks around it.
static void takeLongValue(SettingsSource *src, const char *afterEquals)
{
    const char *end = keyOrValueEnd(afterEquals, NULL);
    while (afterEquals < end && isBlank(*afterEquals))
        afterEquals++;
    while (end > afterEquals && isBlank(end[-1]))
        end--;
    size_t n = (size_t)(end - afterEquals);
    memmove(src->longValue, afterEquals, n);
    src->longValue[n] = 0;
    src->ctx->longValue = src->longValue;
}

// A line longer than inih's buffer (n characters in src->line) as inih
// would read it, into str: a comment stays one; "key = value" goes over as
// "key=" and a mark, its value kept aside for the handler.  Any other long
// line, an indented one among them (inih would take it for more of the
// value above), goes over as a lone "[", which inih reports as malformed.
static void shortenLongLine(SettingsSource *src, size_t n, char *str, int num)
{
    const char *line = src->line;
    const char *start = line;
    if (src->ctx->lineNo == 1 && n >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0)
        start += 3;  // inih skips a byte order mark on the first line
    if (*start == ';' || *start == '#') {
        snprintf(str, (size_t)num, ";");
        return;
    }
    const char *equals = keyOrValueEnd(start, "=:");
    size_t keyLength = (size_t)(equals - line);
    if (isBlank(*start) || *start == '[' || !*equals ||
        keyLength + sizeof LONG_VALUE_MARK + 1 > (size_t)num) {
        snprintf(str, (size_t)num, "[");
        return;
    }
    memcpy(str, line, keyLength);
    snprintf(str + keyLength, (size_t)num - keyLength, "=%s", LONG_VALUE_MARK);
    takeLongValue(src, equals + 1);
}

// inih's reader, one whole line of the file per call.  inih would take a
// line longer than its buffer (200 bytes in Debian's build) in pieces, each
// counted as a line of its own: the first piece could pass as a cut value
// and the error would name a line further down.  So the line is read here
// whole and, where it does not fit, shortened as above.  A zero byte would
// silently cut the line short: the file is not text (a binary file, a file
// zeroed by a power loss), and the line goes over as a lone "[", as does a
// line longer than SETTINGS_LINE_MAX.
static char *readWholeLine(char *str, int num, void *stream)
{
    SettingsSource *src = (SettingsSource *)stream;
    src->ctx->longValue = NULL;
    size_t n = 0;
    int c = EOF;
    bool binary = false, tooLong = false;
    bool any = false;
    while ((c = nextChar(src)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == 0)
            binary = true;
        else if (n < SETTINGS_LINE_MAX)
            src->line[n++] = (char)c;
        else
            tooLong = true;
    }
    if (!any)
        return NULL;
    src->ctx->lineNo++;
    if (tooLong && !src->ctx->tooLongLine)
        src->ctx->tooLongLine = src->ctx->lineNo;
    src->line[n] = 0;
    int len;
    if (binary || tooLong)
        len = snprintf(str, (size_t)num, "[");
    else if (n + 2 <= (size_t)num) {
        memcpy(str, src->line, n + 1);
        len = (int)n;
    } else {
        shortenLongLine(src, n, str, num);
        len = (int)strlen(str);
    }
    if (c == '\n' && len + 2 <= num) {
        str[len++] = '\n';
        str[len] = 0;
    }
    return str;
}

// What is wrong with the first bad line: the key whose value was refused
// (NULL: a malformed or unknown line), why, and for a value too long its
// limit; a line too long to read at all has no key and SETTING_TOO_LONG.
struct LineFault {
    const SettingKey *key;
    SettingFault fault;
    int limit;
};

static int parseSource(SettingsSource *src, Settings *s, const char *baseDir, LineFault *lineFault)
{
    ParseContext ctx = {s, baseDir, 0, NULL, 0, SETTING_OK, 0, 0, NULL};
    src->ctx = &ctx;
    int line = ini_parse_stream(readWholeLine, src, onSetting, &ctx);
    *lineFault = {NULL, SETTING_OK, 0};
    if (line > 0 && ctx.badKeyLine == line)
        *lineFault = {ctx.badKey, ctx.badFault, ctx.badLimit};
    else if (line > 0 && line == ctx.tooLongLine)
        // Whatever inih made of the "[" in its place.
        *lineFault = {NULL, SETTING_TOO_LONG, SETTINGS_LINE_MAX};
    hostWipe(src->line, sizeof src->line);
    hostWipe(src->longValue, sizeof src->longValue);
    return line;
}

int parseSettingsText(const char *text, Settings *s, const char *baseDir, const SettingKey **badKey)
{
    SettingsSource src = {NULL, text, NULL, "", ""};
    LineFault fault;
    int line = parseSource(&src, s, baseDir, &fault);
    if (badKey)
        *badKey = fault.key;
    return line;
}

const SettingKey *applySettingsEnvironment(Settings *s, const char *(*getEnv)(const char *name),
                                           SettingFault *fault)
{
    for (size_t i = 0; i < settingKeyCount; i++) {
        const SettingKey *key = &settingKeys[i];
        const char *v = getEnv(key->envVar);
        if (!v || !*v)
            continue;
        *fault = key->take(s, key, v, NULL);
        if (*fault != SETTING_OK)
            return key;
    }
    *fault = SETTING_OK;
    return NULL;
}

// The folder part of path, or false when path names no folder (a bare file
// name: the working folder, as for a path from the environment).
static bool folderOf(const char *path, char *dir, size_t size)
{
    const char *cut = strrchr(path, hostPathSeparator());
    const char *slash = strrchr(path, '/');  // also a separator on Windows
    if (slash && (!cut || slash > cut))
        cut = slash;
    if (!cut)
        return false;
    size_t len = cut == path ? 1 : (size_t)(cut - path);  // the root keeps its separator
    if (len >= size)
        return false;
    memcpy(dir, path, len);
    dir[len] = 0;
    return true;
}

// "host, user, password, ..." from the table, for the error line.
static void keyList(char *out, size_t size)
{
    size_t used = 0;
    out[0] = 0;
    for (size_t i = 0; i < settingKeyCount && used < size; i++)
        used += (size_t)snprintf(out + used, size - used, "%s%s", i ? ", " : "", settingKeys[i].name);
}

enum FileRead {
    FILE_READ,
    FILE_MISSING,
    FILE_REFUSED,  // error holds the line
};

static FileRead readSettingsFile(Settings *s, const char *path, char *error, size_t errorSize)
{
    FILE *file = NULL;
    char why[256] = "";
    switch (hostOpenRegularFile(path, &file, why, sizeof why)) {
    case HOST_OPEN_OK:
        break;
    case HOST_OPEN_MISSING:
        return FILE_MISSING;
    case HOST_OPEN_NOT_REGULAR:
        snprintf(error, errorSize, "settings: cannot read %s: not a regular file\n", path);
        return FILE_REFUSED;
    case HOST_OPEN_FAILED:
        snprintf(error, errorSize, "settings: cannot read %s: %s\n", path, why);
        return FILE_REFUSED;
    }

    // The file's text, the password among it, passes through the stream's
    // buffer: one of ours, wiped below, and not the library's own, which
    // would go back to the heap unwiped when the file is closed.
    char buffer[4096];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    char dir[SETTINGS_PATH_MAX];
    bool hasDir = folderOf(path, dir, sizeof dir);
    SettingsSource src = {file, NULL, NULL, "", ""};
    LineFault fault;
    int line = parseSource(&src, s, hasDir ? dir : NULL, &fault);
    const SettingKey *badKey = fault.key;
    bool othersMayRead = hostFileReadableByOthers(fileno(file));
    bool ownerTrusted = hostFileOwnerTrusted(fileno(file));
    bool readError = ferror(file) != 0;
    fclose(file);
    hostWipe(buffer, sizeof buffer);
    if (line < 0 || readError) {
        snprintf(error, errorSize, "settings: cannot read %s\n", path);
        return FILE_REFUSED;
    }
    if (line > 0 && badKey && fault.fault == SETTING_TOO_LONG) {
        snprintf(error, errorSize, "settings: %s line %d: %s is longer than %d characters\n", path,
                 line, badKey->name, fault.limit);
        return FILE_REFUSED;
    }
    if (line > 0 && fault.fault == SETTING_TOO_LONG) {
        snprintf(error, errorSize,
                 "settings: %s line %d: longer than %d characters (a value has at most %d)\n", path,
                 line, fault.limit, SETTING_MAX);
        return FILE_REFUSED;
    }
    if (line > 0 && badKey) {
        snprintf(error, errorSize, "settings: %s line %d: %s must be %s (default: %s)\n", path, line,
                 badKey->name, badKey->expected, badKey->defaultText);
        return FILE_REFUSED;
    }
    if (line > 0) {
        char keys[256];
        keyList(keys, sizeof keys);
        snprintf(error, errorSize,
                 "settings: %s line %d: not a setting of [broker] (%s) or malformed\n",
                 path, line, keys);
        return FILE_REFUSED;
    }
    if (s->password[0] && othersMayRead) {
        char fix[SETTINGS_PATH_MAX + 128];
        hostPrivateFileFix(path, fix, sizeof fix);
        snprintf(error, errorSize,
                 "settings: %s holds the broker password but other users may read it; "
                 "make it private (%s)\n",
                 path, fix);
        return FILE_REFUSED;
    }
    // Whoever owns the file can rewrite it, and with it the broker that
    // the password is sent to.
    if (s->password[0] && !ownerTrusted) {
        char fix[SETTINGS_PATH_MAX + 256];
        hostTrustedOwnerFix(path, fix, sizeof fix);
        snprintf(error, errorSize,
                 "settings: %s holds the broker password but belongs to another user; %s\n", path,
                 fix);
        return FILE_REFUSED;
    }
    return FILE_READ;
}

// Appends text to the line in out, which keeps its ending ")\n" when the
// text does not fit.
static void appendToLine(char *out, size_t size, size_t *used, const char *text)
{
    int n = snprintf(out + *used, size - *used, "%s", text);
    if (n >= 0 && (size_t)n < size - *used)
        *used += (size_t)n;
}

// The first settings file that exists in the host's folders, read into s;
// path is then its path, and empty when there is none (the environment may
// do).  fileLine gets the line that names it, or the places looked in.
static bool findSettingsFile(Settings *s, char *path, size_t pathSize, char *fileLine,
                             size_t fileLineSize, char *error, size_t errorSize)
{
    bool listed = false;
    // Room for the line's end, whatever the places take.
    size_t used = 0, room = fileLine && fileLineSize > 2 ? fileLineSize - 2 : 0;
    if (room)
        appendToLine(fileLine, room, &used, "settings file: none (looked for");
    // The folder is put into path and the name after it: no buffer of its
    // own deepens the reader's frames, which the password passes through.
    for (int i = 0; hostSettingsFolder(i, path, pathSize); i++) {
        size_t dirLength = strlen(path);
        int n = snprintf(path + dirLength, pathSize - dirLength, "%c%s", hostPathSeparator(),
                         SETTINGS_FILE_NAME);
        if (!dirLength || n < 0 || (size_t)n >= pathSize - dirLength)
            continue;
        FileRead read = readSettingsFile(s, path, error, errorSize);
        if (read != FILE_MISSING) {
            if (fileLine && fileLineSize)
                snprintf(fileLine, fileLineSize, "settings file: %s\n", path);
            return read == FILE_READ;
        }
        if (room) {
            appendToLine(fileLine, room, &used, listed ? ", " : " ");
            appendToLine(fileLine, room, &used, path);
            listed = true;
        }
    }
    path[0] = 0;
    if (room)
        strcpy(fileLine + used, ")\n");
    return true;
}

bool loadSettings(Settings *s, const char *(*getEnv)(const char *name), char *error,
                  size_t errorSize, char *fileLine, size_t fileLineSize)
{
    defaultSettings(s);

    if (fileLine && fileLineSize)
        fileLine[0] = 0;
    char path[SETTINGS_PATH_MAX] = "";
    const char *named = getEnv("ZEMTOMQTT_CONFIG");
    if (named && *named) {
        if (strlen(named) >= sizeof path) {
            snprintf(error, errorSize, "settings: ZEMTOMQTT_CONFIG is longer than %d characters\n",
                     (int)sizeof path - 1);
            return false;
        }
        strcpy(path, named);
        if (fileLine)
            snprintf(fileLine, fileLineSize, "settings file: %s (named by ZEMTOMQTT_CONFIG)\n", path);
        FileRead read = readSettingsFile(s, path, error, errorSize);
        if (read == FILE_MISSING)
            snprintf(error, errorSize, "settings: cannot read %s: No such file or directory\n", path);
        if (read != FILE_READ)
            return false;
    } else if (!findSettingsFile(s, path, sizeof path, fileLine, fileLineSize, error, errorSize)) {
        return false;
    }

    SettingFault fault;
    const SettingKey *bad = applySettingsEnvironment(s, getEnv, &fault);
    if (bad && fault == SETTING_TOO_LONG) {
        snprintf(error, errorSize, "settings: %s is longer than %d characters\n", bad->envVar,
                 (int)bad->size - 1);
        return false;
    }
    if (bad) {
        snprintf(error, errorSize, "settings: %s must be %s (default: %s)\n", bad->envVar,
                 bad->expected, bad->defaultText);
        return false;
    }
    if (!s->host[0]) {
        snprintf(error, errorSize,
                 "settings: no broker host configured: set host in section [broker] of %s "
                 "or the environment variable ZEMTOMQTT_HOST\n",
                 path[0] ? path : SETTINGS_FILE_NAME);
        return false;
    }
    if (!s->certfile[0] != !s->keyfile[0]) {
        snprintf(error, errorSize,
                 "settings: certfile and keyfile go together: set both (ZEMTOMQTT_CERTFILE, "
                 "ZEMTOMQTT_KEYFILE) or neither\n");
        return false;
    }
    if (!s->tls && (s->cafile[0] || s->certfile[0])) {
        snprintf(error, errorSize,
                 "settings: cafile, certfile and keyfile are used only with tls = on "
                 "(ZEMTOMQTT_TLS=on)\n");
        return false;
    }
    if (!s->port)
        s->port = s->tls ? PORT_TLS : PORT_PLAIN;
    return true;
}

#define DEVICE_PLACEHOLDER "{device}"

bool formatStatusTopic(char *out, size_t outSize, const char *pattern, const char *deviceId,
                       char *error, size_t errorSize)
{
    size_t used = 0;
    bool fits = true;
    for (const char *p = pattern; *p && fits;) {
        const char *piece = p;
        size_t length = 1;
        if (strncmp(p, DEVICE_PLACEHOLDER, strlen(DEVICE_PLACEHOLDER)) == 0) {
            piece = deviceId;
            length = strlen(deviceId);
            p += strlen(DEVICE_PLACEHOLDER);
        } else {
            p++;
        }
        fits = used + length < outSize;
        if (fits) {
            memcpy(out + used, piece, length);
            used += length;
        }
    }
    out[fits ? used : 0] = 0;
    if (!fits) {
        snprintf(error, errorSize,
                 "settings: status_topic is longer than %d characters with the device id in it\n",
                 (int)outSize - 1);
        return false;
    }
    // Any device's: presence on another device's action topic would replace
    // its retained "disconn", and the program takes whatever comes on these
    // topics for commands and link reports.
    bool action = false, link = false;
    mosquitto_topic_matches_sub(ACTION_FILTER, out, &action);
    mosquitto_topic_matches_sub(LINK_FILTER, out, &link);
    if (action || link) {
        snprintf(error, errorSize,
                 "settings: status_topic must not be an action or link topic "
                 "(kobrel/device/<id>/action, kobrel/device/<id>/link)\n");
        out[0] = 0;
        return false;
    }
    return true;
}
