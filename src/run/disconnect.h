// The program's one reaction to a broken remote link.
#ifndef ZEMTO_DISCONNECT_H
#define ZEMTO_DISCONNECT_H

// Announces the broken link on the device's topics, warns the person at the
// PC with a system-modal box and then ends every process of the watched
// program.  Leaves the client and linkConnected as they are.
void disconnZemto(void);

#endif
