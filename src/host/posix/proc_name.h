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

// Where the name of a process comes from, given errno of reading its
// /proc/<pid>/exe link (0 when it was read) and whether the process is of
// the program's own user.  A process may claim any name through its argv[0],
// so argv[0] stands in only for our own user's processes (which may end up
// unreadable, e.g. by making themselves non-dumpable); another user's process
// whose executable cannot be read has no name and matches nothing.  ENOENT:
// no memory image at all (a kernel thread, a process that has ended).
enum ProcNameSource { PROC_NAME_EXE, PROC_NAME_ARGV0, PROC_NAME_NONE };
ProcNameSource procNameSource(int exeErrno, bool ownUser);

// The real and effective user ids from the text of /proc/<pid>/status
// (len bytes, the line "Uid:\treal\teffective\tsaved\tfs"); false when
// the text holds no such line.
bool procStatusUids(const char *status, size_t len, unsigned long *realUid,
                    unsigned long *effectiveUid);

#endif
