// The virtual display the Windows programs draw on, and what a person does
// with it: look for a window by its title, click, type, take a picture.
#ifndef ZEMTO_WIN_E2E_DESKTOP_H
#define ZEMTO_WIN_E2E_DESKTOP_H

#include <string>
#include <vector>

#include "harness/process.h"

namespace e2e {

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class VirtualDisplay {
public:
    // Starts an Xvfb of 1024x768 on a display number that Xvfb picks
    // itself, so that parallel runs never share one.
    void start(const std::string &logFile);
    void stop();
    // ":N"
    const std::string &name() const { return name_; }
    EnvChanges env() const { return {{"DISPLAY", name_}}; }

    // Visible windows whose title matches the extended regular expression.
    std::vector<std::string> findWindows(const std::string &titleRegex) const;
    // Waits for exactly one visible window with that title; empty on time-out.
    std::string waitForWindow(const std::string &titleRegex, Seconds limit) const;
    bool waitForNoWindow(const std::string &titleRegex, Seconds limit) const;
    WindowGeometry geometry(const std::string &window) const;
    // The window's _NET_WM_STATE atoms as xprop prints them.
    std::string wmState(const std::string &window) const;

    // Moves the pointer to the screen position and clicks the left button.
    void click(int x, int y) const;
    // Clicks the OK button of a message box.  The button sits centred near
    // the bottom edge; its exact height above it depends on the frame, so
    // a few heights are tried until the box is gone.
    bool clickOk(const std::string &window, const std::string &titleRegex, Seconds limit) const;
    // Gives the window the keyboard focus and types the text into it.
    void type(const std::string &window, const std::string &text) const;
    // The same for one key combination in xdotool's words, e.g. "ctrl+c".
    void key(const std::string &window, const std::string &combination) const;

    void screenshot(const std::string &pngPath) const;
    // The picture of one region of the screen, margin pixels around it.
    void screenshotAround(const WindowGeometry &g, int margin, const std::string &pngPath) const;

private:
    RunResult tool(const std::vector<std::string> &argv) const;

    Child xvfb_;
    std::string name_;
};

}  // namespace e2e

#endif
