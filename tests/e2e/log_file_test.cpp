// The log file as a user meets it: every console line in a file of the
// user's own, started anew at its bound without splitting a line, and
// nothing but a private regular file taken for it.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"

static const char PASSWORD[] = "Lg5!vq8R";
// A settings error that comes after the log file is open: the run ends at
// once, and its lines, the error among them, are in the file.
static const char LATE_ERROR[] = "settings: status_topic must not be an action or link topic";

static mode_t modeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

static bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The lines of text, each with its line feed.
static std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

class LogFileTest : public BrokerTest {
protected:
    LogFileTest() : BrokerTest("log", 2, 99, PASSWORD) {}

    std::string home;

    void SetUp() override
    {
        BrokerTest::SetUp();
        home = dir + "/home";
    }

    std::string device() const { return "LOG" + octet; }

    // The settings file with these further lines in [broker].
    void settingsWith(const std::string &extra)
    {
        writeFile(settingsPath,
                  "[broker]\nhost = " + broker.address + "\nuser = kobrel\npassword = " + PASSWORD +
                      "\n" + extra,
                  0600);
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const
    {
        more["ZEMTOMQTT_CONFIG"] = settingsPath;
        if (!more.count("HOME"))
            more["HOME"] = home;
        return more;
    }

    // A run that opens the log file and ends at once with a settings error.
    Program *runToLateError(std::map<std::string, std::string> more = {})
    {
        more["ZEMTOMQTT_STATUS_TOPIC"] = "kobrel/device/" + device() + "/action";
        Program *p = start({device(), exe}, env(more));
        EXPECT_TRUE(programWaitExit(p)) << programOutput(*p);
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << programOutput(*p);
        return p;
    }
};

TEST_F(LogFileTest, EveryConsoleLineGoesToAPrivateFileInAPrivateFolder)
{
    settingsWith("log_file = zemto.log\n");
    pid_t w = startWatched();
    Program *p = start({device(), exe}, env());
    ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: 1): 0\r\n")) << programOutput(*p);
    std::string note = "kobrel/device/" + device() + "/note";
    remotePublish(&remote, note, "for-the-record", false);
    ASSERT_TRUE(programWaitFor(p, "for-the-record\n"));
    remotePublish(&remote, "kobrel/device/" + device() + "/action", "disconn", false);
    EXPECT_TRUE(watchedWaitGone(w));
    quit(p);

    // Made where the XDG rules put a program's state, each missing folder
    // for the user alone.
    const std::string folder = home + "/.local/state/zemtomqtt";
    for (const std::string &d : {home, home + "/.local", home + "/.local/state", folder})
        EXPECT_EQ(modeOf(d) & 07777, 0700u) << d;
    const std::string file = folder + "/zemto.log";
    EXPECT_TRUE(S_ISREG(modeOf(file)));
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
    // Byte for byte what the console got, time stamps, the lines from
    // before the settings were read and the disconnect procedure's included.
    std::string logged = readFileText(file);
    EXPECT_EQ(logged, programOutput(*p));
    EXPECT_EQ(logged.find("ZemtoMqtt " + device() + " " + exe + "\n"), 26u) << logged;
    EXPECT_NE(logged.find("] disconnZemto!\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(PASSWORD), std::string::npos);
    EXPECT_FALSE(exists(file + ".1"));

    // The next run appends.
    p = runToLateError();
    std::string again = readFileText(file);
    EXPECT_EQ(again, logged + programOutput(*p));
    EXPECT_NE(again.find(LATE_ERROR), std::string::npos);
}

TEST_F(LogFileTest, ARelativeNameLiesInTheUsersStateFolderAnAbsoluteOneAsGiven)
{
    settingsWith("");
    struct {
        const char *label;
        std::string name;
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {"XDG_STATE_HOME unset", "a.log", {}, home + "/.local/state/zemtomqtt/a.log"},
        {"XDG_STATE_HOME set", "b.log", {{"XDG_STATE_HOME", dir + "/state"}},
         dir + "/state/zemtomqtt/b.log"},
        {"XDG_STATE_HOME relative is ignored", "c.log", {{"XDG_STATE_HOME", "state"}},
         home + "/.local/state/zemtomqtt/c.log"},
        {"a folder inside the state folder", "../d.log", {{"XDG_STATE_HOME", dir + "/state"}},
         dir + "/state/zemtomqtt/../d.log"},
        {"an absolute name", dir + "/e.log", {{"XDG_STATE_HOME", dir + "/unused"}}, dir + "/e.log"},
    };
    for (const auto &c : cases) {
        auto more = c.env;
        more["ZEMTOMQTT_LOG_FILE"] = c.name;
        Program *p = runToLateError(more);
        std::string logged = readFileText(c.expected);
        EXPECT_EQ(logged, programOutput(*p)) << c.label;
        EXPECT_NE(logged.find(LATE_ERROR), std::string::npos) << c.label;
        EXPECT_EQ(modeOf(c.expected) & 07777, 0600u) << c.label;
        size_t slash = c.expected.rfind('/');
        EXPECT_EQ(modeOf(c.expected.substr(0, slash)) & 07777,
                  c.name[0] == '/' ? modeOf(dir) & 07777 : 0700u)
            << c.label;
    }
    EXPECT_FALSE(exists(dir + "/unused")) << "a folder made for an absolute name";
}

TEST_F(LogFileTest, ALineThatWouldPassTheBoundStartsANewFileAndNothingIsSplit)
{
    const std::string file = dir + "/bound.log";
    // The run's first line, as the file gets it.
    const size_t first = 26 + std::string("ZemtoMqtt " + device() + " " + exe + "\n").size();
    const size_t KIB = 1024;
    struct {
        const char *label;
        const char *setting;  // log_max_kib's line, or none
        size_t before;        // bytes in the file before the run
        bool oldRotated;      // a NAME.1 of an earlier rotation is there
        int firstLinesKept;   // run lines that go into NAME.1; -1: no rotation
    } cases[] = {
        {"the first line fills the file to its bound", "log_max_kib = 1\n", KIB - first, true, 1},
        {"one byte more: the first line starts a new file", "log_max_kib = 1\n", KIB - first + 1,
         true, 0},
        {"the default bound is a MiB", "", KIB * KIB - first + 1, false, 0},
        {"0: no bound", "log_max_kib = 0\n", KIB * KIB + 5, false, -1},
    };
    for (const auto &c : cases) {
        settingsWith("log_file = " + file + "\n" + c.setting);
        std::string before = c.before ? std::string(c.before - 1, 'o') + "\n" : "";
        writeFile(file, before, 0600);
        unlink((file + ".1").c_str());
        if (c.oldRotated)
            writeFile(file + ".1", "stale\n", 0600);
        Program *p = runToLateError();
        std::vector<std::string> lines = linesOf(programOutput(*p));
        ASSERT_GE(lines.size(), 3u) << c.label;
        std::string kept = before, fresh;
        for (size_t i = 0; i < lines.size(); i++)
            ((int)i < c.firstLinesKept || c.firstLinesKept < 0 ? kept : fresh) += lines[i];
        if (c.firstLinesKept < 0) {
            EXPECT_EQ(readFileText(file), kept) << c.label;
            EXPECT_FALSE(exists(file + ".1")) << c.label;
            continue;
        }
        EXPECT_EQ(readFileText(file + ".1"), kept) << c.label;
        EXPECT_EQ(readFileText(file), fresh) << c.label;
        EXPECT_EQ(modeOf(file) & 07777, 0600u) << c.label;
    }
}

TEST_F(LogFileTest, AnythingButAPrivateRegularFileInItsPlaceIsASettingsError)
{
    const std::string file = dir + "/taken.log";
    const std::string target = dir + "/target";
    struct {
        const char *label;
        const char *what;  // to make in the file's place
        std::string says;
    } cases[] = {
        {"a link to a file", "link", "it is a symbolic link, which is not followed"},
        {"a link to nowhere", "dangling", "it is a symbolic link, which is not followed"},
        {"a named pipe", "fifo", "not a regular file"},
        {"a folder", "folder", "Is a directory"},
        {"a file others may read", "open", "other users may read it; make it private (chmod 600 " + file + ")"},
    };
    for (const auto &c : cases) {
        removeTree(file);
        unlink(file.c_str());
        unlink(target.c_str());
        std::string w = c.what;
        if (w == "link" || w == "open") {
            writeFile(w == "link" ? target : file, "keep\n", 0644);
        }
        if (w == "link" || w == "dangling") {
            ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
        }
        if (w == "fifo") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        }
        if (w == "folder") {
            ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
        }
        settingsWith("log_file = " + file + "\n");
        Program *p = start({device(), exe}, env());
        ASSERT_TRUE(programWaitExit(p)) << c.label;
        EXPECT_TRUE(WIFEXITED(p->status) && WEXITSTATUS(p->status) == 2) << c.label;
        std::string text = programText(*p);
        const std::string line = "settings: cannot open the log file " + file + ": " + c.says + "\n";
        EXPECT_TRUE(text.size() >= line.size() && text.substr(text.size() - line.size()) == line)
            << c.label << ": " << text;
        EXPECT_EQ(brokerLog().find(" as " + device()), std::string::npos) << c.label << ": connected";
        if (w == "link") {
            EXPECT_EQ(readFileText(target), "keep\n");
            EXPECT_EQ(modeOf(target) & 07777, 0644u);
        }
        if (w == "dangling") {
            EXPECT_FALSE(exists(target));
        }
        if (w == "link" || w == "dangling") {
            EXPECT_TRUE(S_ISLNK(modeOf(file)));
        }
        if (w == "open") {
            EXPECT_EQ(readFileText(file), "keep\n");
        }
    }
}

TEST_F(LogFileTest, AFileTakenAwayWhileOpenIsWrittenToItsBoundThenANewOneStarts)
{
    const std::string file = dir + "/collected.log";
    const std::string moved = dir + "/collected-by-support.log";
    settingsWith("log_file = " + file + "\nlog_max_kib = 1\n");
    Program *p = start({device(), exe}, env());
    ASSERT_TRUE(programWaitFor(p, "mqtt: subscribed (mid: 1): 0\r\n")) << programOutput(*p);
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    std::string note = "kobrel/device/" + device() + "/note";
    for (int i = 0; i < 40 && !exists(file); i++) {
        std::string tag = "note-" + std::to_string(i) + "-" + std::string(60, 'n');
        remotePublish(&remote, note, tag, false);
        ASSERT_TRUE(programWaitFor(p, tag + "\n"));
        for (int tries = 0; tries < 50 && !exists(file) &&
                            readFileText(moved).find(tag + "\n") == std::string::npos;
             tries++)
            sleepMs(20);
    }
    ASSERT_TRUE(exists(file)) << "no new file after the bound";
    EXPECT_FALSE(exists(file + ".1"));
    std::string before = readFileText(moved), after = readFileText(file);
    EXPECT_LE(before.size(), 1024u);
    // Together, and in order, what the console got up to the last note.
    std::string console = programOutput(*p);
    EXPECT_EQ(console.compare(0, before.size() + after.size(), before + after), 0)
        << before << "\n----\n" << after;
    EXPECT_EQ(before.back(), '\n');
    EXPECT_EQ(after[0], '[');
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
    quit(p);
}
