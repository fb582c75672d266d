#include "logic_fixture.h"

#include <string.h>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/connector.h"
#include "run/disconnect.h"
#include "messaging/program_state.h"

const std::string P = "[2026-12-31 07:05:09.042] ";
const std::string ACTION = "kobrel/device/R61TB55555/action";
const std::string LINK = "kobrel/device/R61TB55555/link";
const std::string NOTE = "kobrel/device/R61TB55555/note";
const std::string STATUS = "kobrel/device/R61TB55555/status";

std::string disconnectLines(void)
{
    return P + "disconnZemto!\n" + P + "mqtt: publish " + ACTION + " (7)disconn\r\n" + P +
           "mqtt: publish " + LINK + " (5)false\r\n";
}

void connack(int rc) { onConnect(fakeClientHandle(), NULL, rc); }

void dropped(int rc) { onDisconnect(fakeClientHandle(), NULL, rc); }

void LogicTest::SetUp()
{
    fakeHostReset();
    fakeClientReset();
    noteConnectionReason("");
    state = ProgramState();
    state.mosq = fakeClientHandle();
    strcpy(state.deviceId, "R61TB55555");
    strcpy(state.exeName, "pask.exe");
    strcpy(state.brokerHost, "broker.example.org");
    formatSubscriptionFilter(state.mqttTopic, state.deviceId);
    fakeHost.processes = {{"pask.exe", 100, true, true}, {"pask.exe", 101, true, true}};
}

void LogicTest::TearDown()
{
    fakeRunThreads();
    int rc, error;
    if (connectAttemptPending())
        connectAttemptCollect(0, &rc, &error);
}

int LogicTest::disconnectRuns(void) { return (int)fakeHost.boxes.size(); }

void LogicTest::deliverStep(const std::string &topic, const std::string &payload, bool retain)
{
    deliver(topic, payload, retain);
    runPendingDisconnect();
}

void LogicTest::endWatchedProgram(void)
{
    for (FakeProcess &p : fakeHost.processes)
        if (p.name == "pask.exe")
            p.alive = false;
}

std::string LogicTest::text(void)
{
    std::string out = fakeHost.out;
    for (size_t pos = 0; (pos = out.find(P)) != std::string::npos;)
        out.erase(pos, P.size());
    return out;
}
