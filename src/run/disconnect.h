// The program's one reaction to a broken remote link.
#ifndef ZEMTO_DISCONNECT_H
#define ZEMTO_DISCONNECT_H

// Announces the broken link on the device's topics, warns the person at the
// PC with a system-modal box and then ends every process of the watched
// program.  Leaves the client as it is; clears linkConnected, as the link
// is now reported down.
void disconnZemto(void);

// A step of the main loop right after the network step: runs the procedure
// once for every remote "disconn" that the message handler has noted.
void runPendingDisconnect(void);

#endif
