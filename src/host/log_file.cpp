// The log file: every console line also appended to a file, on a writer
// of its own, so that neither a console that does not take output nor a
// disk that does not costs the other its lines, and neither holds the watch.
#include "host/log_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/console_output.h"
#include "host/host.h"
#include "host/lock.h"
#include "host/log.h"
#include "host/output_queue.h"

// Room for the lines of the start, before the settings name the file: a
// dozen lines in practice.
#define EARLY_BYTES_MAX (64 * 1024)
#define LOG_PATH_MAX 4096

enum LogFileMode {
    LOG_FILE_UNDECIDED,  // lines are kept for a file that may come
    LOG_FILE_ON,
    LOG_FILE_OFF,
};

// What every thread that logs shares.
static HostLock fileLock = HOST_LOCK_INIT;
static LogFileMode mode = LOG_FILE_UNDECIDED;
static OutputQueue *fileQueue;
// The lines kept until the file is decided on: each a length, then its text.
static char *early;
static size_t earlyUsed;
static size_t earlyRoom;
static unsigned long earlyDropped;

// The writer's own: touched by the queue's writer alone once the file is on.
static char filePath[LOG_PATH_MAX];
static char rotatedPath[LOG_PATH_MAX + 2];
static LogFileHandle file = LOG_FILE_CLOSED;
static unsigned long long fileSize;
static unsigned long long maxBytes;
static bool failing;         // the last line could not be written
static unsigned long lost;   // lines lost since

bool logFilePath(const char *name, char *path, size_t size, char *why, size_t whySize)
{
    int n;
    if (hostPathIsAbsolute(name)) {
        n = snprintf(path, size, "%s", name);
    } else {
        if (!logFileFolder(path, size, why, whySize))
            return false;
        size_t used = strlen(path);
        n = snprintf(path + used, size - used, "%c%s", hostPathSeparator(), name);
        n = n < 0 ? n : n + (int)used;
    }
    if (n < 0 || (size_t)n >= size) {
        snprintf(why, whySize, "the name is too long");
        return false;
    }
    return true;
}

static void keepEarly(const char *data, size_t len)
{
    size_t need = earlyUsed + sizeof len + len;
    if (need > EARLY_BYTES_MAX) {
        earlyDropped++;
        return;
    }
    // Grown as needed: the start's lines take a few hundred bytes, and
    // memory handed out here for nothing would stay with the run.
    if (need > earlyRoom) {
        size_t room = earlyRoom ? earlyRoom : 1024;
        while (room < need)
            room *= 2;
        char *grown = (char *)realloc(early, room);
        if (!grown) {
            earlyDropped++;
            return;
        }
        early = grown;
        earlyRoom = room;
    }
    memcpy(early + earlyUsed, &len, sizeof len);
    memcpy(early + earlyUsed + sizeof len, data, len);
    earlyUsed = need;
}

static void forgetEarly(void)
{
    free(early);
    early = NULL;
    earlyUsed = 0;
    earlyRoom = 0;
}

void logFileLine(const char *data, size_t len)
{
    hostLock(&fileLock);
    if (mode == LOG_FILE_ON)
        outputQueuePush(fileQueue, data, len);
    else if (mode == LOG_FILE_UNDECIDED)
        keepEarly(data, len);
    hostUnlock(&fileLock);
}

void logFileFlush(void)
{
    hostLock(&fileLock);
    OutputQueue *q = mode == LOG_FILE_ON ? fileQueue : NULL;
    hostUnlock(&fileLock);
    if (q)
        outputQueueFlush(q, OUTPUT_FLUSH_WAIT_MS);
}

// A line with its time prefix into out; its length, 0 when it does not fit.
static size_t stampedLine(char *out, size_t size, const char *text)
{
    HostTime now;
    hostLocalTime(&now);
    formatLogPrefix(&now, out);
    int n = snprintf(out + LOG_PREFIX_LEN, size - LOG_PREFIX_LEN, "%s", text);
    if (n < 0 || LOG_PREFIX_LEN + (size_t)n >= size)
        return 0;
    return LOG_PREFIX_LEN + (size_t)n;
}

// One line into the file, a new file first when the line would take this
// one past its bound.  The rename comes first, while the file is open: when
// it fails, the file stays as it was.
static bool writeToFile(const char *data, size_t len, char *why, size_t whySize)
{
    if (file == LOG_FILE_CLOSED && !logFileOpen(filePath, &file, &fileSize, why, whySize))
        return false;
    if (logFileMustRotate(fileSize, len, maxBytes)) {
        // A file taken away while open (renamed by whoever collects it)
        // was written to its bound: the new one starts without it.
        bool gone = false;
        if (!logFileRename(filePath, rotatedPath, &gone, why, whySize) && !gone)
            return false;
        logFileClose(file);
        file = LOG_FILE_CLOSED;
        if (!logFileOpen(filePath, &file, &fileSize, why, whySize))
            return false;
    }
    if (!logFileWrite(file, data, len, fileSize, why, whySize))
        return false;
    fileSize += len;
    return true;
}

// The file queue's sink.  After a failure each further line tries again,
// the note of what was lost first: a disk that has room again takes the
// run's lines from the first one after.
static void fileSink(const char *data, size_t len)
{
    char why[512] = "";
    char text[LOG_PATH_MAX + 640];
    char line[sizeof text + LOG_PREFIX_LEN];
    if (failing) {
        snprintf(text, sizeof text, "log file: writing %s again; %lu line%s lost\n", filePath, lost,
                 lost == 1 ? "" : "s");
        size_t n = stampedLine(line, sizeof line, text);
        if (n == 0 || !writeToFile(line, n, why, sizeof why)) {
            lost++;
            return;
        }
        // The console heard of the failure: it hears of the end of it too.
        consoleWriteOnly(line, n);
        failing = false;
        lost = 0;
    }
    if (writeToFile(data, len, why, sizeof why))
        return;
    failing = true;
    lost = 1;
    snprintf(text, sizeof text,
             "log file: cannot write %s: %s; going on without it, trying again at each line\n",
             filePath, why);
    size_t n = stampedLine(line, sizeof line, text);
    if (n > 0)
        consoleWriteOnly(line, n);
}

bool hostLogFileStart(const char *name, unsigned long maxKib, char *error, size_t errorSize)
{
    if (!name || !*name) {
        hostLock(&fileLock);
        mode = LOG_FILE_OFF;
        forgetEarly();
        hostUnlock(&fileLock);
        return true;
    }
    char why[512] = "";
    bool ok = logFilePath(name, filePath, sizeof filePath, why, sizeof why);
    if (ok && !logFileRotatedName(filePath, rotatedPath, sizeof rotatedPath)) {
        snprintf(why, sizeof why, "the name is too long");
        ok = false;
    }
    if (ok)
        ok = logFileOpen(filePath, &file, &fileSize, why, sizeof why);
    OutputQueue *q = NULL;
    if (ok) {
        q = logFileQueue(fileSink);
        if (!q) {
            logFileClose(file);
            file = LOG_FILE_CLOSED;
            snprintf(why, sizeof why, "out of memory");
            ok = false;
        }
    }
    if (!ok) {
        snprintf(error, errorSize, "settings: cannot open the log file %s: %s\n",
                 filePath[0] ? filePath : name, why);
        hostLock(&fileLock);
        mode = LOG_FILE_OFF;
        forgetEarly();
        hostUnlock(&fileLock);
        return false;
    }
    outputQueueSetName(q, "the log file");
    maxBytes = (unsigned long long)maxKib * 1024;

    // The kept lines go first, under the lock that any line logged
    // meanwhile waits on, so that it follows them.
    hostLock(&fileLock);
    for (size_t at = 0; at < earlyUsed;) {
        size_t len;
        memcpy(&len, early + at, sizeof len);
        outputQueuePush(q, early + at + sizeof len, len);
        at += sizeof len + len;
    }
    if (earlyDropped > 0) {
        char text[128], note[160];
        snprintf(text, sizeof text, "log: %lu line%s of the start not kept for the log file\n",
                 earlyDropped, earlyDropped == 1 ? "" : "s");
        size_t n = stampedLine(note, sizeof note, text);
        if (n > 0)
            outputQueuePush(q, note, n);
    }
    forgetEarly();
    fileQueue = q;
    mode = LOG_FILE_ON;
    hostUnlock(&fileLock);
    return true;
}
