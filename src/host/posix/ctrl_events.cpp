// Console control events on POSIX: signals, taken one at a time on a thread
// of their own, as the Windows console runs its handler.
//
//   SIGINT  -> Ctrl-C      (logged, the run goes on)
//   SIGQUIT -> Ctrl-Break  (logged, passed on: the process ends)
//   SIGHUP  -> the console window closing (logged, the process ends)
//   SIGTERM -> shutdown    (logged, the process ends)
//
// Log-off has no signal of its own.  Where the process ends, it ends by the
// signal's default action, so its exit status shows the signal.  Nothing is
// done in a signal handler: the signals are blocked in every thread and
// fetched with sigwait.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host/ctrl_handler.h"
#include "host/host.h"

static sigset_t controlSignals;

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

static void *controlEventThread(void *unused)
{
    (void)unused;
    for (;;) {
        int sig;
        if (sigwait(&controlSignals, &sig) != 0)
            continue;
        unsigned long event = eventForSignal(sig);
        bool handled = ctrlHandler(event);
        // Only Ctrl-C leaves the run going.  An event passed on ends the
        // process by default handling; close and shutdown end it once the
        // handler has returned, whatever it answered.
        if (event == CTRL_EVENT_C && handled)
            continue;
        endBySignal(sig);
    }
    return NULL;
}

bool hostInstallCtrlHandler(void)
{
    sigemptyset(&controlSignals);
    sigaddset(&controlSignals, SIGINT);
    sigaddset(&controlSignals, SIGQUIT);
    sigaddset(&controlSignals, SIGHUP);
    sigaddset(&controlSignals, SIGTERM);
    // Blocked before any other thread exists, so that every thread inherits
    // the mask and only sigwait sees these signals.
    if (pthread_sigmask(SIG_BLOCK, &controlSignals, NULL) != 0)
        return false;

    pthread_t thread;
    if (pthread_create(&thread, NULL, controlEventThread, NULL) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &controlSignals, NULL);
        return false;
    }
    pthread_detach(thread);
    return true;
}
