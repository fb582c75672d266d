// The one program-wide state record that every part of the run shares.
#ifndef ZEMTO_PROGRAM_STATE_H
#define ZEMTO_PROGRAM_STATE_H

struct mosquitto;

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
    // again.  Cleared on every (re)connection, so a lost echo can never
    // swallow a later remote command for long.
    int pendingOwnActions;

    // Deployment settings.
    char brokerHost[SETTING_MAX + 1];
    char brokerUser[SETTING_MAX + 1];
    char brokerPassword[SETTING_MAX + 1];
    int brokerPort;
};

extern ProgramState state;

#endif
