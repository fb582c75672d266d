// The run's exit statuses besides the result of the last network step or
// connection attempt, which is libmosquitto's error code (0 to 31 in the
// library's 2.0 series).  Ours start at 64 so that none can be taken for
// one of the library's.  The README's "Exit status" table lists them all.
#ifndef ZEMTO_EXIT_STATUS_H
#define ZEMTO_EXIT_STATUS_H

#define EXIT_RUN_OK 0
// A settings error.  libmosquitto's MOSQ_ERR_PROTOCOL is 2 as well; only a
// settings error ends the run before the "Mqtt connect ..." line.
#define EXIT_SETTINGS 2
// The MQTT client could not be created ("error mosquitto_new!").
#define EXIT_NO_CLIENT 64
// Another instance for the same device and watched program runs on this PC.
#define EXIT_ALREADY_RUNNING 65
// A check (ZemtoMqtt --check) whose login the broker accepted but whose
// subscription to the device's topics it refused (its access rules).
#define EXIT_CHECK_SUBSCRIPTION_REFUSED 66
// A check that was not through within its time: no answer to the
// connection (a name server or a broker that does not answer, packets
// that vanish), to the login or to the subscription.
#define EXIT_CHECK_TIMED_OUT 67
// A kill walk found an instance of the watched program that it was not
// allowed to end (another user's, an elevated one): it still runs.
#define EXIT_KILL_REFUSED 80

#endif
