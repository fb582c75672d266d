// The message box on POSIX: a real dialog where a graphical session and
// zenity are present, else on the controlling terminal, else none at all
// (as a box that cannot be shown returns at once).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/console_output.h"
#include "host/host.h"
#include "host/posix/pidfd.h"
#include "host/posix/waits.h"

extern char **environ;

static bool graphicalSession(void)
{
    const char *x = getenv("DISPLAY");
    const char *w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The texts of parts (up to a NULL) one after the other, in memory of its
// own; NULL when there is none.
static char *joined(const char *const *parts)
{
    size_t n = 1;
    for (const char *const *p = parts; *p; p++)
        n += strlen(*p);
    char *out = (char *)malloc(n);
    if (!out)
        return NULL;
    char *end = out;
    for (const char *const *p = parts; *p; p++) {
        size_t len = strlen(*p);
        memcpy(end, *p, len);
        end += len;
    }
    *end = 0;
    return out;
}

// Runs zenity (no shell in between, so the texts are only texts) and waits
// for it.  false when it could not be started.
static bool zenityBox(const char *text, const char *caption, bool systemModal)
{
    const char *titleParts[] = {"--title=", caption, NULL};
    const char *bodyParts[] = {"--text=", text, NULL};
    char *title = joined(titleParts);
    char *body = joined(bodyParts);
    if (!title || !body) {
        free(title);
        free(body);
        return false;
    }
    const char *argv[] = {"zenity", systemModal ? "--warning" : "--info", "--no-markup",
                          title, body, NULL};

    // The console-event signals are blocked in this process; the dialog
    // must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Nothing but the standard streams: the broker connection's socket and
    // whatever else libraries open without close-on-exec stay ours.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    pid_t pid;
    int rc = posix_spawnp(&pid, "zenity", &files, &attr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    free(title);
    free(body);
    if (rc != 0)
        return false;
    // While it is open the console's control events are still served: a
    // pidfd tells when it has ended.  Without one (a kernel before 5.3) they
    // wait for the box.
    int pidFd = pidfdOpen(pid);
    if (pidFd >= 0) {
        struct pollfd box = {pidFd, POLLIN, 0};
        while (waitServing(&box, 1, -1) <= 0 && (errno == EINTR || errno == EAGAIN)) {
        }
        close(pidFd);
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Started by a parent that ignores SIGCHLD, the system reaps the dialog
    // itself and its status is gone: it did run, so there is no fall-back.
    if (waited != pid)
        return true;
    // zenity that ran but found no display fails at once; fall back then.
    return WIFEXITED(status) && WEXITSTATUS(status) != 255;
}

static bool terminalBox(const char *text, const char *caption)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A background job reading the terminal would be stopped by the system:
    // there is no box to show from there.
    if (tcgetpgrp(fd) != getpgrp()) {
        close(fd);
        return false;
    }
    // The box comes after the lines before it, which may still be on their
    // way to the same terminal.
    consoleFlushLines();
    const char *boxParts[] = {"\n[ ", caption, " ]\n", text, "\n[ OK: press Enter ]\n", NULL};
    char *box = joined(boxParts);
    bool shown = box && write(fd, box, strlen(box)) >= 0;
    free(box);
    if (!shown) {
        close(fd);
        return false;
    }
    char c;
    for (;;) {
        // The console's control events are served while it waits for Enter.
        struct pollfd key = {fd, POLLIN, 0};
        if (waitServing(&key, 1, -1) < 0 && errno == EINTR)
            continue;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n' || c == '\r')
            break;
    }
    close(fd);
    return true;
}

void hostMessageBox(const char *text, const char *caption, bool systemModal)
{
    if (graphicalSession() && zenityBox(text, caption, systemModal))
        return;
    terminalBox(text, caption);
}

bool hostDesktopVisible(void)
{
    return true;
}
