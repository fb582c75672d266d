// Who may read a settings or key file on Windows, decided from its security
// descriptor alone, so that the decision can be tested from descriptors
// written as SDDL.
#ifndef ZEMTO_WIN_FILES_H
#define ZEMTO_WIN_FILES_H

#include <windows.h>

struct FileAccess {
    bool ownerTrusted;  // owned by the running user, SYSTEM or the Administrators
    bool othersMayRead; // someone else may read it, or give himself the right to
};

// Trusted are the running user (user), SYSTEM and the Administrators; the
// owner must be one of them, since the owner may always rewrite the access
// list.  dacl NULL is a descriptor without an access list, which lets
// everyone do everything.  Every entry that is not a deny entry counts as
// an allow, and a deny entry never takes back what another entry allows
// (the order of entries that Windows goes by is not checked here); entries
// only inherited by a folder's children do not count.  Reading is any
// right to the contents, and WRITE_DAC and WRITE_OWNER, whose holder can
// give himself that right.
FileAccess judgeFileAccess(PSID owner, PSID user, const ACL *dacl);

// The SIDs of the entries of dacl that are not inherited and let someone
// but the running user (user), SYSTEM and the Administrators read, each as
// " *S-1-...", into out: what removing the inherited entries leaves, for
// icacls' /remove:g.  Empty when there are none; false when out is too
// small.
bool explicitOtherReaders(PSID user, const ACL *dacl, char *out, size_t size);

// The running user's SID as text ("S-1-5-21-..."), into out; false when the
// process token cannot be read.
bool runningUserSidText(char *out, size_t size);

#endif
