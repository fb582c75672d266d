// Wine prefixes for the tests: each test gets its own, so that its
// wineserver, registry and drive C are its own and can be ended with it.
#ifndef ZEMTO_WIN_E2E_WINE_H
#define ZEMTO_WIN_E2E_WINE_H

#include <string>
#include <vector>

#include "harness/process.h"

namespace e2e {

// Debian's loader for 64-bit Windows programs.
constexpr const char *kWine = "/usr/lib/wine/wine64";
constexpr const char *kWineServer = "/usr/lib/wine/wineserver";

class WinePrefix {
public:
    WinePrefix() = default;
    explicit WinePrefix(std::string path) : path_(std::move(path)) {}
    // A new prefix made by wineboot, with nothing but what wine puts there.
    static WinePrefix create(const std::string &path, const EnvChanges &display,
                             const std::string &logFile);
    // A copy of the prepared prefix that all tests of a run share as their
    // starting point (made once per work folder, under a lock); its windows
    // are framed by wine itself, since the display has no window manager
    // to draw their title bars.
    static WinePrefix copyOfPrepared(const std::string &workDir, const std::string &path,
                                     const EnvChanges &display);

    const std::string &path() const { return path_; }
    std::string driveC() const { return path_ + "/drive_c"; }
    // The environment for wine programs in this prefix.
    EnvChanges env(const EnvChanges &display) const;
    // Ends every Windows process of this prefix and its wineserver, then
    // waits until the server has gone.
    void shutDown(const EnvChanges &display) const;

private:
    std::string path_;
};

}  // namespace e2e

#endif
