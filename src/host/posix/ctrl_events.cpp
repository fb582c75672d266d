// Console control events on POSIX: signals, taken one at a time by the
// main thread's waits (host/posix/waits.h), as they come.
//
//   SIGINT  -> Ctrl-C      (logged, the run goes on)
//   SIGQUIT -> Ctrl-Break  (logged, passed on: the process ends)
//   SIGHUP  -> the console window closing (logged, the process ends)
//   SIGTERM -> shutdown    (logged, the process ends)
//
// Log-off has no signal of its own.  Where the process ends, it ends by the
// signal's default action, so its exit status shows the signal.  Nothing is
// done in a signal handler: the signals are blocked in every thread and
// read from a signalfd.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "host/ctrl_handler.h"
#include "host/host.h"
#include "host/posix/waits.h"

static sigset_t controlSignals;
static int signalFd = -1;

static unsigned long eventForSignal(int sig)
{
    switch (sig) {
    case SIGINT:
        return CTRL_EVENT_C;
    case SIGQUIT:
        return CTRL_EVENT_BREAK;
    case SIGHUP:
        return CTRL_EVENT_CLOSE;
    default:
        return CTRL_EVENT_SHUTDOWN;
    }
}

// Ends the process the way the signal would have, had we not caught it.
static void endBySignal(int sig)
{
    // The last lines, the event's own among them, go out first.
    hostFlushOutput();
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, NULL);
    raise(sig);
    _exit(128 + sig);  // only if the default action did not end us
}

static void serveControlEvents(void)
{
    struct signalfd_siginfo info;
    while (read(signalFd, &info, sizeof info) == (ssize_t)sizeof info) {
        int sig = (int)info.ssi_signo;
        unsigned long event = eventForSignal(sig);
        bool handled = ctrlHandler(event);
        // Only Ctrl-C leaves the run going.  An event passed on ends the
        // process by default handling; close and shutdown end it once the
        // handler has returned, whatever it answered.
        if (event == CTRL_EVENT_C && handled)
            continue;
        endBySignal(sig);
    }
}

bool hostInstallCtrlHandler(void)
{
    sigemptyset(&controlSignals);
    sigaddset(&controlSignals, SIGINT);
    sigaddset(&controlSignals, SIGQUIT);
    sigaddset(&controlSignals, SIGHUP);
    sigaddset(&controlSignals, SIGTERM);
    // Blocked before any other thread exists, so that every thread inherits
    // the mask and only the signalfd sees these signals.
    if (pthread_sigmask(SIG_BLOCK, &controlSignals, NULL) != 0)
        return false;
    signalFd = signalfd(-1, &controlSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &controlSignals, NULL);
        return false;
    }
    waitsServeAlso(signalFd, serveControlEvents);
    return true;
}
