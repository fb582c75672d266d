// Local time, unbuffered output, pause and keyboard on POSIX.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "host/host.h"
#include "host/posix/terminal.h"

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

void hostWriteOut(const char *data, size_t len)
{
    // Windows has no SIGPIPE: a write to a closed pipe or socket fails there
    // and the run goes on.  Here its default action would end the watchdog
    // silently once the console's reader or the broker went away mid-write.
    // The first line is written before any connection exists.
    static bool pipeSignalIgnored;
    if (!pipeSignalIgnored) {
        signal(SIGPIPE, SIG_IGN);
        pipeSignalIgnored = true;
    }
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

void hostSleepMs(unsigned ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- keyboard --------------------------------------------------------------
//
// On a terminal, keys are read one at a time without echo.  Otherwise the
// bytes of standard input are the key codes; at its end there are no more.

static bool keyboardChecked;
static bool keyboardIsTerminal;
static bool inputEnded;
static int pendingKey = -1;

static struct termios savedMode;
static bool savedModeValid;
static std::atomic<bool> terminalChanged{false};

// A job in the background may neither change the terminal's mode nor read
// from it: the system would stop it for trying.  Its keys wait until the
// shell brings it to the foreground.
static bool inForeground(int fd)
{
    return tcgetpgrp(fd) == getpgrp();
}

void hostRestoreTerminal(void)
{
    // In the background the shell owns the terminal and its mode.
    if (terminalChanged.exchange(false) && inForeground(STDIN_FILENO))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// Keys one at a time, unseen; set again whenever we come back to the
// foreground, since the shell puts its own mode back meanwhile.
static void takeKeyMode(void)
{
    if (!savedModeValid) {
        if (tcgetattr(STDIN_FILENO, &savedMode) != 0)
            return;
        savedModeValid = true;
        atexit(hostRestoreTerminal);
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
