#include <mosquitto.h>
#include <stdio.h>
#include <string.h>

#include "host/host.h"
#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/own_announcement.h"
#include "messaging/program_state.h"
#include "messaging/topics.h"

// Nothing in here allocates through operator new, so no exception can
// unwind through the client library's C frames: the texts for the console
// are made in buffers of fixed size, which is enough because what is shown
// is bounded.  The client library already holds the whole message; the
// handler adds at most these buffers to it, whatever the payload's size.

// Longer payload texts are shown as their first SHOWN_PAYLOAD_MAX bytes and
// their whole length.
#define SHOWN_PAYLOAD_MAX (64 * 1024)
// An MQTT topic is at most 65535 bytes long.
#define TOPIC_LENGTH_MAX 65535
// " … (N bytes)", N up to 20 digits.
#define CUT_NOTE_SIZE 48

// One network step runs one callback at a time, on the main thread.
static char shownTopic[ESCAPED_SIZE_MAX(TOPIC_LENGTH_MAX) + 1];
static char shownText[ESCAPED_SIZE_MAX(SHOWN_PAYLOAD_MAX) + CUT_NOTE_SIZE];

static bool topicMatches(const char *filter, const char *topic)
{
    bool matches = false;
    // A topic the library cannot match (its return code) leaves matches false.
    mosquitto_topic_matches_sub(filter, topic, &matches);
    return matches;
}

// The payload as text: up to its first zero byte, never beyond its length.
static size_t payloadTextLength(const struct mosquitto_message *message)
{
    if (message->payloadlen <= 0 || !message->payload)
        return 0;
    const void *zero = memchr(message->payload, 0, (size_t)message->payloadlen);
    return zero ? (size_t)((const char *)zero - (const char *)message->payload)
                : (size_t)message->payloadlen;
}

static bool textIs(const char *text, size_t length, const char *keyword)
{
    return length == strlen(keyword) && memcmp(text, keyword, length) == 0;
}

static void showTopic(const char *topic)
{
    size_t length = strnlen(topic, TOPIC_LENGTH_MAX);
    shownTopic[escapeControlInto(shownTopic, topic, length)] = 0;
}

static void showText(const char *text, size_t length, int payloadLength)
{
    bool cut = length > SHOWN_PAYLOAD_MAX;
    size_t n = escapeControlInto(shownText, text, cut ? SHOWN_PAYLOAD_MAX : length);
    shownText[n] = 0;
    if (cut)
        snprintf(shownText + n, CUT_NOTE_SIZE, " \xE2\x80\xA6 (%d bytes)", payloadLength);
}

static void handleAction(const char *text, size_t length, bool retained)
{
    logPrintf("mqtt: action = %s (retain=%d)\n", shownText, retained ? 1 : 0);
    if (retained) {
        logPrintf("mqtt: ignore retain msg\r\n");
        return;
    }
    if (!textIs(text, length, PAYLOAD_DISCONN))
        return;
    if (disconnIsOwnEcho()) {
        logPrintf("mqtt: ignore own announcement\r\n");
        return;
    }
    // Acted on by the main loop right after this network step: inside the
    // callback the announcement could only be queued, and would leave after
    // the warning box, when the person dismisses it.
    state.pendingDisconnects++;
}

static void handleLink(const char *text, size_t length, bool retained)
{
    logPrintf("mqtt: link = %s (retain=%d)\n", shownText, retained ? 1 : 0);
    if (retained) {
        logPrintf("mqtt: ignore retain msg\r\n");
        return;
    }
    if (textIs(text, length, PAYLOAD_FALSE))
        state.linkConnected = false;
    else if (textIs(text, length, PAYLOAD_TRUE))
        state.linkConnected = true;
}

void onMessage(struct mosquitto *client, void *userdata,
               const struct mosquitto_message *message)
{
    (void)client;
    (void)userdata;
    const char *topic = message->topic ? message->topic : "";
    const char *text = message->payload ? (const char *)message->payload : "";
    size_t length = payloadTextLength(message);
    showTopic(topic);
    showText(text, length, message->payloadlen);

    logPrintf("mqtt: message %s = %s\n", shownTopic, shownText);

    if (topicMatches(ACTION_FILTER, topic))
        handleAction(text, length, message->retain);
    else if (topicMatches(LINK_FILTER, topic))
        handleLink(text, length, message->retain);
    else if (state.statusTopic[0] && strcmp(topic, state.statusTopic) == 0)
        presenceMessage(text, length, message->retain);
}
