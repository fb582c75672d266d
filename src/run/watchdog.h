// While the link is reported up, the watched program must keep running.
#ifndef ZEMTO_WATCHDOG_H
#define ZEMTO_WATCHDOG_H

enum WatchdogVerdict {
    WATCHDOG_IDLE,      // link not up: the iteration goes on to the keyboard
    WATCHDOG_RUNNING,   // link up and the program runs: end the iteration
    WATCHDOG_END_RUN,   // the program is gone: announced, client destroyed
};

WatchdogVerdict linkWatchdog(void);

#endif
