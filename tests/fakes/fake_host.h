// A host layer that lives in memory, so the logic above it can be driven and
// watched from a test: output, boxes, keys and a process table.
#ifndef ZEMTO_FAKE_HOST_H
#define ZEMTO_FAKE_HOST_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

struct FakeProcess {
    std::string name;
    unsigned long pid;
    bool killable;
    bool alive;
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
    std::deque<int> keys;
    std::vector<FakeProcess> processes;
    bool snapshotFails;
    int openSnapshots;
    int snapshotsTaken;  // every walk of the list takes one
    std::vector<unsigned long> terminateCalls;
    bool ctrlInstallOk;
    std::string exeDir;
    bool othersMayRead;
    bool foreignOwner;  // the settings or key file belongs to another user
    bool systemTrustFails;
    std::string privateFix;  // the command hostPrivateFileFix gives, before the path
    std::vector<unsigned> sleeps;
};

extern FakeHost fakeHost;
void fakeHostReset(void);
// Living processes of that name.
int fakeAlive(const std::string &name);

#endif
