#include "host/output_queue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "host/lock.h"
#include "host/log.h"

// A line, or the mark for lines dropped in its place.  A line's text
// follows it in the same allocation.
struct QueuedLine {
    QueuedLine *next;
    unsigned long dropped;  // > 0: a mark, no text
    size_t len;             // bytes of text: the room it holds of the queue
};

struct OutputQueue {
    OutputSink sink;
    size_t capacity;
    HostLock lock;
    HostCond work;     // the writer waits here for lines
    HostCond written;  // flushes and the end wait here
    QueuedLine *first;
    QueuedLine *last;
    size_t bytes;                // room held by queued lines and the one being written
                                 // (marks hold none: one at most follows each line)
    unsigned long long handedIn; // lines and marks queued so far
    unsigned long long done;     // of those, written
    bool stopping;
    bool writerEnded;
    bool direct;  // no writer thread: callers write themselves
    const char *what;  // what the sink writes to, for the note
};

size_t formatDroppedNote(unsigned long count, char *out, size_t size, const char *what)
{
    HostTime now;
    hostLocalTime(&now);
    char prefix[LOG_PREFIX_LEN + 1];
    formatLogPrefix(&now, prefix);
    int n = snprintf(out, size, "%slog: %lu line%s dropped while %s did not take output\n", prefix,
                     count, count == 1 ? "" : "s", what);
    if (n < 0)
        return 0;
    return (size_t)n < size ? (size_t)n : size - 1;
}

static void writeQueued(OutputQueue *q, const QueuedLine *line)
{
    if (line->dropped == 0) {
        q->sink((const char *)(line + 1), line->len);
        return;
    }
    char note[160];
    size_t n = formatDroppedNote(line->dropped, note, sizeof note, q->what);
    q->sink(note, n);
}

static void writerMain(void *arg)
{
    OutputQueue *q = (OutputQueue *)arg;
    hostLock(&q->lock);
    for (;;) {
        while (!q->first && !q->stopping)
            hostCondWait(&q->work, &q->lock);
        if (!q->first)
            break;  // stopping, and everything is out
        QueuedLine *line = q->first;
        q->first = line->next;
        if (!q->first)
            q->last = NULL;
        hostUnlock(&q->lock);
        writeQueued(q, line);
        hostLock(&q->lock);
        // The room is given back only once the console has taken the line:
        // a console that stalls thus fills the queue.
        q->bytes -= line->len;
        q->done++;
        free(line);
        hostCondBroadcast(&q->written);
    }
    q->writerEnded = true;
    hostCondBroadcast(&q->written);
    hostUnlock(&q->lock);
}

static OutputQueue *queueNew(OutputSink sink)
{
    OutputQueue *q = (OutputQueue *)calloc(1, sizeof *q);
    if (!q)
        return NULL;
    static const HostLock unlocked = HOST_LOCK_INIT;
    static const HostCond unused = HOST_COND_INIT;
    q->lock = unlocked;
    q->work = unused;
    q->written = unused;
    q->sink = sink;
    q->what = "the console";
    return q;
}

void outputQueueSetName(OutputQueue *q, const char *what)
{
    hostLock(&q->lock);
    q->what = what;
    hostUnlock(&q->lock);
}

OutputQueue *outputQueueCreate(OutputSink sink, size_t capacity)
{
    OutputQueue *q = queueNew(sink);
    if (!q)
        return NULL;
    q->capacity = capacity;
    int error;
    if (!hostStartThread(writerMain, q, &error))
        q->direct = true;
    return q;
}

OutputQueue *outputQueueCreateDirect(OutputSink sink)
{
    OutputQueue *q = queueNew(sink);
    if (q)
        q->direct = true;
    return q;
}

static void append(OutputQueue *q, QueuedLine *line)
{
    line->next = NULL;
    if (q->last)
        q->last->next = line;
    else
        q->first = line;
    q->last = line;
}

void outputQueuePush(OutputQueue *q, const char *data, size_t len)
{
    hostLock(&q->lock);
    if (q->direct) {
        // Lines come from more than one thread; each goes out whole.
        q->sink(data, len);
        hostUnlock(&q->lock);
        return;
    }
    bool drop = q->bytes > 0 && q->bytes + len > q->capacity;
    if (drop && q->last && q->last->dropped > 0) {
        // Lines dropped one after the other share one mark.
        q->last->dropped++;
        hostUnlock(&q->lock);
        return;
    }
    // Out of memory, the line (or the mark) is lost, and the run goes on.
    QueuedLine *line = (QueuedLine *)malloc(sizeof *line + (drop ? 0 : len));
    if (!line) {
        hostUnlock(&q->lock);
        return;
    }
    line->dropped = drop ? 1 : 0;
    line->len = drop ? 0 : len;
    if (!drop) {
        memcpy(line + 1, data, len);
        q->bytes += len;
    }
    append(q, line);
    q->handedIn++;
    hostCondSignal(&q->work);
    hostUnlock(&q->lock);
}

bool outputQueueFlush(OutputQueue *q, unsigned timeoutMs)
{
    if (q->direct)
        return true;
    unsigned long long deadline = hostCondDeadline(timeoutMs);
    hostLock(&q->lock);
    unsigned long long target = q->handedIn;
    while (q->done < target && hostCondWaitUntil(&q->written, &q->lock, deadline)) {
    }
    bool allOut = q->done >= target;
    hostUnlock(&q->lock);
    return allOut;
}

void outputQueueDestroy(OutputQueue *q)
{
    if (!q)
        return;
    if (!q->direct) {
        hostLock(&q->lock);
        q->stopping = true;
        hostCondSignal(&q->work);
        while (!q->writerEnded)
            hostCondWait(&q->written, &q->lock);
        hostUnlock(&q->lock);
    }
    free(q);
}
