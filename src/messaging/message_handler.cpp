#include <mosquitto.h>
#include <string.h>

#include <string>

#include "host/log.h"
#include "host/text_escape.h"
#include "messaging/messaging.h"
#include "messaging/topics.h"
#include "run/disconnect.h"
#include "run/program_state.h"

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

static void handleAction(const std::string &text, const char *shown, bool retained)
{
    logPrintf("mqtt: action = %s (retain=%d)\n", shown, retained ? 1 : 0);
    if (retained) {
        logPrintf("mqtt: ignore retain msg\r\n");
        return;
    }
    if (text != PAYLOAD_DISCONN)
        return;
    if (state.pendingOwnActions > 0) {
        // Our own announcement, handed back by the broker through the device
        // subscription: acting on it would start the procedure again, box
        // after box, for ever.
        state.pendingOwnActions--;
        logPrintf("mqtt: ignore own announcement\r\n");
        return;
    }
    disconnZemto();
}

static void handleLink(const std::string &text, const char *shown, bool retained)
{
    logPrintf("mqtt: link = %s (retain=%d)\n", shown, retained ? 1 : 0);
    if (retained) {
        logPrintf("mqtt: ignore retain msg\r\n");
        return;
    }
    if (text == PAYLOAD_FALSE)
        state.linkConnected = false;
    else if (text == PAYLOAD_TRUE)
        state.linkConnected = true;
}

void onMessage(struct mosquitto *client, void *userdata,
               const struct mosquitto_message *message)
{
    (void)client;
    (void)userdata;
    const char *topic = message->topic ? message->topic : "";
    size_t textLength = payloadTextLength(message);
    std::string text = textLength ? std::string((const char *)message->payload, textLength)
                                  : std::string();
    std::string shownTopic = escapeControl(topic, strlen(topic));
    std::string shownText = escapeControl(text.data(), text.size());

    logPrintf("mqtt: message %s = %s\n", shownTopic.c_str(), shownText.c_str());

    if (topicMatches(ACTION_FILTER, topic))
        handleAction(text, shownText.c_str(), message->retain);
    else if (topicMatches(LINK_FILTER, topic))
        handleLink(text, shownText.c_str(), message->retain);
}
