// The deployment settings: the broker, the login and the transport.
//
// In rising precedence: the settings file (the file named by
// ZEMTOMQTT_CONFIG, or else the first ZemtoMqtt.ini in the host's settings
// folders, beside the executable first), section [broker]; then
// the environment.  Every key is one row of settingKeys (its name in the
// file, its environment variable, its default and its check): the file
// reader, the environment reader and the error lines all work from that
// table.  The user name defaults to "kobrel"; there is no default host and
// no built-in password.
#ifndef ZEMTO_SETTINGS_H
#define ZEMTO_SETTINGS_H

#include <stddef.h>
#include <stdio.h>

// The longest value of a key that is not a path.
#define SETTING_MAX 255
// Room for a path after a relative one has been joined to the settings
// file's folder.
#define SETTING_PATH_MAX 4095
#define PORT_PLAIN 1883
#define PORT_TLS 8883
// An hour: past it a PC would stay off a returned broker for no gain.
#define RECONNECT_MAX_LIMIT 3600
// The log file's bound by default, and the largest one may set (a GiB):
// a PC's disk is not the place for a fleet's history.
#define LOG_MAX_KIB_DEFAULT 1024
#define LOG_MAX_KIB_LIMIT 1048576

struct Settings {
    char host[SETTING_MAX + 1];
    char user[SETTING_MAX + 1];
    char password[SETTING_MAX + 1];
    bool tls;
    int port;  // 0 until loadSettings has put in the default for tls
    char cafile[SETTING_PATH_MAX + 1];
    char certfile[SETTING_PATH_MAX + 1];
    char keyfile[SETTING_PATH_MAX + 1];
    // The longest pause between connection attempts, in seconds; 0 keeps
    // the fixed short pause.
    int reconnectMax;
    // Empty: no presence.  {device} stands for the device id.
    char statusTopic[SETTING_MAX + 1];
    // Empty: no log file.  A relative name lies in the user's own data
    // folder (the host layer's to find), whichever source set it.
    char logFile[SETTING_PATH_MAX + 1];
    // The log file's size in KiB past which it starts anew; 0 for no bound.
    int logMaxKib;
};

// What a key's check found wrong with a value.
enum SettingFault {
    SETTING_OK,
    SETTING_TOO_LONG,
    SETTING_BAD_VALUE,
};

struct SettingKey {
    const char *name;         // key in [broker]
    const char *envVar;       // environment variable
    const char *defaultText;  // the default in words, for the error lines
    const char *expected;     // what a bad value should have been, for the error line
    // Checks value and stores it in s.  A relative path from the settings
    // file is joined to baseDir (NULL: taken as given, from the working
    // folder).
    SettingFault (*take)(Settings *s, const SettingKey *key, const char *value, const char *baseDir);
    size_t offset, size;      // the field in Settings that take fills
};

extern const SettingKey settingKeys[];
extern const size_t settingKeyCount;

// Settings with their defaults: user "kobrel", tls off, the rest empty.
void defaultSettings(Settings *s);

// Parses settings text in ini form into s; relative paths are joined to
// baseDir (NULL: kept as they are).  Returns 0, or the number of the first
// line that is malformed, unknown in [broker], too long or holds a bad value;
// *badKey (when given) is then the key whose value was refused (a bad value,
// or one longer than SETTING_MAX characters), or NULL.
int parseSettingsText(const char *text, Settings *s, const char *baseDir = NULL,
                      const SettingKey **badKey = NULL);

// Overlays the environment variables, read through getEnv (getenv in the
// program).  Returns NULL, or the key of the first variable whose value is
// refused, with the reason in *fault.
const SettingKey *applySettingsEnvironment(Settings *s, const char *(*getEnv)(const char *name),
                                           SettingFault *fault);

// Reads everything in its precedence into s and checks what only the whole
// can show (a default port for tls, certfile and keyfile together).  On an
// error writes one clear line (never a value) into error and returns false.
// fileLine (when given) gets the line that names the settings file read, or
// the places it was looked for in; it is empty when no file was looked for.
bool loadSettings(Settings *s, const char *(*getEnv)(const char *name), char *error,
                  size_t errorSize, char *fileLine = NULL, size_t fileLineSize = 0);

// The status topic for deviceId from the pattern (status_topic, already
// checked for wildcards and UTF-8): each {device} replaced by the device id.
// It must fit out (TOPIC_SIZE) and be neither an action nor a link topic,
// which the program's own announcements and the remote side's commands use.
// On an error writes one line into error and returns false.
bool formatStatusTopic(char *out, size_t outSize, const char *pattern, const char *deviceId,
                       char *error, size_t errorSize);

#endif
