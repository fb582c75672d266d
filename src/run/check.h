// The check before rollout: ZemtoMqtt --check DEVICE-ID EXE-NAME.
//
// It goes as far as a run would go before it waits for commands (the
// settings, the TLS context, one connection attempt with the run's
// failover over the broker's addresses, the login, the subscription to the
// device's topics), reports each step in one line, and leaves again.  It
// announces nothing (no will, no presence, no publication), shows no box,
// touches no process and takes no instance lock; its client identifier is
// its own, so a running instance stays connected.
#ifndef ZEMTO_CHECK_H
#define ZEMTO_CHECK_H

// From the start of the connection attempt to the granted subscription.
#define CHECK_TIME_LIMIT_MS 15000

// With the settings read into the program state, and tlsContext made from
// them when tls is on (NULL otherwise; the check's client takes it over):
// connects under clientId, logs in and subscribes to state.mqttTopic, then
// disconnects.  Returns the exit status: 0 when every step passed; else
// the client library's code for a failed connection or login, as a run's
// would be, EXIT_SETTINGS when the client refuses the TLS context,
// EXIT_NO_CLIENT, EXIT_CHECK_SUBSCRIPTION_REFUSED or EXIT_CHECK_TIMED_OUT.
// When the time ran out during the attempt, the attempt keeps the client
// and state.clientAbandoned is set: the process must end without the
// library's clean-up (see main).
int checkBroker(const char *clientId, void *tlsContext);

#endif
