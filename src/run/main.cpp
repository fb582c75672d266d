// ZemtoMqtt: ties the life of one local program to a remote link announced
// over MQTT.  Usage: ZemtoMqtt DEVICE-ID EXE-NAME
//
// main is the run's steps in their order: the secrets and the arguments,
// the settings, the identity and the instance lock, the client, the run,
// the end.  A check (ZemtoMqtt --check DEVICE-ID EXE-NAME) takes the same
// first steps, then steps of its own; --version and --help only print.
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdlib>

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/program_state.h"
#include "messaging/topics.h"
#include "run/about.h"
#include "run/check.h"
#include "run/client_id.h"
#include "run/command_line.h"
#include "run/connector.h"
#include "run/exit_status.h"
#include "run/main_loop.h"
#include "run/settings.h"
#include "run/tls.h"
#include "run/warning_box.h"

#define PASSWORD_VARIABLE "ZEMTOMQTT_PASSWORD"
// Room for the log file's path twice and the system's reason.
#define LOG_FILE_ERROR_SIZE (2 * SETTING_PATH_MAX + 512)

// How deep below main the settings reader's frames go, and with them the
// password (its locals, the ini parser's line, the settings file's buffer):
// some 50 KiB in the release build (measured: the deepest byte it wrote),
// with room to spare.
#define SETTINGS_READER_STACK (64 * 1024)

static_assert(sizeof state.deviceId == DEVICE_ID_MAX + 1, "the command line fills deviceId");
static_assert(sizeof state.exeName == EXE_NAME_MAX + 1, "the command line fills exeName");
static_assert(sizeof state.brokerHost == sizeof(Settings::host), "copied from the settings");
static_assert(sizeof state.brokerUser == sizeof(Settings::user), "copied from the settings");
static_assert(sizeof state.brokerPassword == sizeof(Settings::password),
              "copied from the settings");

// The password from the environment, taken out of it before anything can
// start a child (the wrong-arguments box comes before the settings are
// read), for the settings reader, which asks for variables through a
// function without user data.  One character more than a setting may have,
// so that a value too long is still seen as such.
static char environmentPassword[SETTING_MAX + 2];
static bool environmentHasPassword;

static void takePasswordFromEnvironment(void)
{
    const char *v = hostGetEnv(PASSWORD_VARIABLE);
    if (!v)
        return;
    environmentHasPassword = true;
    snprintf(environmentPassword, sizeof environmentPassword, "%s", v);
    hostForgetEnvCopies();
    hostForgetEnv(PASSWORD_VARIABLE);
}

static const char *environmentValue(const char *name)
{
    if (strcmp(name, PASSWORD_VARIABLE) == 0)
        return environmentHasPassword ? environmentPassword : NULL;
    return hostGetEnv(name);
}

static void readCommandLine(int argc, char **argv)
{
    if (parseCommandLine(argc, argv, state.deviceId, state.exeName))
        return;
    showBox("Error Parameter!", "ZemtoMqtt", false);
    logPrintf("Error Parameter!\n");
    logPrintf("ZemtoMqtt R61TB55555 pask.exe\n");
    strcpy(state.deviceId, DEFAULT_DEVICE_ID);
    strcpy(state.exeName, DEFAULT_EXE_NAME);
}

// ---- step 1: the secrets and the arguments --------------------------------

// What a run and a check both do first.
static void secureStart(void)
{
    hostUseOneHeap();
    // The memory of this process holds the broker password from here on.
    if (!hostNoCoreDumps())
        logPrintf("Error: core dumps cannot be switched off\n");
    takePasswordFromEnvironment();
}

static void startUp(int argc, char **argv)
{
    secureStart();
    readCommandLine(argc, argv);
    logPrintf("ZemtoMqtt %s %s\n", state.deviceId, state.exeName);
    formatSubscriptionFilter(state.mqttTopic, state.deviceId);
    logPrintf("mqttTopic: %s\n", state.mqttTopic);
}

// ---- step 2: the settings ---------------------------------------------------

// Not inlined: the settings, with the password, and the error text would
// otherwise sit in main's frame for the whole run.  With tls on, *tlsContext
// is the client context made from the settings, for the client.
// The line that says which settings file was read, since there are several
// places it may come from: one path, or as many of the places looked in as
// fit.  Not on the stack, where the settings reader's frames go deep enough.
static char settingsFileLine[SETTING_PATH_MAX + 64];

__attribute__((noinline)) static bool readSettings(void **tlsContext)
{
    Settings settings;
    char error[2048];
    bool loaded = loadSettings(&settings, environmentValue, error, sizeof error, settingsFileLine,
                               sizeof settingsFileLine);
    if (settingsFileLine[0])
        logPrintf("%s", settingsFileLine);
    hostForgetEnvCopies();
    hostWipe(environmentPassword, sizeof environmentPassword);
    if (!loaded) {
        hostWipe(&settings, sizeof settings);
        hostLogFileStart(NULL, 0, error, sizeof error);
        logPrintf("%s", error);
        return false;
    }
    // First, so that every later settings error is in the file too.
    char logError[LOG_FILE_ERROR_SIZE];
    if (!hostLogFileStart(settings.logFile, (unsigned long)settings.logMaxKib, logError,
                          sizeof logError)) {
        hostWipe(&settings, sizeof settings);
        logPrintf("%s", logError);
        return false;
    }
    memcpy(state.brokerHost, settings.host, sizeof state.brokerHost);
    memcpy(state.brokerUser, settings.user, sizeof state.brokerUser);
    memcpy(state.brokerPassword, settings.password, sizeof state.brokerPassword);
    state.brokerPort = settings.port;
    state.reconnectMaxMs = (unsigned long long)settings.reconnectMax * 1000;
    bool ok = true;
    if (settings.statusTopic[0] &&
        !formatStatusTopic(state.statusTopic, sizeof state.statusTopic, settings.statusTopic,
                           state.deviceId, error, sizeof error)) {
        logPrintf("%s", error);
        ok = false;
    }
    // Made now, so that a certificate or key that cannot be used is a
    // settings error before any connection.
    if (ok && settings.tls) {
        *tlsContext = tlsCreateContext(&settings, error, sizeof error);
        if (!*tlsContext) {
            logPrintf("%s", error);
            ok = false;
        }
    }
    hostWipe(&settings, sizeof settings);
    return ok;
}

// The settings reader's frames, below readSettings' own, held the password.
static void erasePasswordFromStack(void)
{
    hostEraseStackBelow(SETTINGS_READER_STACK);
}

// Started by a double-click, the console closes with the program: the
// settings error would be gone before anyone could read it.
static int endWithSettingsError(bool ownConsole)
{
    if (ownConsole) {
        logPrintf("Press a key to close this window.\n");
        hostFlushOutput();
        hostWaitForKey();
    }
    hostFlushOutput();
    return EXIT_SETTINGS;
}

// ---- step 3: the identity and the instance lock ----------------------------

// Without the lock another run may hold the same identifier: this one
// takes one of its own, so that neither throws the other off.
static void takeRunOwnClientId(char *clientId, char *identity, size_t size)
{
    size_t used = strlen(identity);
    snprintf(identity + used, size - used, "\nrun %08x%08x", hostRandom(), hostRandom());
    formatClientId(clientId, state.deviceId, state.exeName, identity);
}

// One identifier per device, watched program and PC, the same from run to
// run: devices do not throw each other off the broker, and the broker
// replaces a dead connection of an earlier run at once.  Two runs for the
// same identifier cannot coexist: the instance lock sees to that.  False
// when another run holds it.
static bool takeIdentity(char clientId[CLIENT_ID_SIZE])
{
    char identity[512] = "";
    if (!hostMachineIdentity(identity, sizeof identity))
        identity[0] = 0;
    formatClientId(clientId, state.deviceId, state.exeName, identity);
    char lockError[512] = "";
    switch (hostInstanceLock(clientId, lockError, sizeof lockError)) {
    case INSTANCE_LOCK_TAKEN:
        break;
    case INSTANCE_LOCK_HELD:
        logPrintf("another ZemtoMqtt runs for %s %s on this PC: this one ends\n", state.deviceId,
                  state.exeName);
        hostFlushOutput();
        return false;
    case INSTANCE_LOCK_FAILED:
        logPrintf("instance lock: %s; going on without it\n", lockError);
        takeRunOwnClientId(clientId, identity, sizeof identity);
        break;
    }
    return true;
}

// ---- step 4: the client -------------------------------------------------------

// The client with its callbacks, its will and its login, in state.mosq.
// Returns 0, or the run's exit status when there is no client.  A control
// handler that startUp could not install is reported here, where it always
// was.
static int startClient(const char *clientId, void *tlsContext, bool ctrlHandlerInstalled)
{
    if (!ctrlHandlerInstalled)
        logPrintf("Error: SetConsoleCtrlHandler\n");
    mosquitto_lib_init();
    state.mosq = mosquitto_new(clientId, true, NULL);
    if (!state.mosq) {
        logPrintf("error mosquitto_new!\n");
        return EXIT_NO_CLIENT;
    }
    if (tlsContext && !clientAttachTls(state.mosq, tlsContext)) {
        mosquitto_destroy(state.mosq);
        state.mosq = NULL;
        return EXIT_SETTINGS;
    }
    mosquitto_connect_callback_set(state.mosq, onConnect);
    mosquitto_message_callback_set(state.mosq, onMessage);
    mosquitto_disconnect_callback_set(state.mosq, onDisconnect);
    mosquitto_subscribe_callback_set(state.mosq, onSubscribe);
    mosquitto_publish_callback_set(state.mosq, onPublish);
    // Kept by the client for every reconnection.  The broker sends it when
    // the connection ends without a DISCONNECT: the process killed, the
    // network or the PC gone, the keep-alive run out.
    presenceRegisterWill(state.mosq);
    clientSetLogin(state.mosq);
    return 0;
}

// ---- step 5: the run ------------------------------------------------------------

// Returns the result of the last network step or connection attempt.
static int run(void)
{
    state.idleWaitMs = networkIdleWaitMs;
    // On a thread of its own, completed by the main loop's network steps,
    // so that a name server or a broker that does not answer cannot hold
    // the start.  A failed first attempt is reported by the loop, which
    // tries again.
    connectAttemptStart(true);
    logPrintf("Mqtt connect ... Press Q/q to quit\n\n");
    return mainLoop();
}

// ---- step 6: the end ------------------------------------------------------------

static int end(int runResult)
{
    // An instance left running is the graver news than the last network
    // step's result.
    if (state.killRefused)
        runResult = EXIT_KILL_REFUSED;
    if (!state.clientAbandoned)
        mosquitto_lib_cleanup();
    logPrintf("exit\n");
    hostFlushOutput();
    if (state.clientAbandoned) {
        // A connection attempt still holds the client and runs in the
        // client and TLS libraries on its thread: the clean-up at a normal
        // end (the library's, the runtime's exit handlers) would pull them
        // from under it.  Nothing is left to write.
        std::_Exit(runResult);
    }
    return runResult;
}

// ---- the check -------------------------------------------------------------------

// The run's start as far as its subscription (run/check.h), without its
// instance lock, box or wait for a key.  Returns the exit
// status.
static int checkSetUp(int argc, char **argv)
{
    if (!parseCommandLine(argc - 1, argv + 1, state.deviceId, state.exeName)) {
        // Refused as a run would refuse it, but without the box: a run
        // would go on with the defaults, which no check can vouch for.
        logPrintf("Error Parameter!\n");
        logPrintf("ZemtoMqtt --check R61TB55555 pask.exe\n");
        return EXIT_SETTINGS;
    }
    logPrintf("ZemtoMqtt --check %s %s\n", state.deviceId, state.exeName);
    formatSubscriptionFilter(state.mqttTopic, state.deviceId);
    void *tlsContext = NULL;
    if (!readSettings(&tlsContext))
        return EXIT_SETTINGS;
    erasePasswordFromStack();
    logPrintf("check: settings: ok (broker %s port %d, user %s, TLS %s)\n", state.brokerHost,
              state.brokerPort, state.brokerUser, tlsContext ? "on, context made" : "off");

    char identity[512] = "";
    if (!hostMachineIdentity(identity, sizeof identity))
        identity[0] = 0;
    char clientId[CLIENT_ID_SIZE];
    formatCheckClientId(clientId, state.deviceId, state.exeName, identity);
    mosquitto_lib_init();
    int status = checkBroker(clientId, tlsContext);
    if (!state.clientAbandoned)
        mosquitto_lib_cleanup();
    return status;
}

static int endCheck(int status)
{
    if (status == 0)
        logPrintf("check: passed\n");
    else
        logPrintf("check: failed, exit status %d\n", status);
    hostFlushOutput();
    // As at the end of a run: an attempt that still runs holds the client.
    if (state.clientAbandoned)
        std::_Exit(status);
    return status;
}

int main(int argc, char **argv)
{
    // How the program was started, asked before anything else may attach.
    // Where no person sees the desktop, nobody reads that console either:
    // a wait for a key there would never end.
    bool ownConsole = hostConsoleIsOwn() && hostDesktopVisible();
    // Before the first line, which takes the console for the run (its code
    // page and QuickEdit on Windows): a Ctrl-Break or a closed window from
    // then on gives the console back.
    bool ctrlHandlerInstalled = hostInstallCtrlHandler();
    switch (commandLineMode(argc, argv)) {
    case COMMAND_VERSION:
        printVersion();
        hostFlushOutput();
        return EXIT_RUN_OK;
    case COMMAND_HELP:
        printHelp();
        hostFlushOutput();
        return EXIT_RUN_OK;
    case COMMAND_CHECK:
        secureStart();
        return endCheck(checkSetUp(argc, argv));
    case COMMAND_RUN:
        break;
    }
    startUp(argc, argv);

    void *tlsContext = NULL;
    if (!readSettings(&tlsContext))
        return endWithSettingsError(ownConsole);
    erasePasswordFromStack();

    char clientId[CLIENT_ID_SIZE];
    if (!takeIdentity(clientId))
        return EXIT_ALREADY_RUNNING;

    int runResult = startClient(clientId, tlsContext, ctrlHandlerInstalled);
    if (runResult == 0)
        runResult = run();
    return end(runResult);
}
