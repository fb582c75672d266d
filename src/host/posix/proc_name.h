// How a process's executable name is read from /proc, kept apart from the
// live system so that it can be tested from strings.
#ifndef ZEMTO_POSIX_PROC_NAME_H
#define ZEMTO_POSIX_PROC_NAME_H

#include <stddef.h>

// The bare executable file name of a process into out (size bytes, cut to
// fit): the base name of the target of /proc/<pid>/exe (exeLink, without a
// " (deleted)" mark the kernel adds to a removed file), or, when that link
// could not be read (exeLink NULL), the base name of argv[0], the first
// zero-terminated string of /proc/<pid>/cmdline (cmdline, cmdlineLen bytes).
// Empty when neither gives a name.
void exeNameFromProc(const char *exeLink, const char *cmdline, size_t cmdlineLen, char *out,
                     size_t size);

#endif
