// The log file inside the host layer: the decision when it starts anew
// (shared logic) and the platform's half, the file itself
// (src/host/posix/log_file.cpp, src/host/win/log_file.cpp).
#ifndef ZEMTO_LOG_FILE_H
#define ZEMTO_LOG_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "host/output_queue.h"

// True when a line of len bytes is to start a new file, the present one,
// size bytes long, being renamed NAME.1: it would take the file past
// maxBytes (0: no bound).  An empty file takes any line, however long, so
// that no line is ever split or lost to the bound.
bool logFileMustRotate(unsigned long long size, size_t len, unsigned long long maxBytes);

// The name the present file is kept under once a new one starts; false
// when it does not fit out.
bool logFileRotatedName(const char *path, char *out, size_t size);

// An open log file; LOG_FILE_CLOSED for none.
typedef intptr_t LogFileHandle;
#define LOG_FILE_CLOSED ((LogFileHandle)-1)

// The file's full path for name: an absolute name as it is, a relative one
// in the user's own data folder, which is created (for its owner alone)
// when missing.  False with the reason in why.
bool logFilePath(const char *name, char *path, size_t size, char *why, size_t whySize);

// The platform's half of logFilePath: the user's own data folder for the
// log into out, made (for its owner alone) when missing.  False with the
// reason in why.
bool logFileFolder(char *out, size_t size, char *why, size_t whySize);

// Opens the file at path to append to, created readable by its owner alone,
// never through a link, and only when it is a regular file that no other
// user may read; *size is its length.  False with the reason in why.
bool logFileOpen(const char *path, LogFileHandle *file, unsigned long long *size, char *why,
                 size_t whySize);

// Appends the len bytes, size being the file's length before them.  On a
// failure the file is cut back to size, so that no part of the line stays,
// and false comes with the reason in why.
bool logFileWrite(LogFileHandle file, const char *data, size_t len, unsigned long long size,
                  char *why, size_t whySize);

void logFileClose(LogFileHandle file);

// Renames the file at from to to, replacing to; possible while from is open.
// False with the reason in why; *gone is then set when nothing is at from
// (someone took the file away while it was open).
bool logFileRename(const char *from, const char *to, bool *gone, char *why, size_t whySize);

// Room for lines on their way to the file: four times the console's, so
// that a burst which a stalled console must partly drop reaches the file
// whole even when the file's writer has not yet run at all (a small
// machine's scheduler may hold it back for the whole burst).  Memory is
// taken line by line, so room that is not used costs nothing.
#define LOG_FILE_QUEUE_BYTES (4 * OUTPUT_QUEUE_BYTES)

// The queue whose own writer thread calls sink for each line (on POSIX it
// takes no signal, as the console's writer).
OutputQueue *logFileQueue(void (*sink)(const char *data, size_t len));

// The shared half (src/host/log_file.cpp), for hostWriteOut and the ways
// out: hands one line to the file (or keeps it until the file is decided
// on), and waits a bounded time until the lines handed in are written.
void logFileLine(const char *data, size_t len);
void logFileFlush(void);

#endif
