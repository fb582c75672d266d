/*
 * Runs an Xvfb server and works it through command-line X tools, each started as a short-lived
 * process. start has to come first, because the display number it learns becomes the DISPLAY value
 * that the tools receive. Window ids found by title are plain strings, which the caller hands back
 * to ask for geometry, set the focus or click a button. Waiting for a window to appear or go means
 * repeating the search until its answer fits or the limit passes.
 */
#include "harness/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace e2e {

void VirtualDisplay::start(const std::string &logFile)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    xvfb_ = Child::start({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                          "tcp", "-nocursor"},
                         {}, "", logFile, fds[1]);
    // Once the parent's write end is closed, the child's copy is the one left, so an Xvfb that
    // dies shows up as end of file on fds[0].
    close(fds[1]);
    // Xvfb writes its display number to descriptor 3 once it accepts clients.
    std::string number;
    bool done = waitUntil(
        [&] {
            struct pollfd p = {fds[0], POLLIN, 0};
            // The zero timeout keeps poll from blocking, so kStartLimit still bounds the wait.
            // With nothing to read, the wait goes on only while Xvfb runs.
            if (poll(&p, 1, 0) <= 0)
                return !xvfb_.running();
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0)
                return true;
            // The newline completes the number. One character is read per round, so "12" and its
            // newline take three rounds and give the name ":12".
            if (c == '\n')
                return true;
            number += c;
            return false;
        },
        kStartLimit);
    close(fds[0]);
    // An Xvfb that ended before writing a digit also makes the wait return true, which is why the
    // empty number is checked as well.
    if (!done || number.empty())
        throw std::runtime_error("Xvfb did not start; see " + logFile);
    name_ = ":" + number;
}

void VirtualDisplay::stop()
{
    xvfb_.kill();
}

RunResult VirtualDisplay::tool(const std::vector<std::string> &argv) const
{
    return run(argv, env(), Seconds{30});
}

std::vector<std::string> VirtualDisplay::findWindows(const std::string &titleRegex) const
{
    RunResult r = tool({"xdotool", "search", "--onlyvisible", "--name", titleRegex});
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    // The output mixes standard output with standard error, so only lines made entirely of digits
    // count as window ids. The exit status is not consulted: a search without a match yields an
    // empty list.
    while (std::getline(lines, line))
        if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit))
            out.push_back(line);
    return out;
}

std::string VirtualDisplay::waitForWindow(const std::string &titleRegex, Seconds limit) const
{
    std::string found;
    waitUntil(
        [&] {
            auto w = findWindows(titleRegex);
            // Several matches keep the wait going just as none does, so the caller never gets an
            // arbitrary one of them.
            if (w.size() == 1)
                found = w[0];
            return !found.empty();
        },
        limit);
    return found;
}

bool VirtualDisplay::waitForNoWindow(const std::string &titleRegex, Seconds limit) const
{
    return waitUntil([&] { return findWindows(titleRegex).empty(); }, limit);
}

WindowGeometry VirtualDisplay::geometry(const std::string &window) const
{
    RunResult r = tool({"xdotool", "getwindowgeometry", "--shell", window});
    // Fields whose line is missing from the output stay 0, so a failed query gives a zero size,
    // which clickOk tests for.
    WindowGeometry g;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        int value = atoi(line.c_str() + eq + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}

std::string VirtualDisplay::wmState(const std::string &window) const
{
    return tool({"xprop", "-id", window, "_NET_WM_STATE"}).output;
}

void VirtualDisplay::click(int x, int y) const
{
    tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    tool({"xdotool", "click", "1"});
}

bool VirtualDisplay::clickOk(const std::string &window, const std::string &titleRegex,
                             Seconds limit) const
{
    WindowGeometry g = geometry(window);
    if (g.width <= 0 || g.height <= 0)
        return false;
    // Each height gets a fifth of the limit to make the box go away. For a window at y 300 with
    // height 150, the clicks land at y 426, 429, 423, 432 and 420, in that order.
    for (int fromBottom : {24, 21, 27, 18, 30}) {
        click(g.x + g.width / 2, g.y + g.height - fromBottom);
        if (waitForNoWindow(titleRegex, limit / 5))
            return true;
    }
    return false;
}

void VirtualDisplay::type(const std::string &window, const std::string &text) const
{
    // The typing command names no window and its keys go to whichever has the focus, so the focus
    // must have moved before it runs.
    tool({"xdotool", "windowfocus", "--sync", window});
    tool({"xdotool", "type", "--delay", "100", text});
}

void VirtualDisplay::key(const std::string &window, const std::string &combination) const
{
    tool({"xdotool", "windowfocus", "--sync", window});
    tool({"xdotool", "key", combination});
}

void VirtualDisplay::screenshot(const std::string &pngPath) const
{
    RunResult r = tool({"import", "-display", name_, "-window", "root", pngPath});
    if (r.status != 0)
        throw std::runtime_error("screenshot failed: " + r.output);
}

void VirtualDisplay::screenshotAround(const WindowGeometry &g, int margin,
                                      const std::string &pngPath) const
{
    std::string full = pngPath + ".screen.png";
    screenshot(full);
    int x = std::max(0, g.x - margin), y = std::max(0, g.y - margin);
    // A 300x200 window at 100,50 with margin 10 gives "320x220+90+40". The corner is clamped to 0
    // because a minus sign after the "+" would spoil the geometry string.
    std::string crop = std::to_string(g.width + 2 * margin) + "x" +
                       std::to_string(g.height + 2 * margin) + "+" + std::to_string(x) + "+" +
                       std::to_string(y);
    RunResult r = run({"convert", full, "-crop", crop, "+repage", pngPath});
    // The full-screen picture is only an intermediate, so it is removed before the status check
    // and does not stay behind when the crop fails.
    unlink(full.c_str());
    if (r.status != 0)
        throw std::runtime_error("cropping the screenshot failed: " + r.output);
}

}  // namespace e2e
