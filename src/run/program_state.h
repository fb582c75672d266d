// The one program-wide state record that every part of the run shares.
#ifndef ZEMTO_PROGRAM_STATE_H
#define ZEMTO_PROGRAM_STATE_H

struct mosquitto;
struct ConnectAttempt;

#define DEVICE_ID_MAX 15
#define EXE_NAME_MAX 255
#define SETTING_MAX 255

struct ProgramState {
    struct mosquitto *mosq;
    char deviceId[DEVICE_ID_MAX + 1];
    char exeName[EXE_NAME_MAX + 1];
    char mqttTopic[256];
    // Written only by the message handler; read by the link watchdog.
    bool linkConnected;
    // Our own action announcements published on the current connection whose
    // echo through the device subscription has not come back yet.  The broker
    // hands them back live; they must not start the disconnect procedure
    // again.  The expectation lapses at ownEchoUntilMs and on every
    // (re)connection, so an echo that the broker drops cannot swallow a
    // later remote command.
    int pendingOwnActions;
    // Set when a kill walk left an instance of the watched program running
    // that it was not allowed to end; the run's exit status tells.
    bool killRefused;

    // Deployment settings.
    char brokerHost[SETTING_MAX + 1];
    char brokerUser[SETTING_MAX + 1];
    char brokerPassword[SETTING_MAX + 1];

    // Remote "disconn" commands that the message handler has noted; the main
    // loop acts on them right after the network step, outside the client's
    // callbacks, so that the announcement leaves before the warning box.
    int pendingDisconnects;
    // Until this moment (hostMonotonicMs) a "disconn" may be the echo of our
    // own announcement: two seconds from the end of the last procedure.
    unsigned long long ownEchoUntilMs;
    // The broker refused the device subscription on this connection: it is
    // asked for again at subscribeRetryAtMs (hostMonotonicMs) until granted.
    bool subscriptionRefused;
    unsigned long long subscribeRetryAtMs;
    int brokerPort;
    // The connection; main thread only (run/connector.h).
    // The attempt that holds the client, until the main loop collects it.
    struct ConnectAttempt *connectAttempt;
    // The run ended while an attempt held the client: it was not destroyed.
    bool clientAbandoned;
    // A CONNACK came on the current connection, and its result.
    bool connackSeen;
    int lastConnack;
    // The broker accepted the current connection (a CONNACK with 0).
    bool connectionAccepted;
    // What the last network step or connection attempt said: the run
    // result.  A step on a connection not accepted yet leaves it as it is.
    int stepResult;
    // The reason given last after "connection error!".
    char lastReason[256];
    // Back-off between connection attempts (run/connector.h): the longest
    // pause, 0 for the fixed short one; the pause the next failure waits
    // before its jitter, 0 for the shortest; and, while a pause runs, the
    // moment (hostMonotonicMs) at which the next attempt starts.
    unsigned long long reconnectMaxMs;
    unsigned long long reconnectPauseMs;
    bool reconnectWaiting;
    unsigned long long reconnectAtMs;
    // The longest a network step waits for the socket or the watched
    // program (milliseconds).
    unsigned idleWaitMs;
    // Presence (empty: off): the topic of the last will "offline" and of the
    // "online" published after each accepted connection.
    char statusTopic[256];
    // "online" is to be published right after this network step: the
    // connection was accepted, or an "offline" came while it stands.
    bool statusOnlineDue;
};

extern ProgramState state;

#endif
