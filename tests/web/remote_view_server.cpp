// The service's REST server and web page as a browser on another computer
// sees them, for the browser test of the page's refusals: a test reaches the
// service over loopback only, so this server hands every request to the REST
// layer as one from REMOTE_PEER. Behind it is the fake service with its test
// devices (fake_webserver.h).
//
//   remote_view_server --install-dir DIR --port PORT
//
// Serves DIR/web as the document root. Runs until SIGTERM or SIGINT, or until
// its standard input closes, so that it never outlives the test that started
// it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_webserver.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/net/httpconfig.h"
#include "qel/string.h"

namespace {

constexpr const char* REMOTE_PEER = "192.0.2.77";

class RemoteViewServer : public FakeWebServer {
public:
    ~RemoteViewServer() override { stop(); }

    void handler(Request& request, qel::HttpServerEvent event, Response& response) override
    {
        if (event != qel::HTTP_EVENT_REQUEST)
            return FakeWebServer::handler(request, event, response);
        qel::HttpMessage message;
        message.method = Request::httpMethodToStr(request.method());
        message.uri = request.uri();
        message.query = request.queryString();
        message.proto = request.proto();
        message.headers = request.headers();
        message.body = request.body();
        message.remoteIp = REMOTE_PEER;
        message.peer = qel::ConnectionPeer::otherComputer(REMOTE_PEER);
        Request remote(&message);
        FakeWebServer::handler(remote, event, response);
    }
};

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
        std::cerr << "usage: remote_view_server --install-dir DIR --port PORT\n";
        return 2;
    }
    // Before any thread starts, so that every thread leaves the signals to
    // the descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::cerr << "remote_view_server: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    RemoteViewServer server;
    qel::HttpServerConfig config;
    config.setDocumentRoot(options.installDir + "web");
    server.configure(config);
    try {
        server.start(static_cast<unsigned>(options.port));
    } catch (const qel::Exception& e) {
        std::cerr << "remote_view_server: port " << options.port << ": " << e.getMessage() << "\n";
        return 1;
    }
    // Its test devices, in the cache the service's refresh would fill.
    fillCache(server);
    waitForTheEnd(signals);
    close(signals);
    return 0;
}
