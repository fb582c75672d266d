// While the link is reported up, the watched program must keep running.
#ifndef ZEMTO_WATCHDOG_H
#define ZEMTO_WATCHDOG_H

// What the main loop's iteration does next.  While the link is up the
// keyboard is not read: the quit key cannot end a watch.
enum WatchdogVerdict {
    WATCHDOG_KEYBOARD_READ,      // link not up: the iteration goes on to the keyboard
    WATCHDOG_KEYBOARD_NOT_READ,  // link up and the program runs: the iteration ends
    WATCHDOG_END_RUN,            // the program is gone: announced, client destroyed
};

WatchdogVerdict linkWatchdog(void);

#endif
