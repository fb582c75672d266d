// Host services: everything ZemtoMqtt needs of the PC it runs on.
//
// Two implementations provide these functions with the same file names,
// src/host/posix/ and src/host/win/; the build picks one.  The code in
// src/run/ and src/messaging/ sees only this header.  System errors are
// turned into the small results declared here; callers decide what to log.
#ifndef ZEMTO_HOST_H
#define ZEMTO_HOST_H

#include <stddef.h>
#include <stdio.h>

// ---- time, output, pause -------------------------------------------------

struct HostTime {
    int year, month, day, hour, minute, second, millisecond;
};

// The local wall-clock time, read once.
void hostLocalTime(HostTime *t);

// Writes len bytes to standard output in one call, unbuffered, so that a
// line is never split by another thread and is never lost when the process
// is ended from outside.
void hostWriteOut(const char *data, size_t len);

void hostSleepMs(unsigned ms);

// ---- message box -----------------------------------------------------------

// Shows a box with an OK button and waits until the person dismisses it.
// Returns at once where no box can be shown.
void hostMessageBox(const char *text, const char *caption, bool systemModal);

// ---- keyboard ----------------------------------------------------------------

// Is a key code waiting?  Never blocks.  (_kbhit)
bool hostKeyWaiting(void);
// Reads one waiting key code without echo.  (_getch)  Call only after
// hostKeyWaiting() answered true.
int hostReadKey(void);

// ---- console control events ---------------------------------------------------

// The Windows console's event codes; the POSIX layer maps signals onto them.
enum {
    CTRL_EVENT_C = 0,
    CTRL_EVENT_BREAK = 1,
    CTRL_EVENT_CLOSE = 2,
    CTRL_EVENT_LOGOFF = 5,
    CTRL_EVENT_SHUTDOWN = 6,
};

// Registers ctrlHandler (src/host/ctrl_handler.cpp) for the console's
// control events.  false when registration failed.
bool hostInstallCtrlHandler(void);

// ---- process list ---------------------------------------------------------------

struct ProcessEntry {
    char exeFile[260];  // bare executable file name, no path
    unsigned long pid;
};

struct ProcessSnapshot;  // opaque, one platform's own

// A snapshot of all processes; NULL when none could be taken.
ProcessSnapshot *processSnapshotOpen(void);
// The entries one after the other (the first call yields the first entry);
// false at the end of the list or on failure.
bool processSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry);
void processSnapshotClose(ProcessSnapshot *snap);
// Opens the process with the right to end it, ends it unconditionally with
// exit code 0 and closes it again; true when the termination was started.
bool processTerminate(unsigned long pid);
// True when the process pid runs now under exactly this executable name.
// False when it is gone, cannot be inspected, or the platform offers no
// cheaper look than a snapshot: the caller then walks the list.
bool processHasName(unsigned long pid, const char *name);

// ---- files -----------------------------------------------------------------------

// The folder that holds the running executable, without a trailing
// separator; false when it cannot be found.
bool hostExeDir(char *out, size_t size);
// The separator between a folder and a file name.
char hostPathSeparator(void);
// True when the open file may be read by users other than its owner: group
// or others on POSIX; on Windows an access list that lets anyone but the
// owner, SYSTEM and the Administrators read it (or that cannot be read).
bool hostFileReadableByOthers(int fd);

enum HostOpenResult {
    HOST_OPEN_OK,
    HOST_OPEN_MISSING,      // no such file
    HOST_OPEN_NOT_REGULAR,  // a folder, a pipe, a device...
    HOST_OPEN_FAILED,       // why holds the system's reason
};
// Opens the file at path (UTF-8) for reading, once: what is then checked is
// what is read, and a named pipe or device never holds the caller (it is
// opened without waiting and refused).  Only a regular file gives
// HOST_OPEN_OK and *file, which the caller closes with fclose.
HostOpenResult hostOpenRegularFile(const char *path, FILE **file, char *why, size_t whySize);
// True when the open file belongs to the program's own user or to root
// (POSIX); on Windows the access list check stands for this too.
bool hostFileOwnerTrusted(int fd);
// The command that makes the file at path readable by its owner alone, for
// an error line ("chmod 600 PATH", an icacls command on Windows).
void hostPrivateFileFix(const char *path, char *out, size_t size);
// True when path does not depend on the working folder.
bool hostPathIsAbsolute(const char *path);
// An environment variable as UTF-8 text (the wide environment on Windows),
// or NULL.  The text stays valid until the next call for the same name, or
// until hostForgetEnv, which wipes every copy handed out (the password is
// among them).
const char *hostGetEnv(const char *name);
void hostForgetEnv(void);

// ---- TLS trust ---------------------------------------------------------------------

// Adds the system's trusted root certificates to an OpenSSL SSL_CTX*;
// false when none could be added.
bool hostLoadSystemTrust(void *sslCtx);

#endif
