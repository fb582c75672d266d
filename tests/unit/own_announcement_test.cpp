// The rule that tells a remote "disconn" from our own announcement's echo
// and from another instance's announcement, case by case as its table in
// messaging/own_announcement.h lists them.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>

#include <string>

#include "fakes/fake_host.h"
#include "host/process_watch.h"
#include "messaging/own_announcement.h"
#include "messaging/program_state.h"

namespace {

// The watched program when the "disconn" comes.
enum Program {
    RUNS,            // never ended: no procedure has run
    ENDED,           // the procedure ended it
    ENDED_LISTED,    // ended, but the system still lists it
    RESTARTED,       // ended, then started again
    REFUSED,         // one instance the kill was not allowed to end
};

struct Case {
    const char *label;
    Program program;
    int echoesExpected;     // announcements sent whose echo has not come
    bool reconnected;       // a new connection came after the procedure
    unsigned long long ms;  // since the end of the procedure
    bool ownEcho;           // taken for our own echo on arrival
    int echoesLeft;
    bool otherInstance;     // else taken for another instance's announcement when acted on
};

class OwnAnnouncementTest : public ::testing::TestWithParam<Case> {};

TEST_P(OwnAnnouncementTest, ADisconnIsTakenForWhatTheRuleSays)
{
    const Case &c = GetParam();
    fakeHostReset();
    state = ProgramState();
    strcpy(state.exeName, "pask.exe");
    fakeHost.monotonicMs = 50000;
    fakeHost.processes = {{"pask.exe", 100, c.program != REFUSED, true}, {"other.exe", 7, true, true}};
    fakeHost.killedStayListed = c.program == ENDED_LISTED;
    if (c.program != RUNS) {
        for (int i = 0; i < c.echoesExpected; i++)
            ownAnnouncementSent();
        killProcess(state.exeName);
        ownProcedureEnded();
    }
    if (c.program == RESTARTED)
        fakeHost.processes.push_back({"pask.exe", 200, true, true});
    if (c.reconnected)
        ownAnnouncementsForgotten();
    fakeHost.monotonicMs += c.ms;

    EXPECT_EQ(disconnIsOwnEcho(), c.ownEcho);
    EXPECT_EQ(state.pendingOwnActions, c.echoesLeft);
    if (!c.ownEcho) {
        EXPECT_EQ(disconnIsOtherInstance(), c.otherInstance);
    }
}

const Case kCases[] = {
    {"no procedure yet: a command", RUNS, 0, false, 0, false, 0, false},
    {"the echo right after the procedure", ENDED, 1, false, 0, true, 0, false},
    {"the echo at the window's last moment", ENDED, 1, false, OWN_ECHO_WAIT_MS, true, 0, false},
    {"two announcements: one echo counted off", ENDED, 2, false, 100, true, 1, false},
    {"an echo expected past the window lapses: a command", ENDED, 1, false,
     OWN_ECHO_WAIT_MS + 1, false, 0, false},
    {"a new connection forgets the echo: then another instance's", ENDED, 1, true, 100, false, 0,
     true},
    {"nothing left to end within the window: another instance's", ENDED, 0, false, 500, false, 0,
     true},
    {"an ended instance still listed counts as ended", ENDED_LISTED, 0, false, 500, false, 0, true},
    {"at the window's last moment: still another instance's", ENDED, 0, false, OWN_ECHO_WAIT_MS,
     false, 0, true},
    {"past the window: a command", ENDED, 0, false, OWN_ECHO_WAIT_MS + 1, false, 0, false},
    {"the program started again: a command", RESTARTED, 0, false, 500, false, 0, false},
    {"an instance the kill could not end: a command", REFUSED, 0, false, 500, false, 0, false},
    {"an echo is ours even with something left", REFUSED, 1, false, 500, true, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, OwnAnnouncementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *p = info.param.label; *p; p++)
                                 if (isalnum((unsigned char)*p))
                                     name += *p;
                             return name;
                         });

}  // namespace
