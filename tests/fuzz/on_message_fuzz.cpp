// The inbound message handler with any topic, payload and retained flag, in
// any state of the link and of the echo count.  Besides the sanitizers'
// findings, it stops on a console line that a message could forge and on any
// reaction other than the two keywords' on their own topics.
#include <mosquitto.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/fake_mosquitto.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/program_state.h"

static const char PREFIX[] = "[2026-12-31 07:05:09.042] ";

static void require(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "broken: %s\noutput:\n%s\n", what, fakeHost.out.c_str());
        abort();
    }
}

static bool matches(const char *filter, const char *topic)
{
    bool m = false;
    mosquitto_topic_matches_sub(filter, topic, &m);
    return m;
}

// Every line starts with the time prefix and ends in \n or \r\n; no other
// control byte reaches the console.
static void requireWholeLines(const std::string &out)
{
    size_t pos = 0;
    while (pos < out.size()) {
        require(out.compare(pos, sizeof PREFIX - 1, PREFIX) == 0, "a line without its prefix");
        size_t end = out.find('\n', pos);
        require(end != std::string::npos, "a line without its end");
        for (size_t i = pos; i < end; i++) {
            unsigned char c = (unsigned char)out[i];
            bool lineEnd = c == '\r' && i + 1 == end;
            require(lineEnd || (c >= 0x20 && c != 0x7f), "a control byte on the console");
        }
        pos = end + 1;
    }
}

// Input: one byte of flags (retained, link up before, an echo expected),
// one byte of topic length, the topic, then the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fakeHostReset();
    fakeClientReset();
    state = ProgramState();
    strcpy(state.deviceId, "R61TB55555");
    strcpy(state.exeName, "pask.exe");
    strcpy(state.mqttTopic, "kobrel/device/R61TB55555/+");
    state.mosq = fakeClientHandle();
    fakeHost.processes = {FakeProcess{"pask.exe", 4242, true, true}};

    bool retained = data[0] & 1;
    state.linkConnected = data[0] & 2;
    state.pendingOwnActions = (data[0] >> 2) & 1;
    bool linkBefore = state.linkConnected;
    int pendingBefore = state.pendingOwnActions;
    size_t topicLength = data[1] < size - 2 ? data[1] : size - 2;
    std::string topic((const char *)data + 2, topicLength);
    size_t payloadLength = size - 2 - topicLength;

    // Exactly as long as the broker said, so that a read past it is caught.
    std::vector<char> topicText(topic.begin(), topic.end());
    topicText.push_back(0);
    char *payload = payloadLength ? (char *)malloc(payloadLength) : NULL;
    if (payloadLength)
        memcpy(payload, data + 2 + topicLength, payloadLength);
    struct mosquitto_message m = {};
    m.topic = topicText.data();
    m.payload = payload;
    m.payloadlen = (int)payloadLength;
    m.retain = retained;
    onMessage(fakeClientHandle(), NULL, &m);

    const char *shownTopic = topicText.data();  // the library's topic is a C text
    std::string text = payloadLength ? std::string(payload, strnlen(payload, payloadLength)) : "";
    free(payload);

    requireWholeLines(fakeHost.out);
    bool isAction = matches(ACTION_FILTER, shownTopic);
    bool isLink = !isAction && matches(LINK_FILTER, shownTopic);
    bool command = isAction && !retained && text == PAYLOAD_DISCONN;
    bool acted = !fakeClient.published.empty();
    require(acted == (command && pendingBefore == 0), "the procedure ran on the wrong message");
    require(acted == (fakeAlive("pask.exe") == 0), "the watched program ended without the procedure");
    require(!command || pendingBefore == 0 || state.pendingOwnActions == pendingBefore - 1,
            "an echo was not counted off");
    bool expectedLink = linkBefore;
    if (isLink && !retained && text == PAYLOAD_TRUE)
        expectedLink = true;
    if (isLink && !retained && text == PAYLOAD_FALSE)
        expectedLink = false;
    require(state.linkConnected == expectedLink, "the link changed on the wrong message");
    return 0;
}
