#include "run/about.h"

#include <mosquitto.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host/host.h"
#include "run/check.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "run/tls.h"

// ZEMTO_VERSION, the project version, is handed in by the build.

// Plain lines, without the log's time stamps: these are read by people and
// by scripts, not kept as a record of a run.
static void printLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void printLine(const char *format, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t length = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    hostWriteOut(line, length);
}

void printVersion(void)
{
    int major, minor, revision;
    mosquitto_lib_version(&major, &minor, &revision);
    printLine("ZemtoMqtt %s\n", ZEMTO_VERSION);
    printLine("libmosquitto %d.%d.%d\n", major, minor, revision);
    const char *tls = tlsLibraryVersion();
    printLine("%s\n", tls ? tls : "TLS: none in this build");
}

#define CHECK_TIME_LIMIT_TEXT "15 s"
static_assert(CHECK_TIME_LIMIT_MS == 15000, "the time limit of --help");

struct ExitStatusText {
    const char *status;
    const char *meaning;
};

static const ExitStatusText EXIT_STATUS_TEXTS[] = {
    {"0", "the run ended by Q or the watchdog after a good last network step; the check passed"},
    {"1-31", "the client library's code for the last failed network step or connection attempt,"},
    {"", "e.g. 5 login refused, 7 connection lost, 8 TLS, 14 system error (e.g. connection"},
    {"", "refused), 15 name look-up failed, 19 keep-alive"},
    {"2", "a settings error (with --check also a device id or program name the run refuses)"},
    {"64", "the MQTT client could not be created"},
    {"65", "another instance for this device and watched program runs on this PC"},
    {"66", "--check: the broker refused the subscription to the device's topics"},
    {"67", "--check: no answer within the check's " CHECK_TIME_LIMIT_TEXT},
    {"80", "a kill walk could not end an instance of the watched program"},
};

void printHelp(void)
{
    // The table's numbers are the program's: a status renumbered without
    // its line here fails the build.
    static_assert(EXIT_SETTINGS == 2 && EXIT_NO_CLIENT == 64 && EXIT_ALREADY_RUNNING == 65 &&
                      EXIT_CHECK_SUBSCRIPTION_REFUSED == 66 && EXIT_CHECK_TIMED_OUT == 67 &&
                      EXIT_KILL_REFUSED == 80,
                  "the exit statuses of --help");
    printLine("Usage: ZemtoMqtt DEVICE-ID EXE-NAME\n");
    printLine("         run: end every EXE-NAME when the device's remote link goes down\n");
    printLine("       ZemtoMqtt --check DEVICE-ID EXE-NAME\n");
    printLine("         check this PC's set-up once (settings, TLS, login, subscription) and exit,\n");
    printLine("         announcing nothing and touching no process\n");
    printLine("       ZemtoMqtt --version\n");
    printLine("       ZemtoMqtt --help\n");
    printLine("Example: ZemtoMqtt R61TB55555 pask.exe\n");
    printLine("\n");
    printLine("Settings: section [broker] of the settings file ZemtoMqtt.ini (or the file named\n");
    printLine("by ZEMTOMQTT_CONFIG); each environment variable takes the place of its key.\n");
    size_t keyWidth = 0, varWidth = 0;
    for (size_t i = 0; i < settingKeyCount; i++) {
        keyWidth = strlen(settingKeys[i].name) > keyWidth ? strlen(settingKeys[i].name) : keyWidth;
        varWidth = strlen(settingKeys[i].envVar) > varWidth ? strlen(settingKeys[i].envVar) : varWidth;
    }
    printLine("  %-*s  %-*s  %s\n", (int)keyWidth, "key", (int)varWidth, "variable", "default");
    for (size_t i = 0; i < settingKeyCount; i++)
        printLine("  %-*s  %-*s  %s\n", (int)keyWidth, settingKeys[i].name, (int)varWidth,
                  settingKeys[i].envVar, settingKeys[i].defaultText);
    printLine("\n");
    printLine("Exit status:\n");
    for (const ExitStatusText &e : EXIT_STATUS_TEXTS)
        printLine("  %-4s  %s\n", e.status, e.meaning);
}
