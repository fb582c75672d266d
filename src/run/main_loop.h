// The program's only loop.
#ifndef ZEMTO_MAIN_LOOP_H
#define ZEMTO_MAIN_LOOP_H

#define KEY_Q 81
#define KEY_q 113

// The longest a network step waits when nothing happens, as long as
// mosquitto_loop's own default: the keyboard, read between steps while the
// link is down, and the keep-alive are served at least this often.  A build
// for tests may make it longer.
#ifndef NETWORK_IDLE_WAIT_MS
#define NETWORK_IDLE_WAIT_MS 1000
#endif

// Turns the client's network loop until the quit key or the link watchdog
// ends the run; the client is destroyed by then.  Returns the result of the
// last network step.
int mainLoop(void);

// One network step of state.mosq, as the loop makes it: waits up to
// state.idleWaitMs for the socket (or the watched program's end while the
// link is up), then reads, writes and serves the keep-alive; the client's
// callbacks run inside.  Returns the library's result, with errno as the
// library or the wait left it.  Call only while no connection attempt
// holds the client.
int clientStep(void);

#endif
