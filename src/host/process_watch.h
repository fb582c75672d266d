// Finding and ending the watched program by its executable file name.
#ifndef ZEMTO_PROCESS_WATCH_H
#define ZEMTO_PROCESS_WATCH_H

// True when at least one running process has exactly this executable name
// (byte for byte, whole string), among those hostProcessInScope counts.  A
// process list that cannot be read answers false.
bool findProcess(const char *name);

// The process that the last findProcess found running, 0 when it found
// none: the one whose end the network step waits for as well.
unsigned long foundProcessId(void);

// Ends every process of this executable name that hostProcessInScope
// counts and that may be ended, without waiting for them, and logs one line
// for each that may not.  Returns "all ended": true when none was left
// running (also when there was none, or the list could not be read), false
// when at least one was.
bool killProcess(const char *name);

// Like findProcess, but a process that the last killProcess ended does not
// count, though the system may list it for a moment after the kill.
bool findProcessLeftToEnd(const char *name);

#endif
