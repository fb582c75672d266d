#include <pthread.h>

#include "host/host.h"

namespace {
struct ThreadStart {
    void (*task)(void *);
    void *arg;
};
}

static void *threadMain(void *p)
{
    ThreadStart start = *(ThreadStart *)p;
    delete (ThreadStart *)p;
    start.task(start.arg);
    return NULL;
}

bool hostStartThread(void (*task)(void *), void *arg, int *error)
{
    ThreadStart *start = new ThreadStart{task, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The new thread inherits the signal mask of the caller, in which the
    // console signals are blocked (they are taken by a thread of their own).
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        *error = rc;
        return false;
    }
    return true;
}
