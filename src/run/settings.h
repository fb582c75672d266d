// The deployment settings: broker host, user name and password.
//
// In rising precedence: the settings file (ZemtoMqtt.ini beside the
// executable, or the file named by ZEMTOMQTT_CONFIG), section [broker], keys
// host, user, password; then the environment variables ZEMTOMQTT_HOST,
// ZEMTOMQTT_USER and ZEMTOMQTT_PASSWORD.  The user name defaults to
// "kobrel"; there is no default host and no built-in password.
#ifndef ZEMTO_SETTINGS_H
#define ZEMTO_SETTINGS_H

#include <stddef.h>
#include <stdio.h>

#include "run/program_state.h"

struct Settings {
    char host[SETTING_MAX + 1];
    char user[SETTING_MAX + 1];
    char password[SETTING_MAX + 1];
};

// Settings with their defaults: user "kobrel", no host, no password.
void defaultSettings(Settings *s);

// Parses settings text in ini form into s.  Returns 0, or the number of the
// first line that is malformed, unknown in [broker] or too long.
int parseSettingsText(const char *text, Settings *s);

// Overlays the environment variables, read through getEnv (getenv in the
// program).  Returns NULL, or the name of the first variable whose value is
// too long to be used.
const char *applySettingsEnvironment(Settings *s, const char *(*getEnv)(const char *name));

// Reads everything in its precedence into s.  On an error writes one
// clear line (never a value) into error and returns false.
bool loadSettings(Settings *s, const char *(*getEnv)(const char *name), char *error,
                  size_t errorSize);

#endif
