#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/private_lan.h"

// A hostile LAN host of the test's own: from every LAN address it keeps
// `perAddress` connections open to an HTTP server, each begun with a
// request head that never ends, one more byte of it every `dripEvery`; a
// socket the server closes is opened again after a short pause. Runs on a thread of its own from the
// constructor until the destructor (or `limit`, whichever comes first).
class ConnectionFlood {
public:
    ConnectionFlood(const PrivateLan& lan, std::vector<std::string> sources, std::string server, uint16_t port,
                    int perAddress, std::chrono::milliseconds dripEvery, std::chrono::seconds limit);
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;
    ~ConnectionFlood();

    // Connections the server has kept open for at least a second, as last
    // counted.
    int held() const { return fHeld.load(); }
    // The most it held at once so far.
    int mostHeld() const { return fMostHeld.load(); }
    // Connections the server took and closed again.
    long closedByServer() const { return fClosedByServer.load(); }

private:
    struct Socket;
    void run();
    void open(Socket& socket, std::chrono::steady_clock::time_point now);

    const PrivateLan& fLan;
    std::vector<std::string> fSources;
    std::string fServer;
    uint16_t fPort;
    int fPerAddress;
    std::chrono::milliseconds fDripEvery;
    std::chrono::steady_clock::time_point fEnd;
    std::atomic<bool> fStop{false};
    std::atomic<int> fHeld{0};
    std::atomic<int> fMostHeld{0};
    std::atomic<long> fClosedByServer{0};
    std::thread fThread;
};
