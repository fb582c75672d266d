// A stand-in for the client library's network side: publications,
// subscriptions and network steps are recorded or scripted instead of going
// to a broker.  Topic matching stays the real library's.
#ifndef ZEMTO_FAKE_MOSQUITTO_H
#define ZEMTO_FAKE_MOSQUITTO_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakePublication {
    std::string topic, payload;
    int qos;
    bool retain;
};

struct FakeClient {
    std::vector<FakePublication> published;
    int publishResult;
    std::vector<std::string> subscribed;
    std::deque<int> loopResults;                 // 0 once used up
    std::deque<std::function<void()>> onLoop;    // what a step's read delivers
    int loops, reconnects, destroys;             // loops: reads (and mosquitto_loop calls)
    int writes, miscs;                           // mosquitto_loop_write, _misc calls
    bool wantWrite;                              // mosquitto_want_write's answer
    int connects;                                // mosquitto_connect calls
    std::deque<int> reconnectResults;            // 0 once used up
    int reconnectErrno;                          // errno a failed reconnect leaves
    bool touchedWhileAttemptRan;                 // a call while an attempt held the client
    int disconnects;                             // mosquitto_disconnect calls
    size_t publishedAtDisconnect;                // published.size() at the first of them
    bool socketOpen;                             // mosquitto_socket's answer; closed by a disconnect
    int libInits, libCleanups;                   // mosquitto_lib_init, _cleanup calls
    int creations;                               // mosquitto_new calls, each gives the fake handle
    std::string user;                            // the last mosquitto_username_pw_set
    bool acknowledges;                           // each read acknowledges every publication
    size_t acknowledged;                         // how many of published the broker acknowledged
    bool messagesOff;                            // the message callback was set to none
};

extern FakeClient fakeClient;
// A handle value that is never dereferenced.
struct mosquitto *fakeClientHandle(void);
void fakeClientReset(void);

// Hands a message to onMessage as the library would inside a network step
// (nothing once the callback is set to none).
void deliver(const std::string &topic, const std::string &payload, bool retain);

#endif
