// What TLS costs at start and while idle: the time from start to the
// subscription acknowledged, and the resident memory once idle, with tls on
// and off, beside mosquitto_sub with and without --cafile against the same
// broker (one plain and one TLS listener on the same address).  The four
// kinds alternate round by round.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "benchmarks.h"
#include "common.h"

namespace bench {

static bool openssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    SpawnRequest s;
    s.argv = args;
    pid_t pid = spawnProcess(s);
    int status = -1;
    return pid > 0 && waitChild(pid, 30000, &status) && status == 0;
}

// A CA and a broker certificate for address, made now in dir.
static bool makeCertificates(const std::string &dir, const std::string &address)
{
    std::string ext = dir + "/server.ext";
    if (!writeFile(ext, "subjectAltName=IP:" + address + "\nextendedKeyUsage=serverAuth\n"))
        return false;
    bool ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt", "-subj",
                       "/CN=zemto bench CA", "-days", "2"}) &&
              openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       dir + "/server.key"}) &&
              openssl({"req", "-new", "-key", dir + "/server.key", "-subj", "/CN=zemto bench broker",
                       "-out", dir + "/server.csr"}) &&
              openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt", "-CAkey",
                       dir + "/ca.key", "-set_serial", "2", "-days", "2", "-extfile", ext, "-out",
                       dir + "/server.crt"});
    // The broker drops to its own user when started as root.
    struct passwd *pw = geteuid() == 0 ? getpwnam("mosquitto") : NULL;
    if (ok && pw && chown((dir + "/server.key").c_str(), pw->pw_uid, pw->pw_gid) != 0)
        ok = false;
    chmod(dir.c_str(), 0755);
    chmod((dir + "/ca.crt").c_str(), 0644);
    chmod((dir + "/server.crt").c_str(), 0644);
    return ok;
}

struct Kind {
    const char *name;
    bool zemto, tls;
    std::vector<double> startMs, rssKiB;
};

static long residentKiB(pid_t pid)
{
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// One start of one kind: the time until subscribed, and the resident set
// after a short idle spell; false when it did not get there.
static bool oneStart(const Options &o, const std::string &certs, const std::string &subConfig,
                     Kind *k, int round)
{
    std::string out = o.work + "/tls-" + std::to_string(round) + "-" + k->name + ".log";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnRequest s;
    s.stdoutFd = fd;
    s.newSession = true;
    std::string ready;
    if (k->zemto) {
        s.argv = {o.zemto, fmt("TLSB%02d", round % 100), o.watched};
        s.env = zemtoEnvironment(o, o.address);
        if (k->tls) {
            s.env.push_back("ZEMTOMQTT_TLS=on");
            s.env.push_back("ZEMTOMQTT_CAFILE=" + certs + "/ca.crt");
        }
        ready = "mqtt: subscribed";
    } else {
        // The login from mosquitto_sub's own options file, never from the
        // command line.
        // stdbuf: its debug lines would wait in stdio's buffer, not being
        // written to a terminal; it execs mosquitto_sub in the same process.
        s.argv = {"stdbuf", "-oL", "mosquitto_sub", "-d", "-h", o.address, "-p", k->tls ? "8883" : "1883", "-i",
                  fmt("bench-tls-sub-%d", round), "-k", "30", "-q", "0", "-t", "kobrel/device/TLSB/+"};
        if (k->tls) {
            s.argv.push_back("--cafile");
            s.argv.push_back(certs + "/ca.crt");
        }
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
                s.env.push_back(*e);
        s.env.push_back("XDG_CONFIG_HOME=" + subConfig);
        ready = "received SUBACK";
    }
    int64_t t0 = nowNs();
    pid_t pid = spawnProcess(s);
    close(fd);
    if (pid < 0)
        return false;
    bool ok = waitForText(out, ready, 0, 10000) >= 0;
    if (ok) {
        k->startMs.push_back(nsToMs(nowNs() - t0));
        sleepMs(500);
        k->rssKiB.push_back((double)residentKiB(pid));
    } else {
        fprintf(stderr, "bench: %s did not subscribe; see %s\n", k->name, out.c_str());
    }
    killChild(pid);
    return ok;
}

int runTls(const Options &o)
{
    // In the brokers' own folder: started as root, the broker reads them as
    // user mosquitto, to whom the driver's scratch folder is closed.
    std::string certs = o.brokerDir + "/tls";
    mkdir(certs.c_str(), 0755);
    std::string subConfig = o.work + "/sub-config";
    mkdir(subConfig.c_str(), 0700);
    if (!makeCertificates(certs, o.address) ||
        !writeFile(subConfig + "/mosquitto_sub", "-u " + o.user + "\n-P " + o.password + "\n", 0600)) {
        fprintf(stderr, "bench: cannot make the TLS files\n");
        return 1;
    }
    std::string listener = "listener 8883 " + o.address + "\ncafile " + certs + "/ca.crt\ncertfile " +
                           certs + "/server.crt\nkeyfile " + certs + "/server.key\n";
    Broker broker;
    if (!brokerStart(o, o.address, &broker, nullptr, listener))
        return 1;
    Kind kinds[] = {{"zemto-plain", true, false, {}, {}},
                    {"zemto-tls", true, true, {}, {}},
                    {"sub-plain", false, false, {}, {}},
                    {"sub-tls", false, true, {}, {}}};
    int rounds = o.rounds > 0 ? o.rounds : 20;
    for (int r = 0; r < rounds; r++)
        for (Kind &k : kinds)
            if (!oneStart(o, certs, subConfig, &k, r))
                return 1;
    brokerStop(&broker);
    for (int i = 0; i < 2; i++) {
        Kind &z = kinds[i], &m = kinds[i + 2];
        const char *mode = i ? "tls = on (8883, own CA)" : "tls = off (1883)";
        resultRow(o, "6 tls", fmt("start → subscribed, %s", mode), median(z.startMs),
                  i ? "mosquitto_sub --cafile" : "mosquitto_sub", median(m.startMs), "ms",
                  fmt("%d rounds; p90 %.2f / %.2f ms; mosquitto_sub started through stdbuf -oL",
                      rounds, percentile(z.startMs, 0.9), percentile(m.startMs, 0.9)));
        resultRow(o, "6 tls", fmt("resident memory idle, %s", mode), median(z.rssKiB),
                  i ? "mosquitto_sub --cafile" : "mosquitto_sub", median(m.rssKiB), "KiB",
                  "0.5 s after the subscription");
    }
    resultRow(o, "6 tls", "start → subscribed, tls on against off", median(kinds[1].startMs),
              "ZemtoMqtt tls = off", median(kinds[0].startMs), "ms", "the handshake's share");
    resultRow(o, "6 tls", "resident memory idle, tls on against off", median(kinds[1].rssKiB),
              "ZemtoMqtt tls = off", median(kinds[0].rssKiB), "KiB", "OpenSSL's share");
    return 0;
}

}  // namespace bench
