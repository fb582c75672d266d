// The program's only loop.
#ifndef ZEMTO_MAIN_LOOP_H
#define ZEMTO_MAIN_LOOP_H

#define KEY_Q 81
#define KEY_q 113

// Turns the client's network loop until the quit key or the link watchdog
// ends the run; the client is destroyed by then.  Returns the result of the
// last network step.
int mainLoop(void);

#endif
