// The console's output on both builds: the log's lines go through one
// output queue to the console, and every way out writes it out first.  Each
// build's console.cpp provides the console itself through the hooks below.
#ifndef ZEMTO_CONSOLE_OUTPUT_H
#define ZEMTO_CONSOLE_OUTPUT_H

#include <stddef.h>

struct OutputQueue;

// Takes the console for the run (what this build changes of it) and starts
// the queue whose writer calls consoleWrite; NULL when there is none.
// Called once, before the first line.
OutputQueue *consoleTake(void);
// Writes one line to the console, for as long as the console takes.
void consoleWrite(const char *data, size_t len);
// Gives the console back what consoleTake changed of it; once, from
// whichever thread comes first.
void consoleGiveBack(void);

// Waits a bounded time until the lines handed to the console and the log
// file so far are written.
void consoleFlushLines(void);

// Hands one line to the console alone: for the log file's own reports,
// which cannot go to the file they are about.
void consoleWriteOnly(const char *data, size_t len);

#endif
