// The console control handler: reports the event and decides whether the
// run goes on.
#ifndef ZEMTO_CTRL_HANDLER_H
#define ZEMTO_CTRL_HANDLER_H

// controlType is one of the CTRL_EVENT_* codes of host/host.h.  Answers true
// when the event is handled here (no further handler is called) and false to
// pass it on to the system's default, which ends the process.  Touches
// nothing but the console output: on Windows the system calls it on a
// thread of its own (on POSIX the main thread's waits do, host.h).
bool ctrlHandler(unsigned long controlType);

#endif
