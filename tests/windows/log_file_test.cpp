// The log file as Windows keeps it: in the user's %LOCALAPPDATA%\ZemtoMqtt,
// started anew at its bound while open, and renamed by another program
// while the run writes it (as support's tools collect it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness/fixture.h"

namespace e2e {
namespace {

class LogFileRun : public WindowsRun {
protected:
    // Drive C's folder of the program's log files, found where wine keeps
    // the user's local application data.
    std::string logFolder() const
    {
        RunResult r = run({"find", prefix_.driveC() + "/users", "-type", "d", "-name", "ZemtoMqtt"});
        std::string found = r.output.substr(0, r.output.find('\n'));
        return found;
    }
    // The unix path's form on drive C.
    std::string windowsPath(const std::string &path) const
    {
        std::string w = "C:" + path.substr(prefix_.driveC().size());
        for (char &c : w)
            if (c == '/')
                c = '\\';
        return w;
    }
};

TEST_F(LogFileRun, WrittenInTheUsersDataFolderAndRenamedWhileOpen)
{
    Remote remote(broker_, "remote-side", deviceTopic(kDevice, "#"));
    EnvChanges env = wineEnv();
    env["ZEMTOMQTT_LOG_FILE"] = "support.log";
    env["ZEMTOMQTT_LOG_MAX_KIB"] = "1";
    Child zemto = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", kDevice, "pask.exe"}, env, appDir_,
                               zemtoLogPath());
    ASSERT_TRUE(waitForLog("mqtt: subscribed", kStartLimit)) << zemtoLog();
    std::string folder = logFolder();
    ASSERT_FALSE(folder.empty()) << "no ZemtoMqtt folder under " << prefix_.driveC() << "/users";
    EXPECT_NE(folder.find("/AppData/Local/ZemtoMqtt"), std::string::npos) << folder;
    const std::string file = folder + "/support.log";
    ASSERT_TRUE(waitForText(file, "] mqtt: subscribed", kEventLimit)) << readFile(file);
    // Wine keeps the access list as the file's mode: the user's, with the
    // Administrators as the file's group, and nobody else's.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 007, 0u) << std::oct << st.st_mode;

    // Lines past the bound: the open file is renamed to NAME.1 by the run.
    std::string note = deviceTopic(kDevice, "note");
    int sent = 0;
    auto noteUntil = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 40 && !done(); i++) {
            std::string tag = "note-" + std::to_string(sent++) + "-" + std::string(60, 'n') + "\n";
            remote.publish(note, tag.substr(0, tag.size() - 1));
            if (!waitForLog(tag))
                return;
            waitUntil(
                [&] {
                    return done() || readFile(file).find(tag) != std::string::npos ||
                           readFile(folder + "/taken.log").find(tag) != std::string::npos;
                },
                Seconds{5});
        }
    };
    noteUntil([&] { return fileExists(file + ".1"); });
    ASSERT_TRUE(fileExists(file + ".1")) << zemtoLog();
    std::string rotated = readFile(file + ".1");
    EXPECT_LE(rotated.size(), 1024u);
    EXPECT_EQ(rotated.back(), '\n');
    EXPECT_EQ(rotated.find("log file: cannot write"), std::string::npos) << rotated;

    // Another Windows program renames it while the run holds it open.
    RunResult ren = run({kWine, "cmd", "/c", "move", windowsPath(file), windowsPath(folder + "/taken.log")},
                        wineEnv());
    ASSERT_EQ(ren.status, 0) << ren.output;
    ASSERT_FALSE(fileExists(file));
    // The run goes on into the renamed file up to its bound, then starts
    // a new one under the name.
    noteUntil([&] { return fileExists(file); });
    ASSERT_TRUE(fileExists(file)) << zemtoLog();
    std::string taken = readFile(folder + "/taken.log");
    EXPECT_LE(taken.size(), 1024u);
    EXPECT_NE(taken.find("-nnnn"), std::string::npos) << taken;
    EXPECT_EQ(zemtoLog().find("log file: cannot write"), std::string::npos) << zemtoLog();
    EXPECT_EQ(readFile(file).find(broker_.password()), std::string::npos);
    zemto.kill();

    // The next run takes the file it made, access list and all.
    size_t had = readFile(file).size();
    Child again = Child::start({kWine, appDir_ + "/ZemtoMqtt.exe", kDevice, "pask.exe"}, env, appDir_,
                               dir_ + "/again.log");
    ASSERT_TRUE(waitForText(dir_ + "/again.log", "mqtt: subscribed", kStartLimit))
        << readFile(dir_ + "/again.log");
    ASSERT_TRUE(waitUntil([&] { return readFile(file).size() > had; }, kEventLimit));
    again.kill();
}

}  // namespace
}  // namespace e2e
