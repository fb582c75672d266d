// What the unit tests of the run control and the device messaging share: the
// program state as the start-up leaves it, over the fake host layer and the
// fake client, with the device's topics and the lines they are expected in.
#ifndef ZEMTO_TESTS_LOGIC_FIXTURE_H
#define ZEMTO_TESTS_LOGIC_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/files.h"

using support::countOf;

extern const std::string P;  // the fake clock's line prefix
extern const std::string ACTION, LINK, NOTE, STATUS;

// The lines of the disconnect procedure, as the console shows them.
std::string disconnectLines(void);

// The broker's answers to the connection, as the client library reports them.
void connack(int rc);
void dropped(int rc);

// What the broker does in one network step, and what that step returns.
struct Step {
    std::function<void()> delivers;
    int result;
};

// Device R61TB55555 watching pask.exe, of which two instances run (pids 100
// and 101), with the broker broker.example.org.
class LogicTest : public ::testing::Test {
protected:
    void SetUp() override;
    // An attempt left running at the end of a run: let it end, as the
    // process would, and take its record back.
    void TearDown() override;

    // How often the disconnect procedure ran: each run shows one box.
    static int disconnectRuns(void);
    // A message in one network step, and the main loop's step after it.
    static void deliverStep(const std::string &topic, const std::string &payload, bool retain);
    // Every instance of the watched program ends.
    static void endWatchedProgram(void);
    // The output without time prefixes.
    static std::string text(void);
};

#endif
