// Finding and ending the watched program, over a fake process table.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "host/process_scope.h"
#include "host/process_watch.h"

static const char PREFIX[] = "[2026-12-31 07:05:09.042] ";

class ProcessWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeHostReset();
        fakeHost.processes = {
            {"init", 1, true, true},       {"pask.exe", 10, true, true},
            {"PASK.EXE", 11, true, true},  {"pask", 12, true, true},
            {"other.exe", 13, true, true}, {"pask.exe", 14, true, true},
        };
    }
    void TearDown() override { EXPECT_EQ(fakeHost.openSnapshots, 0) << "snapshot left open"; }
};

TEST_F(ProcessWatchTest, NamesMatchExactlyByteForByte)
{
    struct {
        const char *name;
        bool found;
    } cases[] = {
        {"pask.exe", true}, {"PASK.EXE", true},     {"Pask.exe", false}, {"pask.ex", false},
        {"ask.exe", false}, {"/usr/bin/pask.exe", false}, {"pask.exe ", false}, {"", false},
        {"missing.exe", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findProcess(c.name), c.found) << c.name;
}

// The watchdog asks after every network step; the list is walked only when
// the instance found last time is gone or is now another program.
TEST_F(ProcessWatchTest, TheInstanceFoundLastAnswersUntilItEnds)
{
    ASSERT_TRUE(findProcess("pask.exe"));
    int walks = fakeHost.snapshotsTaken;
    EXPECT_TRUE(findProcess("pask.exe"));
    EXPECT_EQ(fakeHost.snapshotsTaken, walks) << "a walk although the last instance still runs";

    fakeHost.processes[1].alive = false;  // pid 10: the other instance still runs
    EXPECT_TRUE(findProcess("pask.exe"));
    fakeHost.processes[5].name = "other.exe";  // pid 14 now runs another program
    EXPECT_FALSE(findProcess("pask.exe"));
    // Another name is not answered by the instance found for the first.
    fakeHost.processes[5].name = "pask.exe";
    ASSERT_TRUE(findProcess("pask.exe"));
    EXPECT_FALSE(findProcess("Pask.exe"));
    EXPECT_GT(fakeHost.snapshotsTaken, walks);
}

TEST_F(ProcessWatchTest, FindAnswersFalseWhenNoSnapshotCanBeTaken)
{
    fakeHost.snapshotFails = true;
    EXPECT_FALSE(findProcess("pask.exe"));
    killProcess("pask.exe");
    EXPECT_TRUE(fakeHost.terminateCalls.empty());
}

TEST_F(ProcessWatchTest, KillEndsEveryInstanceAndNothingElse)
{
    killProcess("pask.exe");
    EXPECT_EQ(fakeHost.terminateCalls, (std::vector<unsigned long>{10, 14}));
    EXPECT_EQ(fakeAlive("pask.exe"), 0);
    EXPECT_EQ(fakeAlive("PASK.EXE"), 1);
    EXPECT_EQ(fakeAlive("pask"), 1);
    EXPECT_FALSE(findProcess("pask.exe"));
}

// The walk goes on past an instance it may not end and ends the rest; a
// listed process that has ended or whose id now runs another program by
// the time of the kill is neither ended nor reported.
TEST_F(ProcessWatchTest, TheWalkEndsEveryInstanceItMayAndReportsTheOthers)
{
    const unsigned long NONE = 0;
    struct {
        const char *label;
        std::vector<unsigned long> refusing;  // instances that may not be ended
        unsigned long reused;                 // after the snapshot runs another program
        unsigned long ended;                  // after the snapshot has ended by itself
        std::vector<unsigned long> survivors;  // instances of pask.exe still alive
        std::vector<unsigned long> reported;
    } cases[] = {
        {"none refuses", {}, NONE, NONE, {}, {}},
        {"the first refuses", {10}, NONE, NONE, {10}, {10}},
        {"the one in the middle refuses", {14}, NONE, NONE, {14}, {14}},
        {"all refuse", {10, 14, 15}, NONE, NONE, {10, 14, 15}, {10, 14, 15}},
        {"id reused by another program", {}, 14, NONE, {}, {}},
        {"id reused by a program that may not be ended", {14}, 14, NONE, {}, {}},
        {"ended by itself, then one refuses", {15}, NONE, 10, {15}, {15}},
    };
    for (const auto &c : cases) {
        SetUp();
        fakeHost.processes.push_back({"pask.exe", 15, true, true});
        for (FakeProcess &p : fakeHost.processes)
            for (unsigned long pid : c.refusing)
                if (p.pid == pid)
                    p.killable = false;
        fakeHost.onSnapshot = [&] {
            for (FakeProcess &p : fakeHost.processes) {
                if (p.pid == c.reused)
                    p.name = "other.exe";
                if (p.pid == c.ended)
                    p.alive = false;
            }
        };
        bool allEnded = killProcess("pask.exe");

        EXPECT_EQ(allEnded, c.reported.empty()) << c.label;
        EXPECT_EQ(fakeHost.terminateCalls, (std::vector<unsigned long>{10, 14, 15})) << c.label;
        std::vector<unsigned long> survivors;
        std::string lines;
        for (const FakeProcess &p : fakeHost.processes)
            if (p.alive && p.name == "pask.exe")
                survivors.push_back(p.pid);
        for (unsigned long pid : c.reported)
            lines += std::string(PREFIX) + "killProcess: cannot end pask.exe (pid " + std::to_string(pid) + ")\n";
        EXPECT_EQ(survivors, c.survivors) << c.label;
        EXPECT_EQ(fakeHost.out, lines) << c.label;
        if (c.reused != NONE) {
            EXPECT_EQ(fakeAlive("other.exe"), 2) << c.label << ": the newcomer was ended";
        }
        EXPECT_EQ(fakeHost.openSnapshots, 0) << c.label;
    }
}

TEST_F(ProcessWatchTest, EmptyNameKillsNothing)
{
    EXPECT_TRUE(killProcess(""));
    EXPECT_TRUE(fakeHost.terminateCalls.empty());
}

// Which session's processes count, as the Windows layer decides it.
TEST(ProcessScope, WithABoxOnlyTheOwnSessionWithoutOneEverySession)
{
    struct {
        const char *label;
        bool desktopVisible, ownKnown;
        unsigned long own;
        bool known;
        unsigned long session;
        bool inScope;
    } cases[] = {
        {"box, own session", true, true, 2, true, 2, true},
        {"box, another user's session", true, true, 2, true, 3, false},
        {"box, session 0 (a service's)", true, true, 2, true, 0, false},
        {"box, session unreadable", true, true, 2, false, 0, false},
        {"box, own session unknown", true, false, 0, true, 3, true},
        {"no box, another session", false, true, 0, true, 2, true},
        {"no box, own session", false, true, 0, true, 0, true},
        {"no box, session unreadable", false, true, 0, false, 0, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(processSessionInScope(c.desktopVisible, c.ownKnown, c.own, c.known, c.session),
                  c.inScope)
            << c.label;
}

// With fast user switching: another user's pask.exe, listed before ours,
// neither keeps the watchdog quiet once ours has ended nor is ended by the
// kill, where a box warns the person at this session; a program that can
// show no box looks at, and ends, every session's.
TEST_F(ProcessWatchTest, AnotherSessionsInstanceCountsOnlyWhereNoBoxCanBeShown)
{
    for (bool desktopVisible : {true, false}) {
        fakeHostReset();
        fakeHost.desktopVisible = desktopVisible;
        fakeHost.processes = {
            {"pask.exe", 20, true, true, 3, true},   // another user's
            {"pask.exe", 21, true, true, 1, true},   // ours
            {"pask.exe", 22, true, true, 0, false},  // one whose session cannot be read
        };
        const char *label = desktopVisible ? "box" : "no box";
        ASSERT_TRUE(findProcess("pask.exe")) << label;
        EXPECT_EQ(foundProcessId(), desktopVisible ? 21u : 20u) << label;
        fakeHost.processes[1].alive = false;  // ours ends; the others run on
        EXPECT_EQ(findProcess("pask.exe"), !desktopVisible) << label;

        for (FakeProcess &p : fakeHost.processes)
            p.alive = true;
        fakeHost.terminateCalls.clear();
        EXPECT_TRUE(killProcess("pask.exe")) << label;
        std::vector<unsigned long> expected =
            desktopVisible ? std::vector<unsigned long>{21} : std::vector<unsigned long>{20, 21, 22};
        EXPECT_EQ(fakeHost.terminateCalls, expected) << label;
        EXPECT_EQ(fakeAlive("pask.exe"), desktopVisible ? 2 : 0) << label;
        EXPECT_FALSE(findProcessLeftToEnd("pask.exe")) << label;
    }
}
