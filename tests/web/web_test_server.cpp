// A stand-in for the service for browser tests of the web page: the real
// REST server and static files over a scripted fake service (see
// ScriptedService), on one port.
//
//   web_test_server --install-dir DIR --port PORT
//
// Serves DIR/web as the document root and plays the simulated UPS of
// DIR/simulator/devices.json. Prints "ready" once it answers. Reads commands
// from its standard input, one a line, each answered by one line:
//   remote-peers on|off   treat every request as coming from another computer
// Runs until SIGTERM or SIGINT, or until its standard input closes, so that
// it never outlives the test that started it.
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
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--install-dir")
            options.installDir = qel::File::includePathDelimiter(std::string(argv[i + 1]));
        else if (name == "--port")
            options.port = qel::String::strToInt(argv[i + 1], -1);
        else
            return false;
    }
    return argc % 2 == 1 && !options.installDir.empty() && options.port > 0 && options.port <= 65535;
}

std::string answer(ScriptedService& service, const std::string& command)
{
    if (command == "remote-peers on" || command == "remote-peers off") {
        service.setRemotePeers(command == "remote-peers on");
        return "ok";
    }
    return "unknown command: " + command;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: web_test_server --install-dir DIR --port PORT\n";
        return 2;
    }
    // Before any thread starts, so that every thread leaves the signals to
    // the descriptor read below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "web_test_server: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    ScriptedService service(options.installDir);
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
    std::cout << "ready" << std::endl;

    std::string pending;
    for (;;) {
        pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents)
            break;
        if (watched[0].revents) {
            char buffer[512];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                std::cout << answer(service, pending.substr(0, end)) << std::endl;
        }
    }
    close(signals);
    return 0;
}
