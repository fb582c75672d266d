// The settings file as Windows keeps it: beside the program in a folder
// whose name lies outside the PC's code page and whose path is longer than
// MAX_PATH, and refused while its access list lets other users read the
// password (wine shows a file's mode bits as its access list).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness/fixture.h"

namespace e2e {
namespace {

class SettingsFileRun : public WindowsRun {
protected:
    std::string settingsText() const
    {
        return "[broker]\r\nhost = " + broker_.address() + "\r\nuser = " + broker_.user() +
               "\r\npassword = " + broker_.password() + "\r\n";
    }

    // The zip's binaries and a settings file in folder.
    void installIn(const std::string &folder, int settingsMode)
    {
        makeDirs(folder);
        for (const char *f : {"ZemtoMqtt.exe", "libmosquitto.dll", "libssl-3-x64.dll",
                              "libcrypto-3-x64.dll"}) {
            RunResult cp = run({"cp", appDir_ + "/" + f, folder + "/" + f});
            ASSERT_EQ(cp.status, 0) << cp.output;
        }
        writeFile(folder + "/ZemtoMqtt.ini", settingsText());
        chmod((folder + "/ZemtoMqtt.ini").c_str(), (mode_t)settingsMode);
    }

    // Started from its own folder, settings from the file only.
    Child startIn(const std::string &folder)
    {
        EnvChanges env = wineEnv(false);
        env["LC_ALL"] = "C.UTF-8";  // the folder's name reaches wine as UTF-8
        return Child::start({kWine, "ZemtoMqtt.exe", kDevice, "pask.exe"}, env, folder,
                            zemtoLogPath());
    }
};

TEST_F(SettingsFileRun, FoundBesideTheProgramOutsideTheCodePageAndBeyondMaxPath)
{
    // "Zürich", "東京" and "Ελλάδα": no single code page holds all three.
    std::string folder = prefix_.driveC() + "/Users/Z\xc3\xbcrich-\xe6\x9d\xb1\xe4\xba\xac-"
                                            "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1";
    while (folder.size() - prefix_.driveC().size() < 300)
        folder += "/" + std::string(40, 'd');
    installIn(folder, 0600);
    Child zemto = startIn(folder);
    ASSERT_TRUE(waitForLog("mqtt: subscribed", kStartLimit))
        << zemtoLog() << "\nexit status " << (zemto.running() ? -1 : zemto.exitStatus());
    EXPECT_EQ(zemtoLog().find("no broker host"), std::string::npos);
    zemto.kill();
}

TEST_F(SettingsFileRun, APasswordThatOthersMayReadIsRefusedWithTheFix)
{
    std::string folder = prefix_.driveC() + "/Shared";
    installIn(folder, 0644);
    Child refused = startIn(folder);
    ASSERT_TRUE(refused.waitExit(kStartLimit)) << zemtoLog();
    EXPECT_EQ(refused.exitStatus(), 2) << zemtoLog();
    std::string log = zemtoLog();
    EXPECT_NE(log.find("holds the broker password but other users may read it"), std::string::npos) << log;
    // With SIDs, the running user's last: the command works as printed in
    // cmd, in PowerShell and from an elevated prompt.
    EXPECT_NE(log.find("(icacls \"C:\\Shared\\ZemtoMqtt.ini\" /inheritance:r /grant:r *S-1-5-18:F "
                       "*S-1-5-32-544:F *S-1-5-21-"),
              std::string::npos)
        << log;
    // wine shows the file's mode as entries of its own, which taking the
    // inherited ones away would leave: the one for Everyone goes by name.
    EXPECT_NE(log.find(":F /remove:g *S-1-1-0)"), std::string::npos) << log;
    EXPECT_EQ(log.find(broker_.password()), std::string::npos);
    EXPECT_EQ(broker_.log().find("as ZemtoMqtt"), std::string::npos) << broker_.log();

    // Made private, as the line says, it is taken.
    chmod((folder + "/ZemtoMqtt.ini").c_str(), 0600);
    Child taken = startIn(folder);
    ASSERT_TRUE(waitForLog("mqtt: subscribed", kStartLimit)) << zemtoLog();
    taken.kill();
}

// Values of the longest length a value may have, read from the file: a
// password of 255 characters, which the broker takes only whole, and a
// cafile whose path is 249 characters long.  One more character is refused
// with the limit named.
class LongestValuesRun : public SettingsFileRun {
protected:
    bool wantsTlsBroker() const override { return true; }
    std::string brokerPassword() const override
    {
        const std::string kinds = "Kq7!xZ2%mW9&pR4*";
        std::string pw;
        while (pw.size() < 255)
            pw += kinds[pw.size() % kinds.size()];
        return pw;
    }
    // C:\ZemtoMqtt\.\.\...\ca.pem, 249 characters: a deep folder, written
    // out, and within MAX_PATH.
    static std::string longCaPath()
    {
        std::string path = "C:\\ZemtoMqtt\\";
        while (path.size() + 6 < 249)
            path += ".\\";
        return path + "ca.pem";
    }
    void writeSettings(const std::string &password)
    {
        std::string file = appDir_ + "/ZemtoMqtt.ini";
        writeFile(file, "[broker]\r\nhost = " + broker_.address() + "\r\nuser = " + broker_.user() +
                            "\r\npassword = " + password + "\r\ntls = on\r\ncafile = " + longCaPath() +
                            "\r\n");
        chmod(file.c_str(), 0600);
    }
};

TEST_F(LongestValuesRun, A255CharacterPasswordAndA249CharacterCafileAreReadOneMoreIsRefused)
{
    ASSERT_EQ(broker_.password().size(), 255u);
    ASSERT_EQ(longCaPath().size(), 249u);
    RunResult cp = run({"cp", ca_.pem, appDir_ + "/ca.pem"});
    ASSERT_EQ(cp.status, 0) << cp.output;
    writeSettings(broker_.password());
    Child taken = startIn(appDir_);
    ASSERT_TRUE(waitForLog("mqtt: subscribed", kStartLimit)) << zemtoLog();
    taken.kill();

    writeSettings(broker_.password() + "x");
    Child refused = startIn(appDir_);
    ASSERT_TRUE(refused.waitExit(kStartLimit)) << zemtoLog();
    EXPECT_EQ(refused.exitStatus(), 2) << zemtoLog();
    std::string log = zemtoLog();
    EXPECT_NE(log.find("ZemtoMqtt.ini line 4: password is longer than 255 characters"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(broker_.password().substr(0, 16)), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
