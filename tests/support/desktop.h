#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the tests of desktop programs run them in: background programs started
// and stopped by their own process ids, a virtual X server, a system-tray
// host on it, and a look at the server's windows and screen. A program the
// machine lacks fails the test with the package that brings it.
namespace desktop {

// A program a test runs in the background. Only its own process is ever
// signalled, and only until it has been reaped.
class ChildProcess {
public:
    struct Options {
        // NAME=value entries added to the test's environment, replacing the
        // entries of the same names.
        std::vector<std::string> environment;
        // Where its standard output and error are appended; the null device
        // when empty.
        std::string outputFile;
        // A descriptor of the test that the program inherits under the same
        // number; -1 for none.
        int inheritedFd = -1;
    };

    // argv[0] is a path, or a name looked up in the system's program folders
    // only. Throws std::runtime_error when it cannot start, naming `package`
    // as what brings a program that is missing.
    ChildProcess(const std::vector<std::string>& argv, const Options& options, const std::string& package = "");
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops it.
    ~ChildProcess();

    pid_t pid() const { return fPid; }
    bool isRunning();
    // Its wait status once it has ended within `limit`, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Signals it, unless it has been reaped already.
    void kill(int signal);
    // SIGTERM, up to `grace` for it to end, then SIGKILL; its wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    pid_t fPid = -1;
    std::optional<int> fStatus;
};

// An X server of its own (Xvfb) on a display number it picked itself.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();

    // ":<number>".
    const std::string& name() const { return fName; }
    // "DISPLAY=:<number>", for a program's environment.
    std::string environment() const { return "DISPLAY=" + fName; }

private:
    std::unique_ptr<ChildProcess> fServer;
    std::string fName;
};

// Reads the windows and the screen of an X display.
class XProbe {
public:
    explicit XProbe(const std::string& display);
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    ~XProbe();

    // Whether a system tray manages the display's first screen.
    bool hasSystemTray();
    // Whether a window of `program` lies inside a window of `host`; a window
    // is a program's when either part of its WM_CLASS names it.
    bool isEmbedded(const std::string& program, const std::string& host);
    // Saves the whole screen as PNG; false when it could not.
    bool saveScreenshot(const std::string& path);

private:
    struct Connection;
    std::unique_ptr<Connection> fX;
};

// A system-tray host (trayer) on the display, ready once it returns.
class TrayHost {
public:
    explicit TrayHost(const VirtualDisplay& display, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The program its windows are of.
    static constexpr const char* PROGRAM = "trayer";

private:
    ChildProcess fHost;
};

}  // namespace desktop
