// Threads for tasks that must not hold up the main loop: the connection
// attempts, one after the other, and the writer of a console that may stall.
//
// A thread whose task is done does not end: it waits for the next task.  A
// thread that ends runs the C library's clean-up of its per-thread state
// (name resolver, RPC), code that nothing else in the run needs and whose
// pages would then stay mapped for the rest of it; and glibc would keep the
// ended thread's stack in its cache besides.  So one thread, started with
// the first attempt, serves them all.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "host/host.h"

// Far more than an attempt takes (a name lookup, a TLS handshake); the
// default would be the main stack's limit, 8 MiB, or whatever the user set.
#define TASK_STACK_BYTES (1024 * 1024)
// What is given back below a finished task's frames.
#define TASK_STACK_RELEASED (128 * 1024)

namespace {
struct Task {
    void (*run)(void *);
    void *arg;
    Task *next;
};
}

static pthread_mutex_t taskLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t taskHanded = PTHREAD_COND_INITIALIZER;
static int idleThreads;  // waiting, and not yet handed a task
static Task *handed;     // handed over, not yet taken: one per thread counted off

static void *taskThread(void *p)
{
    for (Task *task = (Task *)p;;) {
        Task now = *task;
        free(task);
        now.run(now.arg);
        // A lookup or a handshake may have gone far deeper than the wait
        // does; the pages it wrote would otherwise stay resident while the
        // thread waits.
        hostEraseStackBelow(TASK_STACK_RELEASED);
        pthread_mutex_lock(&taskLock);
        idleThreads++;
        while (!handed)
            pthread_cond_wait(&taskHanded, &taskLock);
        task = handed;
        handed = task->next;
        pthread_mutex_unlock(&taskLock);
    }
    return NULL;
}

// To a thread that waits for one, if there is such a thread.
static bool handToIdleThread(Task *task)
{
    pthread_mutex_lock(&taskLock);
    bool handedOver = idleThreads > 0;
    if (handedOver) {
        idleThreads--;
        task->next = handed;
        handed = task;
        pthread_cond_signal(&taskHanded);
    }
    pthread_mutex_unlock(&taskLock);
    return handedOver;
}

bool hostStartThread(void (*task)(void *), void *arg, int *error)
{
    Task *start = (Task *)malloc(sizeof *start);
    if (!start) {
        *error = ENOMEM;
        return false;
    }
    start->run = task;
    start->arg = arg;
    start->next = NULL;
    if (handToIdleThread(start))
        return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, TASK_STACK_BYTES);
    // The new thread inherits the signal mask of the caller, in which the
    // console signals are blocked (the main thread's waits read them).
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, taskThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(start);
        *error = rc;
        return false;
    }
    return true;
}
