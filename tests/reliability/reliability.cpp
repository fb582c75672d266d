/*
 * Drives programs through a broker and checks them by their output: the remote side publishes a
 * message, then the program's log line for it is awaited. A program must come from startConnected
 * before drain or linkUp is used on it, as both need its subscription in place. The free functions
 * prepare private mount namespaces, where a replaced system file is seen by the started program
 * alone, and take time and memory readings.
 */
#include "reliability.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

const char RELIABILITY_PASSWORD[] = "Rq4!zX7p";
const char SUBSCRIBED_LINE[] = "mqtt: subscribed (mid: 1): 0\r\n";

long long monotonicMs(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string namespaceUnavailable(void)
{
    if (geteuid() != 0)
        return "a private mount namespace (unshare -m) needs root";
    // Tried for real, since root in a container may still be refused; a missing unshare also gives
    // a nonzero status.
    if (system("unshare --mount --propagation private -- true >/dev/null 2>&1") != 0)
        return "unshare --mount does not work here";
    return "";
}

long residentKiB(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string ReliabilityTest::device(int n) const
{
    // At most 15 characters: R61 + three digits of the octet + up to 9 more.
    return "R61" + octet + "D" + std::to_string(n);
}

std::string ReliabilityTest::topic(const std::string &subTopic, int n) const
{
    return "kobrel/device/" + device(n) + "/" + subTopic;
}

Program *ReliabilityTest::startConnected(int n)
{
    Program *p = start({device(n), exe});
    programWaitFor(p, SUBSCRIBED_LINE);
    return p;
}

void ReliabilityTest::drain(Program *p, const std::string &tag, int n)
{
    remotePublish(&remote, topic("note", n), tag, false);
    programWaitFor(p, "mqtt: message " + topic("note", n) + " = " + tag + "\n");
}

void ReliabilityTest::linkUp(Program *p, int n)
{
    remotePublish(&remote, topic("link", n), "true", false);
    programWaitFor(p, "mqtt: link = true (retain=0)\n");
}

std::vector<std::string> namespaceLauncher(const std::vector<std::pair<std::string, std::string>> &mounts)
{
    std::string script;
    for (const auto &m : mounts)
        script += "mount --bind '" + m.first + "' '" + m.second + "' && ";
    // Reached only if each mount worked, as && joins them. exec keeps the process id, so signals
    // sent to it reach the program itself.
    script += "exec \"$@\"";
    // The last "sh" becomes $0; without it the program's name would be lost from "$@".
    return {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh"};
}

std::vector<std::string> resolvedInNamespace(const std::string &hosts, const std::string &name)
{
    std::string command = "unshare --mount --propagation private -- sh -c \"mount --bind '" + hosts +
                          "' /etc/hosts && getent ahostsv4 " + name + "\"";
    std::vector<std::string> addresses;
    FILE *f = popen(command.c_str(), "r");
    if (!f)
        return addresses;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char address[64], kind[16];
        // getent repeats an address for each socket type; keeping STREAM lists it once.
        if (sscanf(line, "%63s %15s", address, kind) == 2 && std::string(kind) == "STREAM")
            addresses.push_back(address);
    }
    pclose(f);
    return addresses;
}
