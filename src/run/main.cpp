// ZemtoMqtt: ties the life of one local program to a remote link announced
// over MQTT.  Usage: ZemtoMqtt DEVICE-ID EXE-NAME
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/client_id.h"
#include "run/command_line.h"
#include "run/connector.h"
#include "run/exit_status.h"
#include "run/main_loop.h"
#include "run/program_state.h"
#include "run/settings.h"
#include "run/tls.h"

#define PASSWORD_VARIABLE "ZEMTOMQTT_PASSWORD"

// With tls on: the client context made from the settings, handed to the
// client when it is created.
static void *tlsContext;

// The password from the environment, taken out of it before anything can
// start a child (the wrong-arguments box comes before the settings are
// read).  One character more than a setting may have, so that a value too
// long is still seen as such.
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
    hostMessageBox("Error Parameter!", "ZemtoMqtt", false);
    logPrintf("Error Parameter!\n");
    logPrintf("ZemtoMqtt R61TB55555 pask.exe\n");
    strcpy(state.deviceId, DEFAULT_DEVICE_ID);
    strcpy(state.exeName, DEFAULT_EXE_NAME);
}

// The settings reader's locals and the ini parser's line buffer held the
// password in stack frames below readSettings; this frame now lies where
// they were.
__attribute__((noinline)) static void wipeStackBelow(void)
{
    char area[16384];
    hostWipe(area, sizeof area);
}

// Not inlined: the settings, with the password, and the error text would
// otherwise sit in main's frame, resident and unwiped below, for the whole
// run.
__attribute__((noinline)) static bool readSettings(void)
{
    Settings settings;
    char error[2048];
    // Which file, since there are several places it may come from.
    char fileLine[3 * 4096 + 64];
    bool loaded = loadSettings(&settings, environmentValue, error, sizeof error, fileLine,
                               sizeof fileLine);
    wipeStackBelow();
    if (fileLine[0])
        logPrintf("%s", fileLine);
    hostForgetEnvCopies();
    hostWipe(environmentPassword, sizeof environmentPassword);
    if (!loaded) {
        hostWipe(&settings, sizeof settings);
        logPrintf("%s", error);
        return false;
    }
    memcpy(state.brokerHost, settings.host, sizeof state.brokerHost);
    memcpy(state.brokerUser, settings.user, sizeof state.brokerUser);
    memcpy(state.brokerPassword, settings.password, sizeof state.brokerPassword);
    state.brokerPort = settings.port;
    state.reconnectMaxMs = (unsigned long long)settings.reconnectMax * 1000;
    state.idleWaitMs = NETWORK_IDLE_WAIT_MS;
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
        tlsContext = tlsCreateContext(&settings, error, sizeof error);
        if (!tlsContext) {
            logPrintf("%s", error);
            ok = false;
        }
    }
    hostWipe(&settings, sizeof settings);
    return ok;
}

// Started by a double-click, the console closes with the program: the
// settings error would be gone before anyone could read it.
static void holdOwnConsole(bool ownConsole)
{
    if (!ownConsole)
        return;
    logPrintf("Press a key to close this window.\n");
    hostFlushOutput();
    hostWaitForKey();
}

// With tls on the client never connects without it: no set-up failure may
// leave a client that would send the login in the clear.
static bool tlsSetUpFailed;
static bool attachTls(struct mosquitto *mosq)
{
    if (!tlsContext)
        return true;
    char error[512];
    bool ok = tlsAttach(mosq, tlsContext, error, sizeof error);
    if (!ok) {
        logPrintf("%s", error);
        tlsSetUpFailed = true;
    }
    // The client holds its own reference from here on.
    tlsFreeContext(tlsContext);
    tlsContext = NULL;
    return ok;
}

// One identifier per device, watched program and PC, the same from run to
// run: devices do not throw each other off the broker, and the broker
// replaces a dead connection of an earlier run at once.  Two runs for the
// same identifier cannot coexist: the instance lock sees to that.
static struct mosquitto *createClient(const char *clientId)
{
    struct mosquitto *mosq = mosquitto_new(clientId, true, NULL);
    if (!mosq)
        return NULL;
    if (!attachTls(mosq)) {
        mosquitto_destroy(mosq);
        return NULL;
    }
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_message_callback_set(mosq, onMessage);
    mosquitto_disconnect_callback_set(mosq, onDisconnect);
    mosquitto_subscribe_callback_set(mosq, onSubscribe);
    // Kept by the client for every reconnection.  The broker sends it when
    // the connection ends without a DISCONNECT: the process killed, the
    // network or the PC gone, the keep-alive run out.
    presenceRegisterWill(mosq);
    return mosq;
}

// Without the lock another run may hold the same identifier: this one
// takes one of its own, so that neither throws the other off.
static void takeRunOwnClientId(char *clientId, char *identity, size_t size)
{
    size_t used = strlen(identity);
    snprintf(identity + used, size - used, "\nrun %08x%08x", hostRandom(), hostRandom());
    formatClientId(clientId, state.deviceId, state.exeName, identity);
}

int main(int argc, char **argv)
{
    int runResult = 0;
#ifdef __GLIBC__
    // glibc gives each further thread that allocates a heap of its own, and
    // the connection attempt's thread (name lookup, TLS handshake) leaves
    // its pages resident there for the rest of the run.  The threads
    // allocate little and seldom: one heap serves them all.
    mallopt(M_ARENA_MAX, 1);
#endif
    // How the program was started, asked before anything else may attach.
    bool ownConsole = hostConsoleIsOwn();

    // The memory of this process holds the broker password from here on.
    if (!hostNoCoreDumps())
        logPrintf("Error: core dumps cannot be switched off\n");
    takePasswordFromEnvironment();
    readCommandLine(argc, argv);
    logPrintf("ZemtoMqtt %s %s\n", state.deviceId, state.exeName);
    formatSubscriptionFilter(state.mqttTopic, state.deviceId);
    logPrintf("mqttTopic: %s\n", state.mqttTopic);

    if (!readSettings()) {
        holdOwnConsole(ownConsole);
        hostFlushOutput();
        return EXIT_SETTINGS;
    }
    // The settings reader and its wipe went some 45 KiB deep into the
    // stack, far deeper than the run goes afterwards; those pages, wiped,
    // would stay resident for the whole run.
    hostReleaseStackBelow(64 * 1024);

    char identity[512] = "";
    if (!hostMachineIdentity(identity, sizeof identity))
        identity[0] = 0;
    char clientId[CLIENT_ID_SIZE];
    formatClientId(clientId, state.deviceId, state.exeName, identity);
    char lockError[512] = "";
    switch (hostInstanceLock(clientId, lockError, sizeof lockError)) {
    case INSTANCE_LOCK_TAKEN:
        break;
    case INSTANCE_LOCK_HELD:
        logPrintf("another ZemtoMqtt runs for %s %s on this PC: this one ends\n", state.deviceId,
                  state.exeName);
        hostFlushOutput();
        return EXIT_ALREADY_RUNNING;
    case INSTANCE_LOCK_FAILED: {
        logPrintf("instance lock: %s; going on without it\n", lockError);
        takeRunOwnClientId(clientId, identity, sizeof identity);
        break;
    }
    }

    if (!hostInstallCtrlHandler())
        logPrintf("Error: SetConsoleCtrlHandler\n");

    mosquitto_lib_init();
    state.mosq = createClient(clientId);
    if (!state.mosq && tlsSetUpFailed) {
        runResult = EXIT_SETTINGS;
    } else if (!state.mosq) {
        logPrintf("error mosquitto_new!\n");
        runResult = EXIT_NO_CLIENT;
    } else {
        mosquitto_username_pw_set(state.mosq, state.brokerUser,
                                  state.brokerPassword[0] ? state.brokerPassword : NULL);
        // The client keeps its own copy for every reconnection.
        hostWipe(state.brokerPassword, sizeof state.brokerPassword);
        // On a thread of its own, completed by the main loop's network
        // steps, so that a name server or a broker that does not answer
        // cannot hold the start.  A failed first attempt is reported by the
        // loop, which tries again.
        connectAttemptStart(true);
        logPrintf("Mqtt connect ... Press Q/q to quit\n\n");
        runResult = mainLoop();
    }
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
