// The POSIX layer's own: the keyboard puts a terminal into key-at-a-time
// mode, and every way out must put it back.
#ifndef ZEMTO_POSIX_TERMINAL_H
#define ZEMTO_POSIX_TERMINAL_H

// Restores the terminal mode found at start, if it was changed, and keeps
// the keyboard from changing it again.  Safe to call more than once and from
// any thread.
void terminalRestore(void);

#endif
