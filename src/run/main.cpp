// ZemtoMqtt: ties the life of one local program to a remote link announced
// over MQTT.  Usage: ZemtoMqtt DEVICE-ID EXE-NAME
#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>

#include <random>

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

static const char *environmentValue(const char *name)
{
    return getenv(name);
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
    if (!loadSettings(&settings, environmentValue, error, sizeof error)) {
        logPrintf("%s", error);
        return false;
    }
    memcpy(state.brokerHost, settings.host, sizeof state.brokerHost);
    memcpy(state.brokerUser, settings.user, sizeof state.brokerUser);
    memcpy(state.brokerPassword, settings.password, sizeof state.brokerPassword);
    memset(&settings, 0, sizeof settings);
    return true;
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
        return EXIT_ALREADY_RUNNING;
    case INSTANCE_LOCK_FAILED: {
        logPrintf("instance lock: %s; going on without it\n", lockError);
        // Without the lock another run may hold the same identifier: this
        // one takes one of its own, so that neither throws the other off.
        std::random_device random;
        size_t used = strlen(identity);
        snprintf(identity + used, sizeof identity - used, "\nrun %08x%08x", (unsigned)random(),
                 (unsigned)random());
        formatClientId(clientId, state.deviceId, state.exeName, identity);
        break;
    }
    }

    if (!hostInstallCtrlHandler())
        logPrintf("Error: SetConsoleCtrlHandler\n");

    mosquitto_lib_init();
    state.mosq = createClient(clientId);
    if (!state.mosq) {
        logPrintf("error mosquitto_new!\n");
        runResult = EXIT_NO_CLIENT;
    } else {
        mosquitto_username_pw_set(state.mosq, state.brokerUser,
                                  state.brokerPassword[0] ? state.brokerPassword : NULL);
        // On a thread of its own, completed by the main loop's network
        // steps, so that a name server or a broker that does not answer
        // cannot hold the start.  A failed first attempt is reported by the
        // loop, which tries again.
        connectAttemptStart(true);
        logPrintf("Mqtt connect ... Press Q/q to quit\n\n");
        runResult = mainLoop();
    }

    // A connection attempt that still holds the client may still be using
    // the library.
    if (!state.clientAbandoned)
        mosquitto_lib_cleanup();
    logPrintf("exit\n");
    return runResult;
}
