#include "harness/wine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace e2e {

EnvChanges WinePrefix::env(const EnvChanges &display) const
{
    EnvChanges e = display;
    e["WINEPREFIX"] = path_;
    e["WINEDEBUG"] = "-all";
    // No .NET or HTML engine is needed, and without these overrides
    // wineboot would offer to download them.
    e["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    // The tests' broker settings never leak in from the caller.
    e["ZEMTOMQTT_HOST"] = std::nullopt;
    e["ZEMTOMQTT_USER"] = std::nullopt;
    e["ZEMTOMQTT_PASSWORD"] = std::nullopt;
    e["ZEMTOMQTT_CONFIG"] = std::nullopt;
    for (const char *name : {"ZEMTOMQTT_TLS", "ZEMTOMQTT_PORT", "ZEMTOMQTT_CAFILE",
                             "ZEMTOMQTT_CERTFILE", "ZEMTOMQTT_KEYFILE"})
        e[name] = std::nullopt;
    return e;
}

void WinePrefix::shutDown(const EnvChanges &display) const
{
    if (path_.empty() || !fileExists(path_))
        return;
    run({kWineServer, "-k"}, env(display), Seconds{60});
    run({kWineServer, "-w"}, env(display), Seconds{60});
}

WinePrefix WinePrefix::create(const std::string &path, const EnvChanges &display,
                              const std::string &logFile)
{
    WinePrefix p(path);
    removeTree(path);
    RunResult r = run({kWine, "wineboot", "-i"}, p.env(display), Seconds{300});
    writeFile(logFile, r.output);
    // wineboot returns while the server lingers; a prefix is complete once
    // its server has written everything and ended.
    run({kWineServer, "-w"}, p.env(display), Seconds{120});
    if (r.status != 0 || !fileExists(path + "/system.reg") || !fileExists(path + "/drive_c/windows"))
        throw std::runtime_error("wineboot failed in " + path + "; see " + logFile);
    return p;
}

WinePrefix WinePrefix::copyOfPrepared(const std::string &workDir, const std::string &path,
                                      const EnvChanges &display)
{
    std::string prepared = workDir + "/prepared-prefix";
    std::string ready = workDir + "/prepared-prefix.ready";
    makeDirs(workDir);
    int lock = open((workDir + "/prepared-prefix.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock the prepared prefix");
    try {
        if (!fileExists(ready)) {
            WinePrefix p = create(prepared, display, workDir + "/prepared-prefix.log");
            // Without a window manager nobody draws the title bars; this lets
            // wine frame its windows, so the caption shows in the pictures.
            RunResult r = run({kWine, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                               "Decorated", "/t", "REG_SZ", "/d", "N", "/f"},
                              p.env(display), Seconds{120});
            run({kWineServer, "-w"}, p.env(display), Seconds{120});
            if (r.status != 0)
                throw std::runtime_error("reg add failed: " + r.output);
            writeFile(ready, "");
        }
    } catch (...) {
        close(lock);
        throw;
    }
    removeTree(path);
    RunResult cp = run({"cp", "-a", prepared, path});
    close(lock);
    if (cp.status != 0)
        throw std::runtime_error("cannot copy the prepared prefix: " + cp.output);
    return WinePrefix(path);
}

}  // namespace e2e
