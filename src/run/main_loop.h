// The program's only loop.
#ifndef ZEMTO_MAIN_LOOP_H
#define ZEMTO_MAIN_LOOP_H

#define KEY_Q 81
#define KEY_q 113

// The longest a network step waits when nothing happens, in milliseconds:
// the keyboard, read between steps while the link is down, and the
// keep-alive are served at least this often.  Chosen at link time: the
// program's own (run/idle_wait.cpp), as long as mosquitto_loop's default;
// a build for tests links a longer one.
extern const unsigned networkIdleWaitMs;

// Turns the client's network loop until the quit key or the link watchdog
// ends the run; the client is destroyed by then.  Returns the result of the
// last network step.
int mainLoop(void);

#endif
