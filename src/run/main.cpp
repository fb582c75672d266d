// ZemtoMqtt: ties the life of one local program to a remote link announced
// over MQTT.  Usage: ZemtoMqtt DEVICE-ID EXE-NAME
#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/log.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/command_line.h"
#include "run/main_loop.h"
#include "run/program_state.h"
#include "run/settings.h"
#include "run/tls.h"

#define KEEPALIVE_SECONDS 30
#define CLIENT_ID_BASE "ZemtoMqtt.exe"
#define EXIT_SETTINGS 2

// With tls on: the client context made from the settings, handed to the
// client when it is created.
static void *tlsContext;

static const char *environmentValue(const char *name)
{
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

static bool readSettings(void)
{
    Settings settings;
    char error[2048];
    bool loaded = loadSettings(&settings, environmentValue, error, sizeof error);
    hostForgetEnv();
    if (!loaded) {
        logPrintf("%s", error);
        return false;
    }
    memcpy(state.brokerHost, settings.host, sizeof state.brokerHost);
    memcpy(state.brokerUser, settings.user, sizeof state.brokerUser);
    memcpy(state.brokerPassword, settings.password, sizeof state.brokerPassword);
    state.brokerPort = settings.port;
    bool ok = true;
    // Made now, so that a certificate or key that cannot be used is a
    // settings error before any connection.
    if (settings.tls) {
        tlsContext = tlsCreateContext(&settings, error, sizeof error);
        if (!tlsContext) {
            logPrintf("%s", error);
            ok = false;
        }
    }
    memset(&settings, 0, sizeof settings);
    return ok;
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

// One client per device: a shared identifier would make every device's
// connection throw the others' off the broker.
static struct mosquitto *createClient(void)
{
    char clientId[sizeof CLIENT_ID_BASE + 1 + DEVICE_ID_MAX];
    snprintf(clientId, sizeof clientId, "%s-%s", CLIENT_ID_BASE, state.deviceId);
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
    return mosq;
}

int main(int argc, char **argv)
{
    int runResult = 0;

    readCommandLine(argc, argv);
    logPrintf("ZemtoMqtt %s %s\n", state.deviceId, state.exeName);
    formatSubscriptionFilter(state.mqttTopic, state.deviceId);
    logPrintf("mqttTopic: %s\n", state.mqttTopic);

    if (!readSettings())
        return EXIT_SETTINGS;

    if (!hostInstallCtrlHandler())
        logPrintf("Error: SetConsoleCtrlHandler\n");

    mosquitto_lib_init();
    state.mosq = createClient();
    if (!state.mosq && tlsSetUpFailed) {
        runResult = EXIT_SETTINGS;
    } else if (!state.mosq) {
        logPrintf("error mosquitto_new!\n");
    } else {
        mosquitto_username_pw_set(state.mosq, state.brokerUser,
                                  state.brokerPassword[0] ? state.brokerPassword : NULL);
        // Only started here and completed by the main loop's network steps,
        // so that a broker that does not answer cannot hold the start for
        // minutes.  A failed first connection shows up in a network step,
        // whose error path reconnects.
        mosquitto_connect_async(state.mosq, state.brokerHost, state.brokerPort, KEEPALIVE_SECONDS);
        logPrintf("Mqtt connect ... Press Q/q to quit\n\n");
        runResult = mainLoop();
    }

    mosquitto_lib_cleanup();
    logPrintf("exit\n");
    return runResult;
}
