// Bare libmicrohttpd answering every request with the bytes of one file,
// chunked as the service answers: the reference of bench/bench_tavsvc.
//   bare_http_server <port> <body file> <Server header text>
// Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "baremhdserver.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_http_server <port> <body file> <server name>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "bare_http_server: cannot read %s\n", argv[2]);
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the server's thread exists, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    BareMhdServer server(body.str(), argv[3], true, static_cast<unsigned int>(std::atoi(argv[1])));
    if (server.port() == 0) {
        std::fprintf(stderr, "bare_http_server: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
