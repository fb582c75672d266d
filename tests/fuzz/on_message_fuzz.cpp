// The inbound message handler, and the main loop's step after it, with any
// topic, payload and retained flag, in any state of the link and of the echo
// expectation.  Besides the sanitizers' findings, it stops on a console line
// that a message could forge (C0 or C1 controls) and on any reaction other
// than the two keywords' on their own topics.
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
#include "run/disconnect.h"
#include "messaging/program_state.h"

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

// Bytes 0x80-0x9F may reach the console only inside a well-formed UTF-8
// character above U+009F: decoded here by its code point, not by the
// escaper's table of lead bytes.
static bool c1Free(const std::string &line)
{
    const unsigned char *s = (const unsigned char *)line.data();
    size_t n = line.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        size_t length = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        unsigned long cp = length == 1 ? c : c & (0x7F >> length);
        bool wellFormed = length > 1 && i + length <= n;
        for (size_t k = 1; wellFormed && k < length; k++) {
            wellFormed = (s[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (wellFormed && cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
            if (cp <= 0x9F)
                return false;
            i += length;
            continue;
        }
        if (c >= 0x80 && c <= 0x9F)
            return false;
        i++;
    }
    return true;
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
        require(c1Free(out.substr(pos, end - pos)), "a C1 control on the console");
        pos = end + 1;
    }
}

// Input: one byte of flags (retained, link up before, an echo expected, the
// expectation lapsed), one byte of topic length, the topic, then the payload.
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
    // A new process each time: one that an earlier input's procedure ended
    // would count as ended still.
    static unsigned long pid = 4242;
    fakeHost.processes = {FakeProcess{"pask.exe", pid++, true, true}};

    bool retained = data[0] & 1;
    state.linkConnected = data[0] & 2;
    state.pendingOwnActions = (data[0] >> 2) & 1;
    bool lapsed = data[0] & 8;
    state.ownEchoUntilMs = fakeHost.monotonicMs + (lapsed ? 0 : 2000);
    if (lapsed)
        fakeHost.monotonicMs += 2001;
    bool linkBefore = state.linkConnected;
    bool echoExpected = state.pendingOwnActions > 0 && !lapsed;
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
    bool publishedInCallback = !fakeClient.published.empty();
    runPendingDisconnect();

    const char *shownTopic = topicText.data();  // the library's topic is a C text
    std::string text = payloadLength ? std::string(payload, strnlen(payload, payloadLength)) : "";
    free(payload);

    requireWholeLines(fakeHost.out);
    bool isAction = matches(ACTION_FILTER, shownTopic);
    bool isLink = !isAction && matches(LINK_FILTER, shownTopic);
    bool command = isAction && !retained && text == PAYLOAD_DISCONN;
    bool acted = !fakeClient.published.empty();
    require(!publishedInCallback, "published from inside the callback");
    require(acted == (command && !echoExpected), "the procedure ran on the wrong message");
    require(acted == (fakeAlive("pask.exe") == 0), "the watched program ended without the procedure");
    require(!command || !echoExpected || state.pendingOwnActions == 0, "an echo was not counted off");
    bool expectedLink = linkBefore;
    if (isLink && !retained && text == PAYLOAD_TRUE)
        expectedLink = true;
    if ((isLink && !retained && text == PAYLOAD_FALSE) || acted)
        expectedLink = false;  // the procedure announces the link down itself
    require(state.linkConnected == expectedLink, "the link changed on the wrong message");
    return 0;
}
