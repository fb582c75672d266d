// The POSIX layer's own: a queue whose writer thread takes no signal, for
// the console's lines and the log file's alike.
#ifndef ZEMTO_POSIX_WRITER_QUEUE_H
#define ZEMTO_POSIX_WRITER_QUEUE_H

#include <stddef.h>

struct OutputQueue;

// As outputQueueCreate, with every signal blocked in the writer: the
// console events are read by the main thread's waits alone, and the writer
// may start before they are blocked there.
OutputQueue *writerQueueCreate(void (*sink)(const char *data, size_t len), size_t bytes);

#endif
