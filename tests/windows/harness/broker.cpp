#include "harness/broker.h"

#include <mosquitto.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <stdexcept>

#include "support/files.h"

namespace e2e {

// mosquitto started as root drops to the user mosquitto before it reads the
// password file and opens its log: its folder and files belong to that user.
static void handToBroker(const std::string &path)
{
    std::string error;
    if (!support::handToBroker(path, &error))
        throw std::runtime_error(error);
}

static void openssl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv);
    if (r.status != 0)
        throw std::runtime_error("openssl " + args.front() + ": " + r.output);
}

// P-256 keys: quick to make, and what a current broker would use.
static const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes"};

TestCa makeCa(const std::string &dir, const std::string &commonName)
{
    TestCa ca{dir, dir + "/ca.key", dir + "/ca.pem", dir + "/ca.der"};
    makeDirs(dir);
    chmod(dir.c_str(), 0755);
    std::vector<std::string> req = {"req", "-x509"};
    req.insert(req.end(), kNewKey.begin(), kNewKey.end());
    req.insert(req.end(), {"-keyout", ca.key, "-out", ca.pem, "-days", "2", "-subj",
                           "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(req);
    openssl({"x509", "-in", ca.pem, "-outform", "DER", "-out", ca.der});
    // The broker, as the user mosquitto, reads the certificate, never the key.
    chmod(ca.key.c_str(), 0600);
    chmod(ca.pem.c_str(), 0644);
    return ca;
}

// dir/<name>.pem and dir/<name>.key, a certificate with these extensions
// that ca signs; the key readable by its owner alone.
static void makeCertificate(const TestCa &ca, const std::string &dir, const std::string &name,
                            const std::string &commonName, const std::string &extensions)
{
    std::string key = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr",
                cert = dir + "/" + name + ".pem", ext = dir + "/" + name + ".ext";
    std::vector<std::string> req = {"req", "-new"};
    req.insert(req.end(), kNewKey.begin(), kNewKey.end());
    req.insert(req.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=" + commonName});
    openssl(req);
    writeFile(ext, "basicConstraints = CA:FALSE\n"
                   "keyUsage = critical, digitalSignature\n" + extensions);
    static unsigned serial = 0;
    openssl({"x509", "-req", "-in", csr, "-CA", ca.pem, "-CAkey", ca.key, "-set_serial",
             std::to_string(time(nullptr)) + std::to_string(++serial), "-days", "2", "-extfile",
             ext, "-out", cert});
    chmod(cert.c_str(), 0644);
    chmod(key.c_str(), 0600);
}

void makeClientCertificate(const TestCa &ca, const std::string &dir)
{
    makeDirs(dir);
    makeCertificate(ca, dir, "client", "ZemtoMqtt test client", "extendedKeyUsage = clientAuth\n");
}

// The broker's certificate for its address: the name a client checks is the
// IP address it was given as host, in the subjectAltName.  In the broker's
// own folder, where its user may read them.
static void makeServerCertificate(const TestCa &ca, const std::string &address,
                                  const std::string &dir, bool addressAsDnsName)
{
    makeCertificate(ca, dir, "server", address,
                    "extendedKeyUsage = serverAuth\nsubjectAltName = IP:" + address +
                        (addressAsDnsName ? ", DNS:" + address : "") + "\n");
    handToBroker(dir + "/server.key");
}

static std::string tlsListenerFor(const TlsListener &tls, const std::string &address,
                                  const std::string &ownDir)
{
    makeServerCertificate(tls.ca, tls.certifiedFor.empty() ? address : tls.certifiedFor, ownDir,
                          tls.addressAsDnsName);
    std::string caCopy = ownDir + "/ca.pem";
    writeFile(caCopy, readFile(tls.ca.pem));
    chmod(caCopy.c_str(), 0644);
    return "listener 8883 " + address + "\n"
           "cafile " + caCopy + "\n"
           "certfile " + ownDir + "/server.pem\n"
           "keyfile " + ownDir + "/server.key\n"
           "require_certificate " + (tls.requireCertificate ? "true" : "false") + "\n";
}

void Broker::start(const std::string &dir, const TlsListener *tls)
{
    dir_ = dir;
    makeDirs(dir);
    // The broker's files go into a private folder of its own: the test's
    // folder may lie in a checkout that the broker's user cannot enter.
    std::string error;
    ownDir_ = support::brokerMakeDir("winbroker", &error);
    if (ownDir_.empty())
        throw std::runtime_error(error);
    support::BrokerSetup &setup = broker_.setup;
    setup.conf = ownDir_ + "/mosquitto.conf";
    setup.passwordFile = ownDir_ + "/passwords";
    setup.logFile = ownDir_ + "/broker.log";
    setup.output = dir + "/broker.out";
    setup.cwd = ownDir_;
    setup.startLimitMs = kStartLimit.count() * 1000;
    if (tls)
        setup.ports = {1883, 8883};
    if (!support::brokerWritePasswords(setup.passwordFile, user_, password_, &error))
        throw std::runtime_error(error);

    for (int last = 100; last <= 119; last++) {
        std::string address = "127.0.0." + std::to_string(last);
        // Another run's broker already answering there: take the next one.
        if (support::addressAnswers(address))
            continue;
        setup.settings = (tls ? tlsListenerFor(*tls, address, ownDir_) : "") +
                         "log_type all\n"
                         "log_timestamp_format %H:%M:%S\n";
        if (support::brokerStartOn(&broker_, address, &error)) {
            address_ = address;
            return;
        }
    }
    keepLog();
    throw std::runtime_error("no broker could be started on 127.0.0.100-119 (" + error + "); see " +
                             dir);
}

// The log is kept in the test's folder, for a look after a failure; the
// broker's own folder goes.
void Broker::keepLog()
{
    if (ownDir_.empty())
        return;
    std::string kept = dir_ + "/broker.log";
    if (!support::writeFile(kept, readFile(ownDir_ + "/broker.log"), 0600))
        throw std::runtime_error("cannot write " + kept);
    removeTree(ownDir_);
    ownDir_.clear();
}

void Broker::stop()
{
    support::brokerStop(&broker_);
    keepLog();
}

std::string Broker::log() const
{
    return readFile((ownDir_.empty() ? dir_ : ownDir_) + "/broker.log");
}

// ---- Remote ---------------------------------------------------------------

Remote::Remote(const Broker &broker, const std::string &clientId, const std::string &filter)
{
    static bool initialised = (mosquitto_lib_init(), true);
    (void)initialised;
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq_)
        throw std::runtime_error("mosquitto_new");
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_subscribe_callback_set(mosq_, onSubscribe);
    mosquitto_publish_callback_set(mosq_, onPublish);
    mosquitto_message_callback_set(mosq_, onMessage);
    mosquitto_username_pw_set(mosq_, broker.user().c_str(), broker.password().c_str());
    if (mosquitto_connect(mosq_, broker.address().c_str(), 1883, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("remote: cannot connect to " + broker.address());
    if (!waitForFlag(connected_, kEventLimit) || connectResult_ != 0)
        throw std::runtime_error("remote: connection refused");
    if (!filter.empty()) {
        mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
        if (!waitForFlag(subscribed_, kEventLimit))
            throw std::runtime_error("remote: subscription not granted");
    }
}

Remote::~Remote()
{
    if (!mosq_)
        return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

bool Remote::waitForFlag(const bool &flag, Seconds limit)
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, limit, [&] { return flag; });
}

void Remote::publish(const std::string &topic, const std::string &payload, bool retain)
{
    int mid = 0;
    int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), (int)payload.size(), payload.data(), 1,
                               retain);
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("remote: publish failed: " + std::string(mosquitto_strerror(rc)));
    std::unique_lock<std::mutex> g(lock_);
    if (!changed_.wait_for(g, kEventLimit, [&] {
            return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
        }))
        throw std::runtime_error("remote: publication not acknowledged");
}

void Remote::publishBurst(const std::string &topic, const std::vector<std::string> &payloads)
{
    std::vector<int> mids;
    for (const auto &payload : payloads) {
        int mid = 0;
        int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), (int)payload.size(), payload.data(), 1,
                                   false);
        if (rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("remote: publish failed: " + std::string(mosquitto_strerror(rc)));
        mids.push_back(mid);
    }
    std::unique_lock<std::mutex> g(lock_);
    if (!changed_.wait_for(g, kEventLimit, [&] {
            for (int mid : mids)
                if (std::find(acknowledged_.begin(), acknowledged_.end(), mid) == acknowledged_.end())
                    return false;
            return true;
        }))
        throw std::runtime_error("remote: burst not acknowledged");
}

std::vector<Message> Remote::messages()
{
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
}

bool Remote::waitFor(const std::string &topic, const std::string &payload, Seconds limit,
                     Message *found)
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, limit, [&] {
        for (const auto &m : messages_)
            if (m.topic == topic && m.payload == payload) {
                if (found)
                    *found = m;
                return true;
            }
        return false;
    });
}

void Remote::onConnect(struct mosquitto *, void *self, int rc)
{
    auto *r = static_cast<Remote *>(self);
    std::lock_guard<std::mutex> g(r->lock_);
    r->connectResult_ = rc;
    r->connected_ = true;
    r->changed_.notify_all();
}

void Remote::onSubscribe(struct mosquitto *, void *self, int, int, const int *)
{
    auto *r = static_cast<Remote *>(self);
    std::lock_guard<std::mutex> g(r->lock_);
    r->subscribed_ = true;
    r->changed_.notify_all();
}

void Remote::onPublish(struct mosquitto *, void *self, int mid)
{
    auto *r = static_cast<Remote *>(self);
    std::lock_guard<std::mutex> g(r->lock_);
    r->acknowledged_.push_back(mid);
    r->changed_.notify_all();
}

void Remote::onMessage(struct mosquitto *, void *self, const struct mosquitto_message *m)
{
    auto *r = static_cast<Remote *>(self);
    std::lock_guard<std::mutex> g(r->lock_);
    r->messages_.push_back(
        {m->topic, std::string(static_cast<const char *>(m->payload), (size_t)m->payloadlen),
         m->retain});
    r->changed_.notify_all();
}

}  // namespace e2e
