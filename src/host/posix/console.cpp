// Local time, unbuffered output, pause and keyboard on POSIX.
#include <errno.h>
#include <poll.h>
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

static bool keyboardReady;
static bool inputEnded;
static int pendingKey = -1;

static struct termios savedMode;
static std::atomic<bool> terminalChanged{false};

void hostRestoreTerminal(void)
{
    if (terminalChanged.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

static void prepareKeyboard(void)
{
    keyboardReady = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0)
        return;
    struct termios keyMode = savedMode;
    keyMode.c_lflag &= ~(tcflag_t)(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) == 0) {
        terminalChanged = true;
        atexit(hostRestoreTerminal);
    }
}

bool hostKeyWaiting(void)
{
    if (!keyboardReady)
        prepareKeyboard();
    if (pendingKey >= 0)
        return true;
    if (inputEnded)
        return false;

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
