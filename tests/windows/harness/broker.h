// A private mosquitto broker on a loopback address of its own, and the
// remote side of the link: an MQTT client that publishes the device's
// action and link messages and records what the program announces.
#ifndef ZEMTO_WIN_E2E_BROKER_H
#define ZEMTO_WIN_E2E_BROKER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "harness/process.h"
#include "support/broker.h"

struct mosquitto;
struct mosquitto_message;

namespace e2e {

// A certificate authority made for one test by the openssl command, in a
// folder of its own: its key (for the test alone) and its certificate, as
// PEM and as DER for the Windows certificate store.
struct TestCa {
    std::string dir, key, pem, der;
};
TestCa makeCa(const std::string &dir, const std::string &commonName);
// A client certificate signed by ca, client.pem and client.key in dir.
void makeClientCertificate(const TestCa &ca, const std::string &dir);

// The broker's TLS listener, on port 8883 of its address.
struct TlsListener {
    TestCa ca;                        // signs the broker's certificate
    std::string certifiedFor;         // the certificate's address; empty: the broker's
    bool requireCertificate = false;  // clients must show one that ca signed
    // The address in the subjectAltName a second time, as a DNS name: wine's
    // CryptoAPI matches a server name only against DNS names.
    bool addressAsDnsName = false;
};

class Broker {
public:
    // The port is fixed at 1883, so each broker takes the first free address
    // of 127.0.0.100 to 127.0.0.119.  Logins need user and password.  With
    // tls, a TLS listener as well; the plain one stays for the remote side.
    // The test's folder dir gets the broker's log once it stops.
    void start(const std::string &dir, const TlsListener *tls = nullptr);
    void stop();
    ~Broker()
    {
        try {
            stop();
        } catch (...) {
        }
    }
    const std::string &address() const { return address_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    // Before start.
    void setPassword(const std::string &password) { password_ = password; }
    std::string log() const;

private:
    void keepLog();

    support::Broker broker_;
    std::string ownDir_;  // the broker's own private folder: config, passwords, log
    std::string dir_, address_, user_ = "kobrel", password_ = "Zm7#qP2x";
};

struct Message {
    std::string topic, payload;
    bool retained = false;
};

class Remote {
public:
    // Connects to the broker and subscribes to filter (nothing when empty);
    // throws when either does not complete.
    Remote(const Broker &broker, const std::string &clientId, const std::string &filter);
    ~Remote();
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    // Publishes at QoS 1 and waits until the broker has acknowledged it.
    void publish(const std::string &topic, const std::string &payload, bool retain = false);
    // Publishes these at QoS 1 one right after the other, as a burst, and
    // waits until the broker has acknowledged them all.
    void publishBurst(const std::string &topic, const std::vector<std::string> &payloads);
    std::vector<Message> messages();
    // Waits for a received message with that topic and payload.
    bool waitFor(const std::string &topic, const std::string &payload, Seconds limit,
                 Message *found = nullptr);

private:
    static void onConnect(struct mosquitto *, void *self, int rc);
    static void onSubscribe(struct mosquitto *, void *self, int mid, int n, const int *qos);
    static void onPublish(struct mosquitto *, void *self, int mid);
    static void onMessage(struct mosquitto *, void *self, const struct mosquitto_message *m);
    bool waitForFlag(const bool &flag, Seconds limit);

    struct mosquitto *mosq_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    bool connected_ = false, subscribed_ = false;
    int connectResult_ = -1;
    std::vector<int> acknowledged_;
    std::vector<Message> messages_;
};

}  // namespace e2e

#endif
