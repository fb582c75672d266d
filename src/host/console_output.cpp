#include "host/console_output.h"

#include <stdlib.h>

#include <atomic>

#include "host/host.h"
#include "host/lock.h"
#include "host/log_file.h"
#include "host/output_queue.h"

// Set by the first way out: the exit after it need not wait once more for a
// console that still does not take output.
static std::atomic<bool> wayOutTaken{false};

// For a way out that did not say so, e.g. an exit() deep in the run.
static void flushAtExit(void)
{
    if (!wayOutTaken)
        hostFlushOutput();
}

static HostOnce queueMade = HOST_ONCE_INIT;
static OutputQueue *queue;

static void makeQueue(void)
{
    queue = consoleTake();
    atexit(flushAtExit);
}

// Made by the first line, from whichever thread logs it.
static OutputQueue *consoleQueue(void)
{
    hostOnce(&queueMade, makeQueue);
    return queue;
}

void consoleWriteOnly(const char *data, size_t len)
{
    OutputQueue *q = consoleQueue();
    if (q)
        outputQueuePush(q, data, len);
    else
        consoleWrite(data, len);
}

// Each line to both, on writers of their own: a console that does not take
// output never costs the file its lines, nor a file the console.
void hostWriteOut(const char *data, size_t len)
{
    logFileLine(data, len);
    consoleWriteOnly(data, len);
}

void consoleFlushLines(void)
{
    OutputQueue *q = consoleQueue();
    if (q)
        outputQueueFlush(q, OUTPUT_FLUSH_WAIT_MS);
    logFileFlush();
}

void hostFlushOutput(void)
{
    wayOutTaken = true;
    consoleFlushLines();
    consoleGiveBack();
}
