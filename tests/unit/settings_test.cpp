// The deployment settings: the file, the environment and what each key does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "messaging/topics.h"
#include "run/settings.h"

TEST(SettingsText, ParsesTheBrokerSectionAndReportsTheFirstBadLine)
{
    struct {
        const char *text;
        int line;
        const char *host, *user, *password;
    } cases[] = {
        {"[broker]\nhost = mqtt.example.org\nuser = fleet\npassword = s3cr3t!x\n", 0,
         "mqtt.example.org", "fleet", "s3cr3t!x"},
        {"[broker]\nhost=h\n", 0, "h", "kobrel", ""},
        {"; comment\n\n[other]\nanything = goes\n[broker]\nhost = h\n", 0, "h", "kobrel", ""},
        {"", 0, "", "kobrel", ""},
        {"[broker]\nhost = h\nprot = 1884\n", 3, "h", "kobrel", ""},
        {"[broker]\nhost h\n", 2, "", "kobrel", ""},
        {"[broker\nhost = h\n", 1, "", "kobrel", ""},
        {"host = h\n", 0, "", "kobrel", ""},  // outside [broker]: not ours
    };
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        int line = parseSettingsText(c.text, &s);
        EXPECT_EQ(line, c.line) << c.text;
        if (line == 0) {
            EXPECT_STREQ(s.host, c.host) << c.text;
            EXPECT_STREQ(s.user, c.user) << c.text;
            EXPECT_STREQ(s.password, c.password) << c.text;
        }
    }
}

TEST(SettingsText, ValuesUpToTheLimitAreReadWholeLongerOnesAreErrorsNotCutValues)
{
    struct {
        const char *label;
        std::string line;
        std::string password;  // read; empty: the line is refused
        bool keyNamed;         // the refusal names the key, not just the line
    } cases[] = {
        {"190", "password = " + std::string(190, 'p'), std::string(190, 'p'), false},
        {"255", "password = " + std::string(SETTING_MAX, 'p'), std::string(SETTING_MAX, 'p'), false},
        {"255, no blanks, a comment beside", "password=" + std::string(SETTING_MAX, 'q') + " ; x",
         std::string(SETTING_MAX, 'q'), false},
        {"255, blanks and ; inside", "password =   a b;" + std::string(SETTING_MAX - 4, 'r') + "   ",
         "a b;" + std::string(SETTING_MAX - 4, 'r'), false},
        {"long, cut at a ; after a blank", "password = a ;" + std::string(300, 'c'), "a", false},
        {"255 after a ; at its start", "password =;" + std::string(SETTING_MAX - 1, 's'),
         ";" + std::string(SETTING_MAX - 1, 's'), false},
        {"256", "password = " + std::string(SETTING_MAX + 1, 'p'), "", true},
        {"256 as user", "user = " + std::string(SETTING_MAX + 1, 'u'), "", true},
        {"long, no = in it", "password " + std::string(300, 'p'), "", false},
        {"long, indented", "  password = " + std::string(250, 'p'), "", false},
        {"long section", "[" + std::string(300, 'b') + "]", "", false},
        {"5000", "password = " + std::string(5000, 'p'), "", false},
    };
    for (const auto &c : cases) {
        std::string text = "[broker]\nhost = h\n" + c.line + "\n";
        Settings s;
        defaultSettings(&s);
        const SettingKey *bad = NULL;
        int line = parseSettingsText(text.c_str(), &s, NULL, &bad);
        if (!c.password.empty()) {
            EXPECT_EQ(line, 0) << c.label;
            EXPECT_EQ(s.password, c.password) << c.label;
            continue;
        }
        // Reported on the line where it is, not on a piece after a cut.
        EXPECT_EQ(line, 3) << c.label;
        EXPECT_EQ(bad != NULL, c.keyNamed) << c.label;
    }
    // A long comment is a comment, a long line in another section is left
    // alone as other sections are.
    for (std::string text : {"; " + std::string(400, 'c') + "\n[broker]\nhost = h\n",
                             "[other]\nkey = " + std::string(400, 'o') + "\n[broker]\nhost = h\n"}) {
        Settings s;
        defaultSettings(&s);
        EXPECT_EQ(parseSettingsText(text.c_str(), &s), 0) << text;
        EXPECT_STREQ(s.host, "h") << text;
    }
}

static std::map<std::string, std::string> fakeEnv;
static const char *envLookup(const char *name)
{
    auto it = fakeEnv.find(name);
    return it == fakeEnv.end() ? NULL : it->second.c_str();
}

static void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0600);
}

class SettingsFileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        fakeHostReset();
        fakeEnv.clear();
        char tmpl[] = "/tmp/zemto-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fakeHost.exeDir = dir;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0600)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    bool load(Settings *s, std::string *error)
    {
        char buf[2048] = "";
        bool ok = loadSettings(s, envLookup, buf, sizeof buf);
        *error = buf;
        return ok;
    }
};

TEST_F(SettingsFileTest, FileBesideTheProgramThenEnvironmentOnTop)
{
    write("ZemtoMqtt.ini", "[broker]\nhost = file-host\nuser = file-user\npassword = file-pw\n");
    Settings s;
    std::string error;
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.host, "file-host");
    EXPECT_STREQ(s.user, "file-user");
    EXPECT_STREQ(s.password, "file-pw");

    fakeEnv = {{"ZEMTOMQTT_HOST", "env-host"}, {"ZEMTOMQTT_PASSWORD", "env-pw"}};
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.host, "env-host");
    EXPECT_STREQ(s.user, "file-user");
    EXPECT_STREQ(s.password, "env-pw");
}

TEST_F(SettingsFileTest, NamedFileTakesThePlaceOfTheOneBesideTheProgram)
{
    write("ZemtoMqtt.ini", "[broker]\nhost = beside\n");
    std::string named = write("deploy.ini", "[broker]\nhost = named\n");
    fakeEnv = {{"ZEMTOMQTT_CONFIG", named}};
    Settings s;
    std::string error;
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.host, "named");
}

TEST_F(SettingsFileTest, EnvironmentAloneIsEnoughAndUserDefaultsToKobrel)
{
    fakeEnv = {{"ZEMTOMQTT_HOST", "127.0.0.1"}};
    Settings s;
    std::string error;
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.host, "127.0.0.1");
    EXPECT_STREQ(s.user, "kobrel");
    EXPECT_STREQ(s.password, "");
}

TEST_F(SettingsFileTest, ErrorsNameTheFileOrVariableAndNeverAValue)
{
    const std::string secret = "Zq7!pw#9";
    struct {
        const char *label;
        std::string fileText;  // empty: no file beside the program
        bool othersMayRead;
        std::map<std::string, std::string> env;
        std::vector<std::string> mustSay;
    } cases[] = {
        {"no host anywhere", "", false, {}, {"no broker host", "ZEMTOMQTT_HOST", "ZemtoMqtt.ini"}},
        {"host missing in file", "[broker]\npassword = " + secret + "\n", false, {},
         {"no broker host", "[broker]"}},
        {"malformed line", "[broker]\nhost = h\npassword " + secret + "\n", false, {},
         {"ZemtoMqtt.ini line 3"}},
        {"unknown key", "[broker]\nhost = h\nhots = " + secret + "\n", false, {},
         {"ZemtoMqtt.ini line 3"}},
        {"password readable by others", "[broker]\nhost = h\npassword = " + secret + "\n", true,
         {}, {"other users may read it", "chmod 600"}},
        {"named file missing", "", false, {{"ZEMTOMQTT_CONFIG", "/nonexistent/zemto.ini"}},
         {"cannot read /nonexistent/zemto.ini"}},
        {"overlong value in the file", "[broker]\nhost = h\npassword = " + secret + std::string(300, 'x') + "\n",
         false, {}, {"ZemtoMqtt.ini line 3: password is longer than 255 characters"}},
        {"line too long to read", "[broker]\nhost = h\npassword = " + secret + std::string(3000, 'x') + "\n",
         false, {}, {"ZemtoMqtt.ini line 3: longer than", "a value has at most 255"}},
        {"overlong environment value", "", false,
         {{"ZEMTOMQTT_HOST", "h"}, {"ZEMTOMQTT_PASSWORD", secret + std::string(300, 'x')}},
         {"ZEMTOMQTT_PASSWORD is longer than 255"}},
    };
    for (const auto &c : cases) {
        unlink((dir + "/ZemtoMqtt.ini").c_str());
        if (!c.fileText.empty())
            write("ZemtoMqtt.ini", c.fileText);
        fakeHost.othersMayRead = c.othersMayRead;
        fakeEnv = c.env;
        Settings s;
        std::string error;
        EXPECT_FALSE(load(&s, &error)) << c.label;
        for (const auto &words : c.mustSay)
            EXPECT_NE(error.find(words), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(error.find(secret), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.label << ": " << error;
    }
}

TEST_F(SettingsFileTest, AFileWithoutPasswordMayBeReadableByOthers)
{
    write("ZemtoMqtt.ini", "[broker]\nhost = h\n", 0644);
    fakeHost.othersMayRead = true;
    fakeEnv = {{"ZEMTOMQTT_PASSWORD", "from-env"}};
    Settings s;
    std::string error;
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.password, "from-env");
}

TEST_F(SettingsFileTest, UnreadableFileIsAnErrorNotAMissingOne)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    write("ZemtoMqtt.ini", "[broker]\nhost = h\n", 0000);
    Settings s;
    std::string error;
    EXPECT_FALSE(load(&s, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

// Opened as the program opens it: a named pipe is not waited on for a
// writer, and only a regular file is read.
TEST_F(SettingsFileTest, AFolderOrANamedPipeInPlaceOfTheFileIsAnError)
{
    const std::string path = dir + "/ZemtoMqtt.ini";
    struct {
        const char *label;
        int (*make)(const char *path);
    } cases[] = {
        {"folder", [](const char *p) { return mkdir(p, 0755); }},
        {"named pipe", [](const char *p) { return mkfifo(p, 0600); }},
    };
    for (const auto &c : cases) {
        rmdir(path.c_str());
        unlink(path.c_str());
        ASSERT_EQ(c.make(path.c_str()), 0) << c.label;
        fakeEnv = {{"ZEMTOMQTT_HOST", "h"}};
        Settings s;
        std::string error;
        EXPECT_FALSE(load(&s, &error)) << c.label;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << c.label << ": " << error;
    }
}

// The places in their order: beside the program, two more from the host (one
// it cannot tell between them), and a file named outright.  Each file that
// is not to be read holds a line that would be refused, so reading one
// shows.
TEST_F(SettingsFileTest, TheFirstPlaceThatHoldsAFileIsReadAndTheLineNamesIt)
{
    std::string user = dir + "/user", system = dir + "/system";
    ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(system.c_str(), 0755), 0);
    fakeHost.moreSettingsFolders = {"", user, system};
    const std::string beside = dir + "/ZemtoMqtt.ini", inUser = user + "/ZemtoMqtt.ini",
                      inSystem = system + "/ZemtoMqtt.ini", named = dir + "/named.ini";
    struct {
        const char *label;
        std::vector<std::string> files;  // those that exist
        bool name;                       // ZEMTOMQTT_CONFIG names named
        std::string read;                // the one read; empty: none
        std::string line;
    } cases[] = {
        {"beside only", {beside}, false, beside, "settings file: " + beside + "\n"},
        {"user only", {inUser}, false, inUser, "settings file: " + inUser + "\n"},
        {"system only", {inSystem}, false, inSystem, "settings file: " + inSystem + "\n"},
        {"all three", {beside, inUser, inSystem}, false, beside, "settings file: " + beside + "\n"},
        {"user and system", {inUser, inSystem}, false, inUser, "settings file: " + inUser + "\n"},
        {"named over all", {beside, inUser, inSystem, named}, true, named,
         "settings file: " + named + " (named by ZEMTOMQTT_CONFIG)\n"},
        {"none", {}, false, "",
         "settings file: none (looked for " + beside + ", " + inUser + ", " + inSystem + ")\n"},
    };
    for (const auto &c : cases) {
        for (const std::string &f : {beside, inUser, inSystem, named})
            unlink(f.c_str());
        for (const std::string &f : c.files)
            writeFile(f, f == c.read ? "[broker]\nhost = " + f + "\n" : "[broker]\nnot read\n");
        fakeEnv = {{"ZEMTOMQTT_HOST", "from-env"}};
        if (c.name)
            fakeEnv["ZEMTOMQTT_CONFIG"] = named;
        if (!c.read.empty())
            fakeEnv.erase("ZEMTOMQTT_HOST");
        Settings s;
        char error[2048] = "", line[16384] = "unset";
        EXPECT_TRUE(loadSettings(&s, envLookup, error, sizeof error, line, sizeof line))
            << c.label << ": " << error;
        EXPECT_STREQ(s.host, c.read.empty() ? "from-env" : c.read.c_str()) << c.label;
        EXPECT_EQ(line, c.line) << c.label;
    }
}

// A file that is there but cannot be used is an error, not a reason to look
// further: the next place's settings would take effect unnoticed.
TEST_F(SettingsFileTest, AFileThatCannotBeUsedStopsTheSearch)
{
    std::string user = dir + "/user";
    ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    fakeHost.moreSettingsFolders = {user};
    writeFile(user + "/ZemtoMqtt.ini", "[broker]\nhost = user\n");
    ASSERT_EQ(mkdir((dir + "/ZemtoMqtt.ini").c_str(), 0755), 0);
    Settings s;
    char error[2048] = "", line[16384] = "";
    EXPECT_FALSE(loadSettings(&s, envLookup, error, sizeof error, line, sizeof line));
    EXPECT_NE(std::string(error).find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(line, "settings file: " + dir + "/ZemtoMqtt.ini\n");
}

// However long the places, the line ends as a line.
TEST_F(SettingsFileTest, TheLineOfPlacesLookedInEndsAsALineWhenCut)
{
    std::string u, v;
    for (int i = 0; i < 30; i++) {
        u += "/" + std::string(99, 'u');
        v += "/" + std::string(99, 's');
    }
    fakeHost.moreSettingsFolders = {u, v};
    fakeEnv = {{"ZEMTOMQTT_HOST", "h"}};
    Settings s;
    char error[2048] = "", line[4096] = "";
    ASSERT_TRUE(loadSettings(&s, envLookup, error, sizeof error, line, sizeof line)) << error;
    std::string text = line;
    EXPECT_EQ(text.rfind("settings file: none (looked for " + dir + "/ZemtoMqtt.ini, /uuu", 0), 0u)
        << text;
    EXPECT_EQ(text.find("/sss"), std::string::npos) << text;  // it did not fit
    EXPECT_EQ(text.substr(text.size() - 2), ")\n");
}

static std::pair<std::string, std::string> fakeEnvOne;

TEST(SettingsText, TransportKeysAreCheckedAsTheyAreRead)
{
    struct {
        const char *text;
        int line;          // 0: accepted
        const char *badKey;  // the key whose value was refused, or NULL
        bool tls;
        int port;
    } cases[] = {
        {"[broker]\ntls = on\n", 0, NULL, true, 0},
        {"[broker]\ntls = off\n", 0, NULL, false, 0},
        {"[broker]\ntls = on\ntls = off\n", 0, NULL, false, 0},
        {"[broker]\ntls = ON\n", 2, "tls", false, 0},
        {"[broker]\ntls = 1\n", 2, "tls", false, 0},
        {"[broker]\ntls =\n", 2, "tls", false, 0},
        {"[broker]\nport = 1\n", 0, NULL, false, 1},
        {"[broker]\nport = 65535\n", 0, NULL, false, 65535},
        {"[broker]\nport = 8883\n", 0, NULL, false, 8883},
        {"[broker]\nport = 0\n", 2, "port", false, 0},
        {"[broker]\nport = 65536\n", 2, "port", false, 0},
        {"[broker]\nport = 99999999999999999999\n", 2, "port", false, 0},
        {"[broker]\nport = -1\n", 2, "port", false, 0},
        {"[broker]\nport = 88 83\n", 2, "port", false, 0},
        {"[broker]\nport = 0x22b3\n", 2, "port", false, 0},
        {"[broker]\nport =\n", 2, "port", false, 0},
        {"[broker]\nprot = 8883\n", 2, NULL, false, 0},
    };
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        const SettingKey *bad = NULL;
        int line = parseSettingsText(c.text, &s, NULL, &bad);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_STREQ(bad ? bad->name : NULL, c.badKey) << c.text;
        if (line == 0) {
            EXPECT_EQ(s.tls, c.tls) << c.text;
            EXPECT_EQ(s.port, c.port) << c.text;
        }
    }
}

TEST(SettingsText, TheLongestReconnectPauseIsWholeSecondsUpToAnHour)
{
    struct {
        const char *value;
        bool accepted;
        int seconds;
    } cases[] = {
        {"0", true, 0},     {"1", true, 1},      {"30", true, 30},     {"3600", true, 3600},
        {"007", true, 7},   {"3601", false, 0},  {"99999", false, 0},  {"-1", false, 0},
        {"1.5", false, 0},  {"1s", false, 0},    {"", false, 0},       {"0x10", false, 0},
        {"4294967297", false, 0},
    };
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        EXPECT_EQ(s.reconnectMax, 0);
        std::string text = std::string("[broker]\nreconnect_max = ") + c.value + "\n";
        const SettingKey *bad = NULL;
        int line = parseSettingsText(text.c_str(), &s, NULL, &bad);
        EXPECT_EQ(line, c.accepted ? 0 : 2) << c.value;
        EXPECT_STREQ(bad ? bad->name : NULL, c.accepted ? NULL : "reconnect_max") << c.value;
        EXPECT_EQ(s.reconnectMax, c.seconds) << c.value;
    }
}

TEST(SettingsText, TheLogFileBoundIsWholeKibUpToAGibAndOneMibByDefault)
{
    struct {
        const char *value;
        bool accepted;
        int kib;
    } cases[] = {
        {"0", true, 0},         {"1", true, 1},           {"1024", true, 1024},
        {"1048576", true, 1048576}, {"1048577", false, 1024}, {"99999999", false, 1024},
        {"-1", false, 1024},    {"1.5", false, 1024},     {"64k", false, 1024},
        {"", false, 1024},      {"0x10", false, 1024},
    };
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        EXPECT_EQ(s.logMaxKib, 1024);
        std::string text = std::string("[broker]\nlog_max_kib = ") + c.value + "\n";
        const SettingKey *bad = NULL;
        int line = parseSettingsText(text.c_str(), &s, NULL, &bad);
        EXPECT_EQ(line, c.accepted ? 0 : 2) << c.value;
        EXPECT_STREQ(bad ? bad->name : NULL, c.accepted ? NULL : "log_max_kib") << c.value;
        EXPECT_EQ(s.logMaxKib, c.kib) << c.value;
    }
    // The log file's name is not the settings file's to place: the host
    // layer puts a relative one in the user's own data folder.
    Settings s;
    defaultSettings(&s);
    ASSERT_EQ(parseSettingsText("[broker]\nlog_file = zemto.log\n", &s, "/etc/zemto"), 0);
    EXPECT_STREQ(s.logFile, "zemto.log");
}

TEST(SettingsText, RelativePathsInTheFileAreReadFromItsFolder)
{
    struct {
        const char *value;
        const char *baseDir;
        const char *stored;
    } cases[] = {
        {"ca.pem", "/etc/zemto", "/etc/zemto/ca.pem"},
        {"certs/ca.pem", "/etc/zemto", "/etc/zemto/certs/ca.pem"},
        {"../ca.pem", "/etc/zemto", "/etc/zemto/../ca.pem"},
        {"/srv/ca.pem", "/etc/zemto", "/srv/ca.pem"},
        {"ca.pem", NULL, "ca.pem"},  // a file named without a folder: the working folder
    };
    for (const auto &c : cases) {
        for (const char *key : {"cafile", "certfile", "keyfile"}) {
            Settings s;
            defaultSettings(&s);
            std::string text = std::string("[broker]\n") + key + " = " + c.value + "\n";
            ASSERT_EQ(parseSettingsText(text.c_str(), &s, c.baseDir), 0) << text;
            const char *stored = strcmp(key, "cafile") == 0    ? s.cafile
                                 : strcmp(key, "certfile") == 0 ? s.certfile
                                                                : s.keyfile;
            EXPECT_STREQ(stored, c.stored) << key << " = " << c.value;
        }
    }
    // A joined path that does not fit is an error, not a cut path.
    Settings s;
    defaultSettings(&s);
    std::string base(SETTING_PATH_MAX - 3, 'd');
    EXPECT_EQ(parseSettingsText("[broker]\ncafile = ca.pem\n", &s, ("/" + base).c_str()), 2);
}

// Each key sets the setting it names, and nothing else, from the file and
// from its variable; the variable wins over the file.
TEST(SettingsKeys, EachKeySetsWhatItNamesFromTheFileAndFromItsVariable)
{
    typedef std::string (*Reader)(const Settings &s);
    struct {
        const char *key, *variable, *fileValue, *envValue;
        Reader read;  // the setting, as text
    } cases[] = {
        {"host", "ZEMTOMQTT_HOST", "file-host", "env-host", [](const Settings &s) { return std::string(s.host); }},
        {"user", "ZEMTOMQTT_USER", "file-user", "env-user", [](const Settings &s) { return std::string(s.user); }},
        {"password", "ZEMTOMQTT_PASSWORD", "file-pw", "env-pw",
         [](const Settings &s) { return std::string(s.password); }},
        {"tls", "ZEMTOMQTT_TLS", "on", "off", [](const Settings &s) { return std::string(s.tls ? "on" : "off"); }},
        {"port", "ZEMTOMQTT_PORT", "1884", "8884", [](const Settings &s) { return std::to_string(s.port); }},
        {"cafile", "ZEMTOMQTT_CAFILE", "/f/ca", "/e/ca", [](const Settings &s) { return std::string(s.cafile); }},
        {"certfile", "ZEMTOMQTT_CERTFILE", "/f/c", "/e/c",
         [](const Settings &s) { return std::string(s.certfile); }},
        {"keyfile", "ZEMTOMQTT_KEYFILE", "/f/k", "/e/k", [](const Settings &s) { return std::string(s.keyfile); }},
        {"reconnect_max", "ZEMTOMQTT_RECONNECT_MAX", "5", "30",
         [](const Settings &s) { return std::to_string(s.reconnectMax); }},
        {"status_topic", "ZEMTOMQTT_STATUS_TOPIC", "f/status", "e/status",
         [](const Settings &s) { return std::string(s.statusTopic); }},
        {"log_file", "ZEMTOMQTT_LOG_FILE", "f.log", "/e/zemto.log",
         [](const Settings &s) { return std::string(s.logFile); }},
        {"log_max_kib", "ZEMTOMQTT_LOG_MAX_KIB", "64", "0",
         [](const Settings &s) { return std::to_string(s.logMaxKib); }},
    };
    Settings defaults;
    defaultSettings(&defaults);
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        std::string text = std::string("[broker]\n") + c.key + " = " + c.fileValue + "\n";
        ASSERT_EQ(parseSettingsText(text.c_str(), &s), 0) << text;
        EXPECT_EQ(c.read(s), c.fileValue) << c.key;
        for (const auto &other : cases)
            if (other.read != c.read) {
                EXPECT_EQ(other.read(s), other.read(defaults)) << c.key << " set " << other.key;
            }

        fakeEnvOne = {c.variable, c.envValue};
        SettingFault fault;
        EXPECT_EQ(applySettingsEnvironment(&s, [](const char *name) -> const char * {
                      return name == fakeEnvOne.first ? fakeEnvOne.second.c_str() : NULL;
                  }, &fault),
                  nullptr)
            << c.variable;
        EXPECT_EQ(c.read(s), c.envValue) << c.variable;
    }
    // Every key the readers know is among the cases.
    for (size_t i = 0; i < settingKeyCount; i++) {
        bool known = false;
        for (const auto &c : cases)
            known = known || strcmp(c.key, settingKeys[i].name) == 0;
        EXPECT_TRUE(known) << settingKeys[i].name;
    }
}

TEST_F(SettingsFileTest, TransportSettingsAndTheirErrors)
{
    const std::string secret = "Zq7!pw#9";
    struct {
        const char *label;
        std::string fileText;
        std::map<std::string, std::string> env;
        bool foreignOwner, othersMayRead;
        std::string privateFix;
        std::vector<std::string> mustSay;  // empty: accepted
        bool tls = false;
        int port = 0;
    } cases[] = {
        {"plain by default", "[broker]\nhost = h\n", {}, false, false, "", {}, false, 1883},
        {"tls on takes 8883", "[broker]\nhost = h\ntls = on\n", {}, false, false, "", {}, true, 8883},
        {"a port given stays", "[broker]\nhost = h\ntls = on\nport = 443\n", {}, false, false, "", {}, true, 443},
        {"tls on from the environment", "[broker]\nhost = h\n", {{"ZEMTOMQTT_TLS", "on"}}, false, false, "",
         {}, true, 8883},
        {"tls off from the environment wins", "[broker]\nhost = h\ntls = on\n", {{"ZEMTOMQTT_TLS", "off"}},
         false, false, "", {}, false, 1883},
        {"bad tls in the file", "[broker]\nhost = h\ntls = yes\n", {}, false, false, "",
         {"ZemtoMqtt.ini line 3: tls must be on or off"}},
        {"bad port in the environment", "[broker]\nhost = h\n", {{"ZEMTOMQTT_PORT", "70000"}}, false, false,
         "", {"ZEMTOMQTT_PORT must be a port number from 1 to 65535"}},
        {"bad reconnect_max in the environment", "[broker]\nhost = h\n", {{"ZEMTOMQTT_RECONNECT_MAX", "1h"}},
         false, false, "", {"ZEMTOMQTT_RECONNECT_MAX must be a whole number of seconds from 0 to 3600"}},
        {"bad reconnect_max in the file", "[broker]\nhost = h\nreconnect_max = 3601\n", {}, false, false,
         "", {"ZemtoMqtt.ini line 3: reconnect_max must be a whole number of seconds from 0 to 3600"}},
        {"certfile without keyfile", "[broker]\nhost = h\ntls = on\ncertfile = c.pem\n", {}, false, false,
         "", {"certfile and keyfile go together"}},
        {"keyfile without certfile", "[broker]\nhost = h\ntls = on\n", {{"ZEMTOMQTT_KEYFILE", "k.pem"}},
         false, false, "", {"certfile and keyfile go together"}},
        {"a CA without tls", "[broker]\nhost = h\ncafile = ca.pem\n", {}, false, false, "",
         {"only with tls = on"}},
        {"password in a file of another user", "[broker]\nhost = h\npassword = " + secret + "\n", {}, true,
         false, "", {"belongs to another user; make it yours: ", "ZemtoMqtt.ini\n"}},
        {"no password, any owner", "[broker]\nhost = h\n", {}, true, false, "", {}, false, 1883},
        {"open access list on Windows", "[broker]\nhost = h\npassword = " + secret + "\n", {}, false, true,
         "icacls-like fix", {"other users may read it", "icacls-like fix "}},
        {"settings path too long", "", {{"ZEMTOMQTT_CONFIG", std::string(5000, 'c')}}, false, false, "",
         {"ZEMTOMQTT_CONFIG is longer than 4095 characters"}},
    };
    for (const auto &c : cases) {
        unlink((dir + "/ZemtoMqtt.ini").c_str());
        if (!c.fileText.empty())
            write("ZemtoMqtt.ini", c.fileText);
        fakeHost.foreignOwner = c.foreignOwner;
        fakeHost.othersMayRead = c.othersMayRead;
        fakeHost.privateFix = c.privateFix.empty() ? "chmod 600" : c.privateFix;
        fakeEnv = c.env;
        Settings s;
        std::string error;
        bool ok = load(&s, &error);
        EXPECT_EQ(ok, c.mustSay.empty()) << c.label << ": " << error;
        if (ok) {
            EXPECT_EQ(s.tls, c.tls) << c.label;
            EXPECT_EQ(s.port, c.port) << c.label;
            continue;
        }
        for (const auto &words : c.mustSay)
            EXPECT_NE(error.find(words), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(error.find(secret), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << c.label << ": " << error;
    }
}

TEST_F(SettingsFileTest, PathsFromTheFileAreItsFolderAndFromTheEnvironmentAsGiven)
{
    std::string named = write("deploy.ini", "[broker]\nhost = h\ntls = on\ncafile = ca.pem\n"
                                            "certfile = sub/c.pem\nkeyfile = /abs/k.pem\n");
    fakeEnv = {{"ZEMTOMQTT_CONFIG", named}};
    Settings s;
    std::string error;
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_EQ(std::string(s.cafile), dir + "/ca.pem");
    EXPECT_EQ(std::string(s.certfile), dir + "/sub/c.pem");
    EXPECT_STREQ(s.keyfile, "/abs/k.pem");

    fakeEnv["ZEMTOMQTT_CAFILE"] = "env-ca.pem";
    ASSERT_TRUE(load(&s, &error)) << error;
    EXPECT_STREQ(s.cafile, "env-ca.pem");
}

TEST(SettingsKeys, TheStatusTopicIsCheckedAsReadAndAgainWithTheDeviceInIt)
{
    const std::string pad(200, 'p');
    std::string five, fiveIn, six;
    for (int i = 0; i < 5; i++) {
        five += "/{device}";
        fiveIn += "/R61TB55555";
    }
    six = five + "/{device}";
    struct {
        std::string value;
        const char *device;
        bool parsed;          // accepted by the file reader
        std::string topic;    // with the device in it; empty: refused
        const char *mustSay;  // the error line's words when refused after parsing
    } cases[] = {
        {"kobrel/device/{device}/status", "R61TB55555", true, "kobrel/device/R61TB55555/status", ""},
        {"fleet/{device}/presence/{device}", "R61", true, "fleet/R61/presence/R61", ""},
        {"fleet/status", "R61", true, "fleet/status", ""},
        {"fleet/{device/x", "R61", true, "fleet/{device/x", ""},
        {"fleet/{DEVICE}", "R61", true, "fleet/{DEVICE}", ""},
        {"fleet/@/{device}", "@61TB00000", true, "fleet/@/@61TB00000", ""},
        {"kobrel/device/{device}/action", "R61", true, "", "must not be an action or link topic"},
        {"kobrel/device/{device}/link", "R61", true, "", "must not be an action or link topic"},
        // Another device's: its retained "disconn" would be replaced.
        {"kobrel/device/OTHER/action", "R61", true, "", "must not be an action or link topic"},
        {"kobrel/device/{device}/+", "R61", false, "", ""},
        {"fleet/#", "R61", false, "", ""},
        {"fleet/+/status", "R61", false, "", ""},
        {"fleet/\x01", "R61", false, "", ""},
        {"fleet/\xff\xfe", "R61", false, "", ""},
        // 255 characters with the device in it, then 266.
        {pad + five, "R61TB55555", true, pad + fiveIn, ""},
        {pad + six, "R61TB55555", true, "", "longer than 255 characters"},
    };
    for (const auto &c : cases) {
        Settings s;
        defaultSettings(&s);
        // From the environment: a file's line would be cut off by the ini
        // reader's line length before these values are.
        fakeEnvOne = {"ZEMTOMQTT_STATUS_TOPIC", c.value};
        SettingFault fault;
        const SettingKey *bad = applySettingsEnvironment(&s, [](const char *name) -> const char * {
            return name == fakeEnvOne.first ? fakeEnvOne.second.c_str() : NULL;
        }, &fault);
        if (!c.parsed) {
            ASSERT_NE(bad, nullptr) << c.value;
            EXPECT_STREQ(bad->name, "status_topic");
            EXPECT_EQ(fault, SETTING_BAD_VALUE) << c.value;
            continue;
        }
        ASSERT_EQ(bad, nullptr) << c.value;
        char topic[TOPIC_SIZE] = "x";
        char error[256] = "";
        bool ok = formatStatusTopic(topic, sizeof topic, s.statusTopic, c.device, error, sizeof error);
        EXPECT_EQ(ok, !c.topic.empty()) << c.value << ": " << error;
        if (ok) {
            EXPECT_EQ(topic, c.topic);
            continue;
        }
        EXPECT_STREQ(topic, "") << c.value;
        EXPECT_EQ(strncmp(error, "settings: status_topic ", 23), 0) << error;
        EXPECT_NE(strstr(error, c.mustSay), nullptr) << c.value << ": " << error;
        EXPECT_EQ(std::count(error, error + strlen(error), '\n'), 1) << error;
    }
    // Empty in the file: no presence.  In the file as in the environment, a
    // wildcard is refused on its line.
    Settings s;
    defaultSettings(&s);
    const SettingKey *bad = NULL;
    EXPECT_EQ(parseSettingsText("[broker]\nhost = h\nstatus_topic = a/#\n", &s, NULL, &bad), 3);
    ASSERT_NE(bad, nullptr);
    EXPECT_STREQ(bad->name, "status_topic");
    defaultSettings(&s);
    ASSERT_EQ(parseSettingsText("[broker]\nstatus_topic =\n", &s), 0);
    EXPECT_STREQ(s.statusTopic, "");
}
