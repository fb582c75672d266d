// Local time, the console output, pause and keyboard on POSIX.
#include <errno.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "host/console_output.h"
#include "host/host.h"
#include "host/lock.h"
#include "host/output_queue.h"
#include "host/posix/terminal.h"
#include "host/posix/waits.h"
#include "host/posix/writer_queue.h"

void hostLocalTime(HostTime *t)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
    t->millisecond = (int)(ts.tv_nsec / 1000000);
}

// The whole line, however many calls the system takes for it.  Runs on the
// output queue's writer thread.
void consoleWrite(const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // nowhere left to report to
        }
        data += n;
        len -= (size_t)n;
    }
}

OutputQueue *consoleTake(void)
{
    // Windows has no SIGPIPE: a write to a closed pipe or socket fails there
    // and the run goes on.  Here its default action would end the watchdog
    // silently once the console's reader or the broker went away mid-write.
    // The first line is written before any connection exists.
    signal(SIGPIPE, SIG_IGN);
    // A file, or /dev/null, takes every line at once: the lines need no
    // thread of their own to wait on it, and the run is a thread lighter.
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 &&
        (S_ISREG(out.st_mode) || (S_ISCHR(out.st_mode) && out.st_rdev == makedev(1, 3))))
        return outputQueueCreateDirect(consoleWrite);
    return writerQueueCreate(consoleWrite, OUTPUT_QUEUE_BYTES);
}

OutputQueue *writerQueueCreate(void (*sink)(const char *data, size_t len), size_t bytes)
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    OutputQueue *q = outputQueueCreate(sink, bytes);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    return q;
}

// The terminal's mode is the one thing the run changes of it.
void consoleGiveBack(void)
{
    terminalRestore();
}

void hostSleepMs(unsigned ms)
{
    // Served meanwhile: a signal that ends the run ends the pause too.
    waitServing(NULL, 0, (int)ms);
}

// ---- keyboard --------------------------------------------------------------
//
// On a terminal, keys are read one at a time without echo.  Otherwise the
// bytes of standard input are the key codes; at its end there are no more.

static bool keyboardChecked;
static bool keyboardIsTerminal;
static bool inputEnded;
static int pendingKey = -1;

// The terminal's mode has one owner at a time: the keyboard changes it on
// the main thread, and a way out (the exit, a signal that ends the process,
// or an exit() from another thread) gives it back once and for all.  The
// lock keeps a restore from racing a change, and once given back the mode is
// never taken again.
static HostLock terminalLock = HOST_LOCK_INIT;
static struct termios savedMode;
static bool savedModeValid;
static bool terminalChanged;
static bool terminalGivenBack;

// A job in the background may neither change the terminal's mode nor read
// from it: the system would stop it for trying.  Its keys wait until the
// shell brings it to the foreground.
static bool inForeground(int fd)
{
    return tcgetpgrp(fd) == getpgrp();
}

void terminalRestore(void)
{
    hostLock(&terminalLock);
    terminalGivenBack = true;
    // In the background the shell owns the terminal and its mode.
    if (terminalChanged && inForeground(STDIN_FILENO))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    terminalChanged = false;
    hostUnlock(&terminalLock);
}

// Keys one at a time, unseen; set again whenever we come back to the
// foreground, since the shell puts its own mode back meanwhile.
static void takeKeyModeLocked(void)
{
    if (terminalGivenBack)
        return;
    if (!savedModeValid) {
        if (tcgetattr(STDIN_FILENO, &savedMode) != 0)
            return;
        savedModeValid = true;
        atexit(terminalRestore);
    }
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0 || !(now.c_lflag & (ICANON | ECHO)))
        return;
    struct termios keyMode = now;
    keyMode.c_lflag &= ~(tcflag_t)(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) == 0)
        terminalChanged = true;
}

static void takeKeyMode(void)
{
    hostLock(&terminalLock);
    takeKeyModeLocked();
    hostUnlock(&terminalLock);
}

bool hostKeyWaiting(void)
{
    if (pendingKey >= 0)
        return true;
    if (inputEnded)
        return false;
    if (!keyboardChecked) {
        keyboardChecked = true;
        keyboardIsTerminal = isatty(STDIN_FILENO);
    }
    if (keyboardIsTerminal) {
        if (!inForeground(STDIN_FILENO))
            return false;
        takeKeyMode();
    }

    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0)
        return false;
    if (!(pfd.revents & POLLIN)) {
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
            inputEnded = true;
        return false;
    }
    // Readable may also mean end of input, which only a read can tell.
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        pendingKey = c;
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        inputEnded = true;
    return false;
}

int hostReadKey(void)
{
    int key = pendingKey;
    pendingKey = -1;
    return key;
}
