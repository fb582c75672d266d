// Finding and ending the watched program by its executable file name.
#ifndef ZEMTO_PROCESS_WATCH_H
#define ZEMTO_PROCESS_WATCH_H

// True when at least one running process has exactly this executable name
// (byte for byte, whole string).  A process list that cannot be read
// answers false.
bool findProcess(const char *name);

// Ends every process of this executable name, without waiting for them.
// The first termination that fails ends the walk.
void killProcess(const char *name);

#endif
