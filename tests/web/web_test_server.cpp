// A stand-in for the service for browser tests of the web page: the real
// REST server and static files over a scripted fake service (see
// ScriptedService), on one port.
//
//   web_test_server [--remote-peers] --install-dir DIR --port PORT
//
// Serves DIR/web as the document root and plays the simulated UPS of
// DIR/simulator/devices.json. With --remote-peers it takes every request as
// one from another computer. Runs until SIGTERM or SIGINT, or until its
// standard input closes, so that it never outlives the test that started it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/net/httpconfig.h"
#include "qel/string.h"
#include "scripted_service.h"

namespace {

struct Options {
    std::string installDir;
    int port = -1;
    bool remotePeers = false;
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc;
        if (name == "--remote-peers")
            options.remotePeers = true;
        else if (name == "--install-dir" && hasValue)
            options.installDir = qel::File::includePathDelimiter(std::string(argv[++i]));
        else if (name == "--port" && hasValue)
            options.port = qel::String::strToInt(argv[++i], -1);
        else
            return false;
    }
    return !options.installDir.empty() && options.port > 0 && options.port <= 65535;
}

// Until a stop signal arrives or standard input closes.
void waitForTheEnd(int signals)
{
    for (;;) {
        pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents)
            return;
        char buffer[256];
        if (watched[0].revents && read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: web_test_server [--remote-peers] --install-dir DIR --port PORT\n";
        return 2;
    }
    // Before any thread starts, so that every thread leaves the signals to
    // the descriptor read below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "web_test_server: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    ScriptedService service(options.installDir, options.remotePeers);
    qel::HttpServerConfig config;
    config.setDocumentRoot(options.installDir + "web");
    service.configure(config);
    try {
        service.start(static_cast<unsigned>(options.port));
    } catch (const qel::Exception& e) {
        std::cerr << "web_test_server: port " << options.port << ": " << e.getMessage() << "\n";
        return 1;
    }
    service.startRefresh();
    waitForTheEnd(signals);
    close(signals);
    return 0;
}
