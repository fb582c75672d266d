// Bad input from the broker, the command line and the settings file: the
// program neither crashes nor acts beyond its two keywords, and says clearly
// what it refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reliability.h"

struct PayloadCase {
    const char *label;
    std::string payload;
    std::string shown;  // the payload as the log line shows it
};

static std::string bytes(const char *data, size_t n) { return std::string(data, n); }

// None of these is a keyword: each is logged, with its bytes escaped and
// cut at a zero byte, and changes nothing.
static std::vector<PayloadCase> nonKeywords(const std::string &keyword)
{
    std::string upper = keyword;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    std::string capital = keyword;
    capital[0] = (char)toupper((unsigned char)capital[0]);
    std::string mib(1 << 20, 'k');
    return {
        {"empty", "", ""},
        // Shown as its first 64 KiB and its whole length.
        {"1 MiB", keyword + mib,
         (keyword + mib).substr(0, 64 * 1024) + " \xE2\x80\xA6 (" + std::to_string(keyword.size() + mib.size()) +
             " bytes)"},
        {"zero byte inside", bytes("dis\0", 4) + keyword, "dis"},
        {"zero byte first", bytes("\0", 1) + keyword, ""},
        {"control bytes", keyword + "\r\n", keyword + "\\x0D\\x0A"},
        {"escape sequence", "\x1b[2J" + keyword, "\\x1B[2J" + keyword},
        {"delete byte", keyword + "\x7f", keyword + "\\x7F"},
        {"invalid UTF-8", keyword + "\xff\xfe", keyword + "\xff\xfe"},
        {"overlong UTF-8", "\xc0\xaf" + keyword, "\xc0\xaf" + keyword},
        {"capital first letter", capital, capital},
        {"upper case", upper, upper},
        {"leading blank", " " + keyword, " " + keyword},
        {"trailing blank", keyword + " ", keyword + " "},
        {"tab", "\t" + keyword, "\\x09" + keyword},
        {"blank inside", keyword.substr(0, 3) + " " + keyword.substr(3), keyword.substr(0, 3) + " " + keyword.substr(3)},
        {"cut short", keyword.substr(0, keyword.size() - 1), keyword.substr(0, keyword.size() - 1)},
        {"one letter more", keyword + keyword.back(), keyword + keyword.back()},
    };
}

class BadInputTest : public ReliabilityTest {
protected:
    // Sends every near miss of the keyword to the sub-topic (action or
    // link): each is logged as the broker gave it, in both of its lines, and
    // changes nothing.
    void sendNearMisses(Program *p, const std::string &subTopic, const std::string &keyword)
    {
        for (const PayloadCase &c : nonKeywords(keyword))
            remotePublish(&remote, topic(subTopic), c.payload, false);
        drain(p, "after-" + subTopic);
        std::string text = programText(*p);
        for (const PayloadCase &c : nonKeywords(keyword))
            EXPECT_NE(text.find("mqtt: message " + topic(subTopic) + " = " + c.shown + "\nmqtt: " +
                                subTopic + " = " + c.shown + " (retain=0)\n"),
                      std::string::npos)
                << c.label;
        EXPECT_EQ(countOf(text, "disconnZemto!"), 0);
        EXPECT_TRUE(programRunning(p));
    }
};

TEST_F(BadInputTest, ActionPayloadsThatAreNotDisconnChangeNothing)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    sendNearMisses(p, "action", "disconn");
    EXPECT_TRUE(watchedAlive(w));

    // The text ends at the first zero byte: what comes after it is not part
    // of the command.
    remotePublish(&remote, topic("action"), bytes("disconn\0tail", 12), false);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "disconnZemto!\n");
    EXPECT_NE(programText(*p).find("mqtt: action = disconn (retain=0)\n" + disconnectLines(device())),
              std::string::npos);
    quit(p);
}

TEST_F(BadInputTest, LinkPayloadsThatAreNotTrueLeaveTheWatchdogOff)
{
    // The watched program does not run: a link taken as up would end the
    // run at once.
    Program *p = startConnected();
    sendNearMisses(p, "link", "true");

    remotePublish(&remote, topic("link"), bytes("true\0tail", 9), false);
    ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
    EXPECT_NE(programText(*p).find("mqtt: link = true (retain=0)\nlinkConnected but not findProcess\n" +
                                   disconnectLines(device())),
              std::string::npos);
}

TEST_F(BadInputTest, TopicsOtherThanActionAndLinkAreOnlyLoggedOrNeverArrive)
{
    pid_t w = startWatched();
    Program *p = startConnected();
    const std::string base = "kobrel/device/" + device();
    struct {
        std::string topic;
        bool arrives;  // the subscription covers one level below the device
    } cases[] = {
        {base + "/Action", true},
        {base + "/ACTION", true},
        {base + "/action ", true},
        {base + "/actions", true},
        {base + "/link2", true},
        {base + "/Link", true},
        {base + "/", true},
        {base + "/n\xc3\xb6te", true},
        {base + "/action/x", false},
        {base + "/link/true", false},
        {base + "/a/b/c/d/e/f/g/h", false},
        {base, false},
        {"kobrel/device/" + device(1) + "/action", false},
        {"kobrel/device/" + device() + "x/action", false},
    };
    for (const auto &c : cases)
        remotePublish(&remote, c.topic, c.topic.find("link") != std::string::npos ? "true" : "disconn",
                      false);
    drain(p, "after-topics");
    std::string text = programText(*p);
    for (const auto &c : cases) {
        std::string payload = c.topic.find("link") != std::string::npos ? "true" : "disconn";
        EXPECT_EQ(countOf(text, "mqtt: message " + c.topic + " = " + payload + "\n"), c.arrives ? 1 : 0)
            << c.topic;
    }
    EXPECT_EQ(countOf(text, "mqtt: action = "), 0);
    EXPECT_EQ(countOf(text, "mqtt: link = "), 0);
    EXPECT_EQ(countOf(text, "disconnZemto!"), 0);
    EXPECT_TRUE(watchedAlive(w));
    quit(p);  // the keyboard is read: no link was taken as up
}

TEST_F(BadInputTest, RetainedAndLiveMessagesMixed)
{
    remotePublish(&remote, topic("action"), "disconn", true);
    remotePublish(&remote, topic("link"), "true", true);
    remoteSubscribe(&remote, topic("+"));  // both stand on the broker by now
    pid_t w = startWatched();
    Program *p = startConnected();
    programWaitFor(p, "mqtt: ignore retain msg\r\n", 2);
    EXPECT_TRUE(watchedAlive(w));

    // Live reports act, also one that the remote side sends with the
    // retained flag: the broker forwards it to a standing subscription as a
    // live message.
    linkUp(p);
    remotePublish(&remote, topic("link"), "false", true);
    programWaitFor(p, "mqtt: link = false (retain=0)\n");
    remotePublish(&remote, topic("action"), "disconn", true);
    EXPECT_TRUE(watchedWaitGone(w));
    programWaitFor(p, "mqtt: ignore own announcement\r\n");
    quit(p);
    EXPECT_EQ(countOf(programText(*p), "disconnZemto!\n"), 1);

    // A new run finds the program's own retained announcement and the
    // remote side's retained "false": both ignored.
    w = startWatched();
    p = startConnected();
    programWaitFor(p, "mqtt: ignore retain msg\r\n", 2);
    drain(p, "after-restart");
    std::string text = programText(*p);
    EXPECT_NE(text.find("mqtt: action = disconn (retain=1)\nmqtt: ignore retain msg\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("mqtt: link = false (retain=1)\nmqtt: ignore retain msg\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(countOf(text, "disconnZemto!"), 0);
    EXPECT_TRUE(watchedAlive(w));
    quit(p);
}

TEST_F(BadInputTest, CommandLinesAtAndBeyondTheLimits)
{
    DefaultRunTurn turn;  // runs on the default device
    const std::string fallback = "Error Parameter!\nZemtoMqtt R61TB55555 pask.exe\nZemtoMqtt @61TB00000 pask.exe\n";
    struct {
        const char *label;
        std::vector<std::string> args;
        bool accepted;
    } cases[] = {
        {"device of 15 characters", {"R61TB5555512345", exe}, true},
        {"device of 16 characters", {"R61TB55555123456", exe}, false},
        {"device in UTF-8 beyond ASCII", {"Ger\xc3\xa4t-" + octet, exe}, true},
        {"device with an escape sequence", {"R61\x1b[2J", exe}, false},
        {"device with a line feed", {"R61\nTB", exe}, false},
        {"device with invalid UTF-8", {"R61\xff\xfe", exe}, false},
        {"device of 100,000 characters", {std::string(100000, 'R'), exe}, false},
        {"program name of 255 characters", {device(), std::string(251, 'p') + ".exe"}, true},
        {"program name of 100,000 characters", {device(), std::string(100000, 'p')}, false},
        {"four arguments", {device(), exe, "a", "b"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Program *p = start(c.args);
        programWaitFor(p, SUBSCRIBED_LINE);
        std::string text = programText(*p);
        if (c.accepted) {
            EXPECT_EQ(text.rfind("ZemtoMqtt " + c.args[0] + " " + c.args[1] + "\n", 0), 0u) << text;
            // Subscribed to its own tree, not merely asked to: a message
            // comes through.
            std::string note = "kobrel/device/" + c.args[0] + "/note";
            remotePublish(&remote, note, "hello", false);
            programWaitFor(p, "mqtt: message " + note + " = hello\n");
        } else {
            EXPECT_EQ(text.rfind(fallback, 0), 0u) << text.substr(0, 300);
        }
        quit(p);
    }
}

TEST_F(BadInputTest, SettingsFilesThatCannotBeUsedStopBeforeAnyConnection)
{
    const std::string good = "[broker]\nhost = " + broker.address + "\npassword = " +
                             RELIABILITY_PASSWORD + "\n";
    enum Kind { TEXT, MISSING, FOLDER, FIFO, DEVICE, UNREADABLE, FOREIGN };
    struct {
        const char *label;
        Kind kind;
        std::string text;
        int mode;
        const char *says;
    } cases[] = {
        {"empty", TEXT, "", 0600, "no broker host configured"},
        {"missing", MISSING, "", 0, "cannot read"},
        {"binary", TEXT, bytes("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01\x02", 16), 0600, "line 1"},
        {"zero bytes only", TEXT, std::string(4096, '\0'), 0600, "line 1"},
        {"zero byte in a line", TEXT, bytes("[broker]\nho\0st = x\n", 19) + good, 0600, "line 2"},
        {"readable by others", TEXT, good, 0644, "other users may read it"},
        {"readable by the group", TEXT, good, 0640, "other users may read it"},
        {"unreadable", UNREADABLE, good, 0000, "Permission denied"},
        {"folder", FOLDER, "", 0, "not a regular file"},
        {"named pipe with no writer", FIFO, "", 0, "not a regular file"},
        {"device", DEVICE, "", 0, "not a regular file"},
        {"over-long value", TEXT, "[broker]\nhost = " + std::string(300, 'h') + "\n", 0600, "line 2"},
        {"over-long line", TEXT, "[broker]\n" + std::string(100000, 'x') + "\n", 0600, "line 2"},
        {"unknown key", TEXT, good + "prot = 1884\n", 0600, "line 4"},
        {"password in another user's file", FOREIGN, good, 0600, "belongs to another user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir + "/settings-" + std::to_string(&c - cases) + ".ini";
        std::vector<std::string> launcher;
        switch (c.kind) {
        case TEXT:
            writeFile(path, c.text, c.mode);
            break;
        case MISSING:
            break;
        case FOLDER:
            mkdir(path.c_str(), 0700);
            break;
        case FIFO:
            mkfifo(path.c_str(), 0600);
            break;
        case DEVICE:
            path = "/dev/zero";
            break;
        case FOREIGN:
            writeFile(path, c.text, c.mode);
            // Only root can give a file away; as anyone else every file
            // written here is the runner's own.
            if (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0)
                continue;
            break;
        case UNREADABLE:
            writeFile(path, c.text, c.mode);
            // Root reads any file: run as nobody, who may not.
            if (geteuid() == 0)
                launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
            break;
        }
        programs.emplace_back();
        Program *p = &programs.back();
        programStartVia(p, launcher, {device(), exe}, {{"ZEMTOMQTT_CONFIG", path}},
                        dir + "/settings-out-" + std::to_string(&c - cases) + ".txt");
        ASSERT_TRUE(programWaitExit(p)) << programOutput(*p);
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << p->status;
        std::string text = programText(*p);
        EXPECT_EQ(countOf(text, "\n"), 4) << text.substr(0, 500);
        EXPECT_NE(text.find("\nsettings file: " + path + " (named by ZEMTOMQTT_CONFIG)\nsettings: "),
                  std::string::npos)
            << text.substr(0, 500);
        EXPECT_NE(text.find(c.says), std::string::npos) << text.substr(0, 500);
        EXPECT_EQ(text.find(RELIABILITY_PASSWORD), std::string::npos);
    }
    EXPECT_EQ(countOf(readFileText(dir + "/mosquitto.log"), " as " + device()), 0);
}
