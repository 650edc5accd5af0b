#include "support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QImage>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "qel/process_unix.h"
#include "support/wait_until.h"

extern char** environ;

namespace desktop {

namespace {

using std::chrono::milliseconds;

std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || change.substr(0, change.find('=')) == name;
        if (!replaced)
            entries.push_back(text);
    }
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fFd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fFd >= 0)
            close(fFd);
    }
    int get() const { return fFd; }

private:
    int fFd;
};

// Reads what the pipe gives up to its first line break, within `limit`.
std::string readLine(int fd, milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
            return line;
        char byte = 0;
        if (read(fd, &byte, 1) != 1 || byte == '\n')
            return line;
        line += byte;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options, const std::string& package)
{
    const std::string path = argv.empty() ? std::string() : qel::systemProgramPath(argv.front());
    if (path.empty() || access(path.c_str(), X_OK) != 0) {
        throw std::runtime_error("cannot run " + (argv.empty() ? std::string("nothing") : argv.front()) +
                                 (package.empty() ? "" : ": scripts/setup installs it with package " + package));
    }
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(options.environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* output = options.outputFile.empty() ? "/dev/null" : options.outputFile.c_str();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (options.inheritedFd >= 0)  // the same number clears close-on-exec
        posix_spawn_file_actions_adddup2(&actions, options.inheritedFd, options.inheritedFd);
    const int error = posix_spawn(&fPid, path.c_str(), &actions, nullptr, pointersTo(arguments).data(),
                                  pointersTo(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::isRunning()
{
    return !waitForExit(milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::waitForExit(milliseconds limit)
{
    waitUntil(
        [this] {
            int status = 0;
            if (!fStatus && waitpid(fPid, &status, WNOHANG) == fPid)
                fStatus = status;
            return fStatus.has_value();
        },
        limit);
    return fStatus;
}

void ChildProcess::kill(int signal)
{
    if (!fStatus)
        ::kill(fPid, signal);
}

int ChildProcess::stop(milliseconds grace)
{
    kill(SIGTERM);
    if (!waitForExit(grace)) {
        kill(SIGKILL);
        int status = 0;
        while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fStatus = status;
    }
    return *fStatus;
}

VirtualDisplay::VirtualDisplay()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the X server");
    const Descriptor reading(ends[0]);
    {
        const Descriptor writing(ends[1]);
        ChildProcess::Options options;
        options.inheritedFd = writing.get();
        // The server writes the display number it took to the descriptor.
        fServer = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(writing.get()), "-nolisten", "tcp",
                                     "-screen", "0", "800x600x24"},
            options, "xvfb");
    }
    const std::string number = readLine(reading.get(), std::chrono::seconds(20));
    if (number.empty())
        throw std::runtime_error("the X server gave no display number");
    fName = ":" + number;
}

VirtualDisplay::~VirtualDisplay() = default;

struct XProbe::Connection {
    xcb_connection_t* link = nullptr;
    xcb_screen_t* screen = nullptr;

    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            link, xcb_intern_atom(link, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Both parts of the window's WM_CLASS.
    std::vector<std::string> programs(xcb_window_t window) const
    {
        std::vector<std::string> parts;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            link, xcb_get_property(link, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        if (reply) {
            const char* text = static_cast<const char*>(xcb_get_property_value(reply));
            const int length = xcb_get_property_value_length(reply);
            for (int start = 0; start < length;) {
                const std::string part(text + start, strnlen(text + start, static_cast<size_t>(length - start)));
                parts.push_back(part);
                start += static_cast<int>(part.size()) + 1;
            }
        }
        free(reply);
        return parts;
    }

    bool isOf(xcb_window_t window, const std::string& program) const
    {
        for (const std::string& part : programs(window)) {
            if (part == program)
                return true;
        }
        return false;
    }

    // Visits every window below `window`, each with its ancestors' ids.
    void visit(xcb_window_t window, std::vector<xcb_window_t>& ancestors,
               const std::function<void(xcb_window_t, const std::vector<xcb_window_t>&)>& step) const
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(link, xcb_query_tree(link, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        ancestors.push_back(window);
        for (int child = 0; child < count; ++child) {
            step(children[child], ancestors);
            visit(children[child], ancestors, step);
        }
        ancestors.pop_back();
        free(tree);
    }
};

XProbe::XProbe(const std::string& display) : fX(std::make_unique<Connection>())
{
    fX->link = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(fX->link))
        throw std::runtime_error("cannot reach the X server " + display);
    fX->screen = xcb_setup_roots_iterator(xcb_get_setup(fX->link)).data;
}

XProbe::~XProbe()
{
    xcb_disconnect(fX->link);
}

bool XProbe::hasSystemTray()
{
    const xcb_atom_t selection = fX->atom("_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(fX->link, xcb_get_selection_owner(fX->link, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

bool XProbe::isEmbedded(const std::string& program, const std::string& host)
{
    bool embedded = false;
    std::vector<xcb_window_t> ancestors;
    fX->visit(fX->screen->root, ancestors, [&](xcb_window_t window, const std::vector<xcb_window_t>& above) {
        if (embedded || !fX->isOf(window, program))
            return;
        for (const xcb_window_t ancestor : above)
            embedded = embedded || fX->isOf(ancestor, host);
    });
    return embedded;
}

bool XProbe::saveScreenshot(const std::string& path)
{
    const xcb_screen_t& screen = *fX->screen;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        fX->link,
        xcb_get_image(fX->link, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0, screen.width_in_pixels,
                      screen.height_in_pixels, ~0u),
        nullptr);
    // A 24-bit screen comes as 32 bits per pixel, blue first.
    const bool saved = image && image->depth == 24 &&
                       QImage(xcb_get_image_data(image), screen.width_in_pixels, screen.height_in_pixels,
                              QImage::Format_RGB32)
                           .save(QString::fromStdString(path), "PNG");
    free(image);
    return saved;
}

namespace {

ChildProcess::Options onDisplay(const VirtualDisplay& display)
{
    ChildProcess::Options options;
    options.environment = {display.environment()};
    return options;
}

}  // namespace

TrayHost::TrayHost(const VirtualDisplay& display, milliseconds limit)
    : fHost({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
            onDisplay(display), "trayer")
{
    XProbe probe(display.name());
    if (!waitUntil([&] { return probe.hasSystemTray(); }, limit))
        throw std::runtime_error("trayer did not take the system tray of " + display.name());
}

}  // namespace desktop
