// A host layer that lives in memory, so the logic above it can be driven and
// watched from a test: output, boxes, keys and a process table.
#ifndef ZEMTO_FAKE_HOST_H
#define ZEMTO_FAKE_HOST_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/chain_verdict.h"
#include "host/host.h"

struct FakeProcess {
    std::string name;
    unsigned long pid;
    bool killable;
    bool alive;
    // Its session, when the system would tell it (the program's own is 1).
    unsigned long session = 1;
    bool sessionKnown = true;
};

struct FakeBox {
    std::string text, caption;
    bool systemModal;
};

struct FakeHost {
    HostTime time;
    std::string out;
    int writes;
    std::vector<FakeBox> boxes;
    std::function<void()> onBox;  // runs while a box is "open"
    bool desktopVisible;          // hostDesktopVisible(); true after a reset
    std::deque<int> keys;
    std::vector<FakeProcess> processes;
    bool snapshotFails;
    int openSnapshots;
    int snapshotsTaken;  // every walk of the list takes one
    std::function<void()> onSnapshot;  // runs once a snapshot has been taken
    std::vector<unsigned long> terminateCalls;
    unsigned long ownSession;  // 1 after a reset
    bool ownSessionKnown;      // true after a reset
    // An ended process stays listed (the kill is not waited for).
    bool killedStayListed;
    bool ctrlInstallOk;
    int ctrlInstalls;
    int writesAtCtrlInstall;  // lines handed out before the last install
    bool consoleIsOwn;        // hostConsoleIsOwn()
    int keyWaits;             // calls of hostWaitForKey
    bool coreDumpsStay;       // hostNoCoreDumps() fails
    InstanceLock instanceLock;  // what hostInstanceLock answers
    std::string exeDir;
    // The settings folders after exeDir, in order; an empty one is a folder
    // the system could not tell.
    std::vector<std::string> moreSettingsFolders;
    bool othersMayRead;
    bool foreignOwner;  // the settings or key file belongs to another user
    bool systemTrustFails;
    // hostCheckChainLater: what the system's check of a chain finds, and the
    // root (DER) it then vouches for; each chain it was asked about (the
    // name, then each certificate's DER).  The check runs as a started
    // thread (see holdThreads); while one has not run, no other starts.
    SystemChainCheck systemChain;
    std::string systemRoot;
    std::vector<std::vector<std::string>> chainChecks;
    bool chainCheckRunning;
    std::string ownerFix;    // what hostTrustedOwnerFix says, before the path
    std::string privateFix;  // the command hostPrivateFileFix gives, before the path
    std::vector<unsigned> sleeps;
    unsigned long long monotonicMs;  // hostMonotonicMs(); tests move it on
    // Started threads run at once, unless held: then they wait in threads
    // until fakeRunThreads().
    bool holdThreads;
    std::deque<std::function<void()>> threads;
    bool realThreads;  // started threads run on real threads, detached
    bool threadStartFails;
    std::function<void()> onSleep;  // runs in every pause, after it is recorded
    // What each hostWaitSocket answers; HOST_WAKE_READ once used up.
    std::deque<int> wakes;
    int waitError;                  // *error for an answer of -1
    unsigned long watchedPid;       // the last hostWatchProcess
    std::vector<unsigned long> watchedAtWait;  // watchedPid at each wait
    std::vector<bool> wantWriteAtWait;
    std::function<void()> onWait;   // runs in every wait, before it answers
};

extern FakeHost fakeHost;
void fakeHostReset(void);
// Living processes of that name.
int fakeAlive(const std::string &name);
// Runs the held threads to their end, in the order they were started.
void fakeRunThreads(void);

#endif
