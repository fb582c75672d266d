#include "host/output_queue.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/log.h"

// A line, or the mark for lines dropped in its place.
struct QueuedLine {
    std::string text;
    unsigned long dropped;  // > 0: a mark, text empty
    size_t cost;            // bytes it holds of the queue's room; a mark holds none
};

struct OutputQueue {
    OutputSink sink;
    size_t capacity;
    std::mutex lock;
    std::condition_variable work;     // the writer waits here for lines
    std::condition_variable written;  // flushes wait here
    std::deque<QueuedLine> lines;
    size_t bytes;                // room held by queued lines and the one being written
                                 // (marks hold none: one at most follows each line)
    unsigned long long handedIn; // lines and marks queued so far
    unsigned long long done;     // of those, written
    bool stopping;
    bool direct;  // no writer thread: callers write themselves
    std::thread writer;
};

size_t formatDroppedNote(unsigned long count, char *out, size_t size)
{
    HostTime now;
    hostLocalTime(&now);
    char prefix[LOG_PREFIX_LEN + 1];
    formatLogPrefix(&now, prefix);
    int n = snprintf(out, size, "%slog: %lu line%s dropped while the console did not take output\n",
                     prefix, count, count == 1 ? "" : "s");
    if (n < 0)
        return 0;
    return (size_t)n < size ? (size_t)n : size - 1;
}

static void writeQueued(OutputQueue *q, const QueuedLine &line)
{
    if (line.dropped == 0) {
        q->sink(line.text.data(), line.text.size());
        return;
    }
    char note[160];
    size_t n = formatDroppedNote(line.dropped, note, sizeof note);
    q->sink(note, n);
}

static void writerMain(OutputQueue *q)
{
    std::unique_lock<std::mutex> held(q->lock);
    for (;;) {
        q->work.wait(held, [q] { return !q->lines.empty() || q->stopping; });
        if (q->lines.empty())
            return;  // stopping, and everything is out
        QueuedLine line = std::move(q->lines.front());
        q->lines.pop_front();
        held.unlock();
        writeQueued(q, line);
        held.lock();
        // The room is given back only once the console has taken the line:
        // a console that stalls thus fills the queue.
        q->bytes -= line.cost;
        q->done++;
        q->written.notify_all();
    }
}

OutputQueue *outputQueueCreate(OutputSink sink, size_t capacity)
{
    OutputQueue *q = new (std::nothrow) OutputQueue();
    if (!q)
        return NULL;
    q->sink = sink;
    q->capacity = capacity;
    try {
        q->writer = std::thread(writerMain, q);
    } catch (...) {
        q->direct = true;
    }
    return q;
}

OutputQueue *outputQueueCreateDirect(OutputSink sink)
{
    OutputQueue *q = new (std::nothrow) OutputQueue();
    if (!q)
        return NULL;
    q->sink = sink;
    q->direct = true;
    return q;
}

void outputQueuePush(OutputQueue *q, const char *data, size_t len)
{
    if (q->direct) {
        // Lines come from more than one thread; each goes out whole.
        std::lock_guard<std::mutex> held(q->lock);
        q->sink(data, len);
        return;
    }
    std::lock_guard<std::mutex> held(q->lock);
    try {
        if (q->bytes > 0 && q->bytes + len > q->capacity) {
            // Lines dropped one after the other share one mark.
            if (!q->lines.empty() && q->lines.back().dropped > 0) {
                q->lines.back().dropped++;
                return;
            }
            q->lines.push_back(QueuedLine{std::string(), 1, 0});
        } else {
            q->lines.push_back(QueuedLine{std::string(data, len), 0, len});
            q->bytes += len;
        }
    } catch (...) {
        return;  // out of memory: the line is lost, and the run goes on
    }
    q->handedIn++;
    q->work.notify_one();
}

bool outputQueueFlush(OutputQueue *q, unsigned timeoutMs)
{
    if (q->direct)
        return true;
    std::unique_lock<std::mutex> held(q->lock);
    unsigned long long target = q->handedIn;
    return q->written.wait_for(held, std::chrono::milliseconds(timeoutMs),
                               [q, target] { return q->done >= target; });
}

void outputQueueDestroy(OutputQueue *q)
{
    if (!q)
        return;
    if (!q->direct) {
        {
            std::lock_guard<std::mutex> held(q->lock);
            q->stopping = true;
        }
        q->work.notify_one();
        q->writer.join();
    }
    delete q;
}
