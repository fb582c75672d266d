// The MQTT client identifier of a run.
#ifndef ZEMTO_CLIENT_ID_H
#define ZEMTO_CLIENT_ID_H

// The most every MQTT 3.1.1 broker must accept, with the terminating zero.
#define CLIENT_ID_SIZE 24
#define CLIENT_ID_DEVICE_CHARS 12
#define CLIENT_ID_HASH_CHARS 11

// The identifier for deviceId and exeName on the PC with this identity:
// the letters and digits of deviceId (at most the first 12 of them), then
// 11 characters, 0-9a-zA-Z, of a 64-bit FNV-1a hash of the device id, the
// watched program's name and the PC's identity.  1 to 23 characters from
// 0-9a-zA-Z; the same for the same three, run after run.
void formatClientId(char out[CLIENT_ID_SIZE], const char *deviceId, const char *exeName,
                    const char *identity);

// The identifier of a check (ZemtoMqtt --check) on the same three: made
// as the run's, but with a hash that also covers the word "check", cut to
// its first 20 characters and followed by "chk".  So it is never the run's
// (whose hash characters follow the device's where the check's "chk" or
// other hash characters stand), and a check beside a running instance does
// not throw it off the broker; 4 to 23 characters from 0-9a-zA-Z, the
// device still readable in the broker's log.
void formatCheckClientId(char out[CLIENT_ID_SIZE], const char *deviceId, const char *exeName,
                         const char *identity);

#endif
