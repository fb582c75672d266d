// These definitions take the place of the shared library's own for the
// calls the program makes on a live client.
#include "fake_mosquitto.h"

#include <errno.h>
#include <mosquitto.h>

#include "messaging/messaging.h"
#include "run/connector.h"

FakeClient fakeClient;

// Only the address is used: it gives a handle that is not null and stays the same for the whole
// run.
static int handleStorage;

struct mosquitto *fakeClientHandle(void) { return (struct mosquitto *)&handleStorage; }

void fakeClientReset(void)
{
    // Zeroed counts also make message ids start at 1 again, and messagesOff as false lets
    // deliver() work before a callback is set.
    fakeClient = FakeClient();
    fakeClient.socketOpen = true;
}

void deliver(const std::string &topic, const std::string &payload, bool retain)
{
    if (fakeClient.messagesOff)
        return;
    // The message points into these two buffers, which end with this call, so onMessage must copy
    // what it keeps. Only the topic gets a closing zero; the payload goes by payloadlen.
    std::vector<char> topicText(topic.begin(), topic.end());
    topicText.push_back(0);
    std::vector<char> bytes(payload.begin(), payload.end());
    struct mosquitto_message m = {};
    m.topic = topicText.data();
    m.payload = bytes.empty() ? NULL : bytes.data();
    m.payloadlen = (int)bytes.size();
    m.retain = retain;
    onMessage(fakeClientHandle(), NULL, &m);
}

extern "C" {

int mosquitto_publish(struct mosquitto *, int *mid, const char *topic, int payloadlen,
                      const void *payload, int qos, bool retain)
{
    // Ids follow the place in published: the first publication gets 1, the third 3. scriptedRead()
    // counts up in the same way, so the ids it acknowledges match.
    if (mid)
        *mid = (int)fakeClient.published.size() + 1;
    // Sticks once set, so one call during a pending attempt still shows when the test ends.
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    fakeClient.published.push_back(
        FakePublication{topic, std::string((const char *)payload, (size_t)payloadlen), qos, retain});
    return fakeClient.publishResult;
}

int mosquitto_subscribe(struct mosquitto *, int *, const char *sub, int)
{
    fakeClient.subscribed.push_back(sub);
    return MOSQ_ERR_SUCCESS;
}

// What a read delivers and returns, as scripted.
static int scriptedRead(void)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    fakeClient.loops++;
    // The step goes first, so what it publishes can be acknowledged in this same read. With
    // acknowledges set, 3 published and 1 acknowledged before, onPublish gets ids 2 and 3.
    if (!fakeClient.onLoop.empty()) {
        std::function<void()> step = fakeClient.onLoop.front();
        fakeClient.onLoop.pop_front();
        step();
    }
    // In their order, as a broker answers them.
    while (fakeClient.acknowledges && fakeClient.acknowledged < fakeClient.published.size())
        onPublish(fakeClientHandle(), NULL, (int)++fakeClient.acknowledged);
    // The result comes last: a read scripted to fail has still delivered its messages and
    // acknowledgements.
    if (fakeClient.loopResults.empty())
        return MOSQ_ERR_SUCCESS;
    int rc = fakeClient.loopResults.front();
    fakeClient.loopResults.pop_front();
    return rc;
}

int mosquitto_loop(struct mosquitto *, int, int) { return scriptedRead(); }

int mosquitto_loop_read(struct mosquitto *, int) { return scriptedRead(); }

int mosquitto_loop_write(struct mosquitto *, int)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    fakeClient.writes++;
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_loop_misc(struct mosquitto *)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    fakeClient.miscs++;
    return fakeClient.socketOpen ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NO_CONN;
}

bool mosquitto_want_write(struct mosquitto *) { return fakeClient.wantWrite; }

// No TLS on the fake connection.
void *mosquitto_ssl_get(struct mosquitto *) { return NULL; }

int mosquitto_reconnect_async(struct mosquitto *)
{
    fakeClient.reconnects++;
    return MOSQ_ERR_SUCCESS;
}

// Run by the connection attempt, on the fake host's "thread".
int mosquitto_connect(struct mosquitto *, const char *, int, int)
{
    // touchedWhileAttemptRan is left alone here, because the attempt itself makes this call.
    fakeClient.connects++;
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_reconnect(struct mosquitto *)
{
    fakeClient.reconnects++;
    if (fakeClient.reconnectResults.empty())
        return MOSQ_ERR_SUCCESS;
    int rc = fakeClient.reconnectResults.front();
    fakeClient.reconnectResults.pop_front();
    // Set right before the return, so that nothing here changes it again. A scripted 0 sets it
    // too; with no result scripted it is left alone.
    errno = fakeClient.reconnectErrno;
    return rc;
}

int mosquitto_disconnect(struct mosquitto *)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    // Only the first call finds 0 here. With 3 published, a disconnect, a fourth publication and a
    // second disconnect, publishedAtDisconnect stays 3.
    if (fakeClient.disconnects++ == 0)
        fakeClient.publishedAtDisconnect = fakeClient.published.size();
    // Stays closed until the test or a reset opens it: neither connect nor reconnect does.
    fakeClient.socketOpen = false;
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_socket(struct mosquitto *)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    return fakeClient.socketOpen ? 7 : -1;
}

void mosquitto_destroy(struct mosquitto *)
{
    fakeClient.touchedWhileAttemptRan |= connectAttemptPending();
    fakeClient.destroys++;
}

// Creation and set-up of the one client, as the program's start makes it:
// the handle is the fake's, and the library never sees it.
int mosquitto_lib_init(void)
{
    fakeClient.libInits++;
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_lib_cleanup(void)
{
    fakeClient.libCleanups++;
    return MOSQ_ERR_SUCCESS;
}

struct mosquitto *mosquitto_new(const char *, bool, void *)
{
    fakeClient.creations++;
    return fakeClientHandle();
}

void mosquitto_connect_callback_set(struct mosquitto *, void (*)(struct mosquitto *, void *, int)) {}
void mosquitto_message_callback_set(struct mosquitto *,
                                    void (*callback)(struct mosquitto *, void *,
                                                     const struct mosquitto_message *))
{
    // The callback itself is not kept, since deliver() calls onMessage directly; what counts is
    // whether it is null.
    fakeClient.messagesOff = callback == NULL;
}
void mosquitto_disconnect_callback_set(struct mosquitto *, void (*)(struct mosquitto *, void *, int))
{
}
void mosquitto_subscribe_callback_set(struct mosquitto *,
                                      void (*)(struct mosquitto *, void *, int, int, const int *))
{
}
void mosquitto_publish_callback_set(struct mosquitto *, void (*)(struct mosquitto *, void *, int)) {}

int mosquitto_will_set(struct mosquitto *, const char *, int, const void *, int, bool)
{
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_username_pw_set(struct mosquitto *, const char *username, const char *)
{
    // A std::string cannot be built from null, so no user name and an empty one both read as "".
    fakeClient.user = username ? username : "";
    return MOSQ_ERR_SUCCESS;
}
}
