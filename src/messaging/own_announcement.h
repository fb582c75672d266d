// Telling a remote command from our own announcement and another
// instance's.
//
// A live "disconn" on the device's action topic is the remote side's
// command to run the disconnect procedure.  But the procedure announces a
// "disconn" there itself, and two kinds of announcement reach us live like
// a command:
//   - our own, through the device subscription: the broker hands it back,
//     and it waits in the socket while the warning box is open, so it is
//     read in the first network steps after the procedure.  A broker may
//     drop it (an access rule that lets the device write only its link
//     topic), so the expectation lapses after OWN_ECHO_WAIT_MS, and a new
//     connection forgets it: neither may swallow a later command;
//   - another instance's for this device (one runs per watched program):
//     acting on it would announce again, and each would set the other off
//     for ever, a box each time.  Its announcement comes within the same
//     window as ours, and finds nothing of our watched program left to end.
//
// So a live "disconn" is taken for (checked in this order):
//
//   echo expected  window open  something left to end   taken for
//   yes            yes          either                  our own echo (one fewer expected)
//   yes            no           either                  (the expectation lapses) then below
//   no             yes          no                      another instance's announcement
//   no             yes          yes                     a command
//   no             no           either                  a command
//
// The window runs from the end of the last procedure (after its box) for
// OWN_ECHO_WAIT_MS.  The echo is checked when the message arrives (inside
// the network step), the other instance when the main loop acts on the
// command: so of several commands in one step, each acts while something
// is left to end.  A retained "disconn" is never a command, and never
// reaches these checks.
#ifndef ZEMTO_OWN_ANNOUNCEMENT_H
#define ZEMTO_OWN_ANNOUNCEMENT_H

#define OWN_ECHO_WAIT_MS 2000

// The procedure's "disconn" has gone out: its echo is expected.
void ownAnnouncementSent(void);
// The procedure has ended (its box dismissed, the kill done): the window
// opens now.
void ownProcedureEnded(void);
// A new connection: echoes of announcements made on the old one will not
// come back.
void ownAnnouncementsForgotten(void);

// For the message handler, as a live "disconn" arrives: true when it is
// our own echo, which is then counted off.
bool disconnIsOwnEcho(void);
// For the main loop, before it acts on a noted command: true when it is
// taken for another instance's announcement.
bool disconnIsOtherInstance(void);

#endif
