// Console lines on their way out.  They wait in a bounded queue that a
// thread of its own writes, so that a console that does not take output (a
// pipe nobody reads, Ctrl-S on a terminal, a selection in a console window)
// never holds the watch.  While the console keeps up, every line goes out
// whole, in one write, in the order the lines were handed in.
#ifndef ZEMTO_OUTPUT_QUEUE_H
#define ZEMTO_OUTPUT_QUEUE_H

#include <stddef.h>

struct OutputQueue;  // opaque

// The program's own queue: room for thousands of lines of a burst, and how
// long a way out waits for a console that does not take output.
#define OUTPUT_QUEUE_BYTES (1024 * 1024)
#define OUTPUT_FLUSH_WAIT_MS 2000

// Writes one line to the console; may block for as long as the console does.
typedef void (*OutputSink)(const char *data, size_t len);

// A queue whose lines go to sink, with room for capacity bytes of lines not
// yet written (a line longer than that still passes an empty queue).  Its
// writer thread starts here and inherits the caller's signal mask.  Where
// no thread can be started, every line is written at once by its caller.
// NULL only when memory ran out.
OutputQueue *outputQueueCreate(OutputSink sink, size_t capacity);

// A queue without a writer thread, for a console that cannot stall (a
// file): every line is written at once by its caller, one at a time.
OutputQueue *outputQueueCreateDirect(OutputSink sink);

// Hands one line to the writer and returns at once.  When the queue is full
// the line is dropped and counted; in the place of the dropped lines, once
// the console has taken the lines before them, one line tells how many were
// lost.
void outputQueuePush(OutputQueue *q, const char *data, size_t len);

// Waits at most timeoutMs until every line handed in before the call (and
// the count of any dropped among them) is written.  True when they were.
bool outputQueueFlush(OutputQueue *q, unsigned timeoutMs);

// Ends the writer once it has written the queue and frees it.  Blocks as
// long as the sink does.  The program's own queue lives as long as the
// process and is never destroyed.
void outputQueueDestroy(OutputQueue *q);

// Names what the queue's sink writes to in the note for dropped lines ("the
// console" unless named): a text that lives as long as the queue.  Called
// before the first line.
void outputQueueSetName(OutputQueue *q, const char *what);

// The note that stands for count dropped lines, with its time prefix, into
// out (size bytes); its length.
size_t formatDroppedNote(unsigned long count, char *out, size_t size,
                         const char *what = "the console");

#endif
