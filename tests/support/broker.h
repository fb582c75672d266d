// A real mosquitto broker for the tests and the benchmarks: on a loopback
// address of its own (the port is fixed at 1883), its configuration and
// password file in a private folder made for it, its log where the caller
// wants it.
#ifndef ZEMTO_TEST_SUPPORT_BROKER_H
#define ZEMTO_TEST_SUPPORT_BROKER_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

// What a broker is started from.
struct BrokerSetup {
    std::string program = "mosquitto";
    std::string conf;          // the configuration file written for it
    std::string passwordFile;  // its password_file
    std::string logFile;       // its log_dest file; empty: the log goes to its standard error
    std::string output;        // its standard output and error, appended; empty: /dev/null
    std::string cwd;           // empty: ours
    std::string settings;      // further lines of its configuration; @ADDRESS@ stands for its address
    std::vector<int> ports{1883};   // they all take connections once it has started
    std::string readyText = " running\n";  // and its log (logFile, else output) shows this anew; empty: the ports alone
    double startLimitMs = 10000;
    bool dieWithParent = false;
    std::string pidsFile;      // its pid is appended here at the start, for a script's clean-up
};

struct Broker {
    BrokerSetup setup;
    std::string address;
    pid_t pid = -1;
    int64_t listeningAtNs = 0;  // when its first port first took a connection
    int addressLock = -1;       // brokerStartInRange's claim on address
};

// Claims address for this process until releaseAddress (or the end of the
// process): tests that run side by side then never share one, not even
// while one of them has stopped its broker to start it again.  False when
// another holds it.
bool claimAddress(const std::string &address, int *lock);
void releaseAddress(int *lock);

// The broker's own folder, /tmp/zemto-<tag>-XXXXXX: open to its owner alone
// and, for a broker started as root, handed to the user mosquitto, to whom
// it drops before it reads its password file.  Empty, and why in *error,
// when it cannot be made.
std::string brokerMakeDir(const std::string &tag, std::string *error);
// Hands a file or folder to the user mosquitto, when we are root.
bool handToBroker(const std::string &path, std::string *error);
// The password file for one user: written private, then hashed in place by
// mosquitto_passwd -U, so that the password is on no command line.
bool brokerWritePasswords(const std::string &path, const std::string &user,
                          const std::string &password, std::string *error);

// True when something takes connections on address:port, or holds it with
// its packets dropped (a packet-drop test's broker): a blocking connect
// would wait minutes for the latter.
bool addressAnswers(const std::string &address, int port = 1883);
// The first octet a caller may try: spreads parallel runs over the range.
int octetFor(const std::string &name, int firstOctet, int lastOctet);

// Writes b->setup.conf for address and starts the broker there; true once it
// has started.  Otherwise it is ended again, b->pid is -1 and *error says why.
bool brokerStartOn(Broker *b, const std::string &address, std::string *error);
// The same on the first address of 127.0.0.first-last, from startOctet on
// and round, that nothing answers on yet.
bool brokerStartInRange(Broker *b, int firstOctet, int lastOctet, int startOctet, std::string *error);
// Starts it again from the same files on its address (after brokerStop).
bool brokerRelaunch(Broker *b, std::string *error);
// SIGTERM, SIGKILL after a grace of five seconds.
void brokerStop(Broker *b);
// Stops and resumes the broker's process (SIGSTOP, SIGCONT): its sockets
// stay open but nothing answers.
void brokerFreeze(Broker *b);
void brokerThaw(Broker *b);

}  // namespace support

#endif
