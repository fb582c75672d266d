// The program's own exit statuses, beside the result of the last network
// step (libmosquitto's error numbers, 0 to 31).
#ifndef ZEMTO_EXIT_STATUS_H
#define ZEMTO_EXIT_STATUS_H

// A kill walk found an instance of the watched program that it was not
// allowed to end (another user's, an elevated one): it still runs.
#define EXIT_KILL_REFUSED 80

#endif
