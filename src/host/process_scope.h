// Which processes of the watched name are the program's: the decision of
// hostProcessInScope, apart from the system calls that feed it, so that both
// platforms' tests can put it to every case.
#ifndef ZEMTO_PROCESS_SCOPE_H
#define ZEMTO_PROCESS_SCOPE_H

// desktopVisible: a box can be shown to a person (hostDesktopVisible).
// ownKnown, own: the program's own session, when the system told it.
// known, session: the process's session, when the system told it.
//
// A program that can warn a person looks after that person's programs
// alone: with fast user switching or on a terminal server, another user's
// instance must neither keep the watchdog quiet after ours has ended nor be
// ended by a "disconn" meant for ours.  A process whose session cannot be
// read (not ours to inspect) is taken for another session's.  A program
// that can show no box (a task that runs whether the user is logged on or
// not, a service) runs apart from the person it stands for, and looks at
// every session.
inline bool processSessionInScope(bool desktopVisible, bool ownKnown, unsigned long own, bool known,
                                  unsigned long session)
{
    if (!desktopVisible || !ownKnown)
        return true;
    return known && session == own;
}

#endif
