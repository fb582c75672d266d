// Host services: everything ZemtoMqtt needs of the PC it runs on.
//
// Files: shared by both builds, the same code on each, are the ones beside
// this header (process_watch, ctrl_handler, text_escape, text_scan,
// line_ends, log, log_file, log_rotation, console_output, output_queue,
// address); the two implementations of the functions declared here and in
// lock.h are src/host/posix/ and src/host/win/, with the same file names,
// and the build picks one.  The code in src/run/ and src/messaging/ sees
// only this layer.  System errors are turned into the small results
// declared here; callers decide what to log.
//
// Names: the functions each system implements for the layers above (here
// and in lock.h) start with "host"; the shared modules and the hooks
// between host files are named for what they do.
//
// Waits: every wait of the main thread (hostSleepMs, hostWaitSocket,
// hostMessageBox, hostWaitForKey) serves the console's control events while
// it lasts, and the main thread waits nowhere else: so an event that ends
// the run (Ctrl-Break, the window closing, a shutdown) is never held by it.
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

// Hands one line (len bytes) to standard output and returns without waiting
// for the console.  The line goes out whole, in one write, in the order the
// lines were handed in.  Only when the console has not yet taken the lines
// before it, a queue full of them, is it dropped (and counted in a later
// line).
void hostWriteOut(const char *data, size_t len);

// Every way out calls this: writes the lines not yet written, waiting a
// bounded time for a console that does not take output, and gives the
// console back what the run changed of it (the terminal's mode; on Windows
// the console's code page and QuickEdit mode).  Lines handed in later still
// go out.  The exit calls it too where no way out did.
void hostFlushOutput(void);

void hostSleepMs(unsigned ms);

// ---- the log file ------------------------------------------------------------

// Every line handed to hostWriteOut is also kept from the start, so that a
// log file opened once the settings are read begins with the lines written
// before.  This decides: name NULL or empty forgets them and keeps no file;
// otherwise the file (a relative name in the user's own data folder, which
// is created) is opened once, created readable by its owner alone and never
// through a link, and from here on gets every line the console gets, the
// kept ones first, on a writer of its own.  Past maxKib KiB (0: no bound) a
// line starts the file anew, the old one kept as NAME.1.  False with one
// line in error when the file cannot be opened.  Called once.
bool hostLogFileStart(const char *name, unsigned long maxKib, char *error, size_t errorSize);

// Milliseconds since an arbitrary start; never goes back, whatever is done
// to the wall clock.  For the run's own deadlines.
unsigned long long hostMonotonicMs(void);

// ---- message box -----------------------------------------------------------

// Shows a box with an OK button and waits until the person dismisses it.
// Returns at once where no box can be shown.
void hostMessageBox(const char *text, const char *caption, bool systemModal);

// True where a box can be shown to a person.  Windows: the process's window
// station is the visible one (not so for a service, session 0, or a task
// that runs whether the user is logged on or not); when the system cannot
// say, false, since a box that waits for nobody would stop the kill after
// it.  A locked PC or a disconnected remote session still counts as
// visible: the box waits there for the person to come back.  POSIX: always
// true, since the box there already finds out by itself and returns at once
// where it has neither a display nor a terminal to show itself on.
bool hostDesktopVisible(void);

// ---- keyboard ----------------------------------------------------------------

// Is a key code waiting?  Never blocks.  (_kbhit)
bool hostKeyWaiting(void);
// Reads one waiting key code without echo.  (_getch)  Call only after
// hostKeyWaiting() answered true.
int hostReadKey(void);

// ---- a console of its own ---------------------------------------------------

// True when no other process shares the console (Windows: started by a
// double-click or a shortcut, not from a command prompt): it closes when the
// program ends, and what was written to it goes unread.  Always false on
// POSIX, where a terminal outlives the program.
bool hostConsoleIsOwn(void);
// Waits for one key press on the console.
void hostWaitForKey(void);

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
// control events.  false when registration failed.  Called before the
// first line is handed to hostWriteOut: that line takes the console for the
// run (the terminal's mode; the code page and QuickEdit on Windows), and an
// event that ends the process gives it back only through the handler.
bool hostInstallCtrlHandler(void);

// ---- process list ---------------------------------------------------------------

struct ProcessEntry {
    char exeFile[260];  // bare executable file name, no path
    unsigned long pid;
};

struct ProcessSnapshot;  // opaque, one platform's own

// A snapshot of all processes; NULL when none could be taken.
ProcessSnapshot *hostProcessSnapshotOpen(void);
// The entries one after the other (the first call yields the first entry);
// false at the end of the list or on failure.
bool hostProcessSnapshotNext(ProcessSnapshot *snap, ProcessEntry *entry);
void hostProcessSnapshotClose(ProcessSnapshot *snap);
// What became of one process the kill walk found.
enum ProcessEndResult {
    PROCESS_ENDED,    // its termination was started
    PROCESS_NOT_IT,   // gone, or the id now belongs to a process of another name
    PROCESS_REFUSED,  // it runs under that name and may not be ended
};
// Ends the process pid unconditionally (exit code 0 on Windows, SIGKILL on
// POSIX), not waited for; but only when it still runs under exactly this
// executable name.  The process is opened first and its name checked
// through what was opened, so that an id reused since the snapshot cannot
// lead the kill to another program.
ProcessEndResult hostProcessTerminate(unsigned long pid, const char *name);
// True when the process pid is one of those the program watches and ends
// (asked only of processes of the watched name).  Windows: where a box can
// be shown (hostDesktopVisible), only those of the program's own session,
// the person's whom the box warns; where none can, those of every session.
// POSIX: every process (only the user's own may be ended anyway).
bool hostProcessInScope(unsigned long pid);
// True when the process pid runs now under exactly this executable name.
// False when it is gone, cannot be inspected, or the platform offers no
// cheaper look than a snapshot: the caller then walks the list.
bool hostProcessHasName(unsigned long pid, const char *name);

// ---- secrets -----------------------------------------------------------------------

// Overwrites n bytes at p with zeros in a way the compiler may not drop as a
// dead store.
void hostWipe(void *p, size_t n);
// Erases the n bytes of this thread's stack below the caller's frame, where
// a deeper call has left a secret in its frames (the settings reader, the
// password).  On POSIX the pages are given back to the system, which hands
// them out again zero-filled when they are next touched; on Windows they
// are overwritten.
void hostEraseStackBelow(size_t n);
// Wipes the value of the environment variable name where it is stored and
// removes the variable, so that neither a child nor a reader of the
// process's environment sees it.
void hostForgetEnv(const char *name);
// Makes sure this process never writes a core dump (its memory holds the
// broker password); false when that could not be set.  Windows: a crash
// ends the process before Error Reporting sees it, and the program is
// among the current user's exclusions from Error Reporting (false when
// that entry could not be made).
bool hostNoCoreDumps(void);

// ---- memory ------------------------------------------------------------------

// Lets every thread allocate from one heap, where the C library would give
// each further thread one of its own.  Call first, before any thread starts.
void hostUseOneHeap(void);

// ---- files -----------------------------------------------------------------------

// The folder that holds the running executable, without a trailing
// separator; false when it cannot be found.
bool hostExeDir(char *out, size_t size);
// The folders that the settings file is looked for in when none is named,
// in order: the first that holds one is read.  Writes the index-th (from 0)
// into out, without a trailing separator, and returns true; false past the
// last.  A folder this system cannot tell (no home folder, say, or one too
// long for out) comes back empty, for the caller to pass over.
bool hostSettingsFolder(int index, char *out, size_t size);
// The separator between a folder and a file name.
char hostPathSeparator(void);
// True when the open file may be read by users other than its owner: group
// or others on POSIX; on Windows an access list that lets anyone but the
// running user, SYSTEM and the Administrators read it or change its access
// list or owner (or that cannot be read).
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
// (POSIX), or to the running user, SYSTEM or the Administrators (Windows).
bool hostFileOwnerTrusted(int fd);
// The command that makes the file at path readable by its owner alone, for
// an error line ("chmod 600 PATH"; on Windows an icacls command that gives
// the running user, SYSTEM and the Administrators alone access).
void hostPrivateFileFix(const char *path, char *out, size_t size);
// What an error line says of a file whose owner is not trusted: who must
// own it, and on Windows the command that makes the running user its
// owner.
void hostTrustedOwnerFix(const char *path, char *out, size_t size);
// True when path does not depend on the working folder.
bool hostPathIsAbsolute(const char *path);
// An environment variable as UTF-8 text (the wide environment on Windows),
// or NULL.  The text stays valid until the next call for the same name, or
// until hostForgetEnvCopies, which wipes every copy handed out (the password is
// among them).
const char *hostGetEnv(const char *name);
void hostForgetEnvCopies(void);

// ---- TLS trust ---------------------------------------------------------------------

// Adds the system's trusted root certificates to an OpenSSL SSL_CTX*;
// false when none could be added.
bool hostLoadSystemTrust(void *sslCtx);
// OpenSSL found no trusted issuer for the chain a TLS server showed: hands
// the chain (count DER certificates of lengths[i] bytes, the server's own
// first) and the server's name as written to the system's own chain check,
// on a thread of its own, and returns at once.  Where that check builds the
// chain to a root it trusts for that name (Windows fetches the roots it
// keeps only on its servers as it builds one), the root joins the trust
// store of sslCtx (an OpenSSL SSL_CTX*) for the handshakes after this one.
// False when no check was started: the system has none (POSIX, whose trust
// store is its files), one is still under way, or this same chain was
// refused a moment ago.
bool hostCheckChainLater(void *sslCtx, const unsigned char *const *certs, const int *lengths,
                         int count, const char *name);

// ---- waiting for the network or the watched program -------------------------

// What ended a wait.
enum {
    HOST_WAKE_READ = 1,     // the socket has data, or was closed or failed
    HOST_WAKE_WRITE = 2,    // the socket takes more output
    HOST_WAKE_PROCESS = 4,  // the process named to hostWatchProcess has ended
};

// Waits at most timeoutMs until the socket (as mosquitto_socket gives it)
// can be read, or written when wantWrite, or until the watched process has
// ended.  Returns the HOST_WAKE_ bits of what happened, 0 when the time ran
// out, or -1 on a failure of the wait itself with *error the system's code
// (0 for a wait cut short by a signal, which is no failure).
int hostWaitSocket(int sock, bool wantWrite, unsigned timeoutMs, int *error);
// The process whose end also ends hostWaitSocket's waits; 0 for none.  Held
// open until another one is named, so that an id reused meanwhile cannot
// stand in for it; once its end has woken a wait it wakes no other, even
// when it is named again.  Where the system offers no way to wait for a
// process, the waits only see the socket.
void hostWatchProcess(unsigned long pid);

// The binary form of an IPv4 or IPv6 address written as text, into out (16
// bytes); its length, 4 or 16, or 0 when text is not an address (a name).
int hostParseAddress(const char *text, unsigned char out[16]);

// ---- threads -----------------------------------------------------------------

// Runs task(arg) on another thread, detached: a new one, or on POSIX one
// whose earlier task has finished.  false when none could be started;
// *error is then the system's error code.
bool hostStartThread(void (*task)(void *), void *arg, int *error);

// ---- error texts -----------------------------------------------------------------

// The system's text for an error code as libmosquitto leaves it in errno
// after a failed connection: a socket error, or a name look-up's own code
// when lookup is set.
void hostErrorText(int code, bool lookup, char *out, size_t size);

// ---- this instance -------------------------------------------------------------

// The PC's identity, the same from run to run: the machine id and the
// host name (POSIX), the MachineGuid and the computer name (Windows).
// False when neither part could be read.
bool hostMachineIdentity(char *out, size_t size);

// 32 bits from the system's random source, without waiting for it; 0 when
// it cannot be read.
unsigned hostRandom(void);

enum InstanceLock {
    INSTANCE_LOCK_TAKEN,  // held by this process until it ends
    INSTANCE_LOCK_HELD,   // another process holds it
    INSTANCE_LOCK_FAILED, // the lock could not be used; *error says why
};

// Takes the PC-wide lock called name (letters and digits only) for the rest
// of the process's life, whichever user runs it: a locked file in a
// system-wide folder (POSIX), a global named mutex (Windows).
InstanceLock hostInstanceLock(const char *name, char *error, size_t errorSize);

#endif
