// The one program-wide state record.  The client library's callbacks carry
// no user data, so what they and the main loop share lives here, below both
// the messaging (which the callbacks are) and the run (which drives them).
// Each group is one concern; each field names the files that write it.
// Everything runs on the main thread, except where a field says otherwise.
#ifndef ZEMTO_PROGRAM_STATE_H
#define ZEMTO_PROGRAM_STATE_H

#include "messaging/topics.h"

struct mosquitto;
struct ConnectAttempt;

struct ProgramState {
    // ---- who we are: set once at the start (run/main.cpp) ----------------
    // From the command line, which checks their lengths (run/command_line.h).
    char deviceId[16];
    char exeName[256];
    // The subscription filter over the device's tree.
    char mqttTopic[TOPIC_SIZE];
    // Presence (empty: off): the topic of the last will "offline" and of the
    // "online" published after each accepted connection; from the settings.
    char statusTopic[TOPIC_SIZE];

    // ---- the broker, from the settings (run/main.cpp) --------------------
    // Sized as the settings' own fields (run/settings.h), which check them.
    // brokerHost and brokerPort are also read by the connection attempt's
    // thread (run/connector.cpp): they are set before the first attempt
    // starts and never change.
    char brokerHost[256];
    char brokerUser[256];
    // Wiped by run/main.cpp as soon as the client has its own copy.
    char brokerPassword[256];
    int brokerPort;

    // ---- the client and its connection -----------------------------------
    // Created by run/main.cpp; NULL again once released (run/connector.cpp).
    struct mosquitto *mosq;
    // The attempt that holds the client, until the main loop collects it
    // (run/connector.cpp); NULL while none runs.
    struct ConnectAttempt *connectAttempt;
    // The run ended while an attempt held the client: it was not destroyed
    // (run/connector.cpp).
    bool clientAbandoned;
    // A CONNACK came on the current connection, and its result: cleared by
    // each attempt's start (run/connector.cpp), set by onConnect
    // (messaging/connection_events.cpp).
    bool connackSeen;
    int lastConnack;
    // The broker accepted the current connection (a CONNACK with 0): set by
    // onConnect, cleared by onDisconnect (messaging/connection_events.cpp)
    // and by a failed step or attempt (run/main_loop.cpp).
    bool connectionAccepted;
    // What the last network step or connection attempt said: the run
    // result.  A step on a connection not accepted yet leaves it as it is
    // (run/main_loop.cpp).
    int stepResult;
    // The reason given last after "connection error!", forgotten on an
    // accepted connection (run/connector.cpp).
    char lastReason[256];
    // The broker refused the device subscription on this connection: it is
    // asked for again at subscribeRetryAtMs (hostMonotonicMs) until granted
    // (messaging/connection_events.cpp).
    bool subscriptionRefused;
    unsigned long long subscribeRetryAtMs;
    // "online" is to be published right after this network step: the
    // connection was accepted (messaging/connection_events.cpp), or an
    // "offline" came while it stands; cleared once handled
    // (messaging/presence.cpp).
    bool statusOnlineDue;
    // The message id of the last publication handed to the client, 0 once
    // the broker has acknowledged it (messaging/publish.cpp).
    int unacknowledgedMid;

    // ---- pauses between connection attempts ------------------------------
    // The longest pause, 0 for the fixed short one (run/main.cpp, from the
    // settings).
    unsigned long long reconnectMaxMs;
    // The pause the next failure waits before its jitter, 0 for the
    // shortest: doubled at each failure, back to 0 on an accepted
    // connection (run/connector.cpp).
    unsigned long long reconnectPauseMs;
    // While a pause runs, the moment (hostMonotonicMs) at which the next
    // attempt starts (run/main_loop.cpp).
    bool reconnectWaiting;
    unsigned long long reconnectAtMs;
    // The longest a network step waits for the socket or the watched
    // program, in milliseconds (run/main.cpp).
    unsigned idleWaitMs;

    // ---- the remote link and the commands --------------------------------
    // The link as last reported: set and cleared by the remote side's link
    // reports (messaging/message_handler.cpp), cleared by our own "false"
    // (run/disconnect.cpp).  The watchdog acts while it is set.
    bool linkConnected;
    // Remote "disconn" commands noted by the message handler
    // (messaging/message_handler.cpp); the main loop acts on them right
    // after the network step, outside the client's callbacks, so that the
    // announcement leaves before the warning box (run/disconnect.cpp counts
    // them off).
    int pendingDisconnects;
    // Our own announcements whose echo has not come back yet, and the end of
    // the window in which a "disconn" may be such an echo or another
    // instance's announcement: written only by messaging/own_announcement.cpp,
    // which explains the rule.
    int pendingOwnActions;
    unsigned long long ownEchoUntilMs;
    // A kill walk left an instance of the watched program running that it
    // was not allowed to end; the run's exit status tells
    // (run/disconnect.cpp).
    bool killRefused;
};

extern ProgramState state;

#endif
