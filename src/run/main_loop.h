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

#endif
