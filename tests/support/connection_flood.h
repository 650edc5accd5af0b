#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_lan.h"

// Connects the socket (made by ConnectionFlood::localSocket or
// PrivateLan::lanSocket) to `server`:`port`, sends the whole request and
// gives all that comes back until the server closes, within a few seconds;
// "" when it closed without an answer. Closes the socket.
std::string exchangeOnce(int fd, const char* server, uint16_t port, const std::string& request);

// A hostile client of the test's own: from every source address it keeps
// `perAddress` connections open to an HTTP server. Each either drips a
// request head that never ends, one more byte every `dripEvery`, or sends
// one whole request with the connection kept alive, takes the answer and
// then sits silent, or sends many requests at once and reads their answers
// slowly, so that it always has an answer going. A socket the server closes
// is opened again after a short pause. Runs on a thread of its own from the
// constructor until the destructor (or `limit`, whichever comes first).
class ConnectionFlood {
public:
    enum class Manner { Drip, IdleAfterOneRequest, Pipelined };
    // What each pipelining connection sends at once, `requests` times
    // `method` on `path` with the header lines `headers` (each ending in
    // CRLF) and `body`, and how fast it reads the answers (0: never). Small
    // answers run out soon, so a `topUp` connection sends its requests
    // again each time the server has taken the last ones off its socket.
    // The receive buffer caps how much of the answers wait unread on the
    // client's side, and a small `segmentSize` (TCP_MAXSEG) keeps the
    // server's send buffer small too. With `resetAfter`, each connection is
    // reset that long after it opened (`lifeFromFirstAnswer`: after its
    // first answer came) and opened again at once, the first lives of the
    // connections staggered over that time: every answer stays younger than
    // that. One the server closes first opens again when its life is over
    // (one it never answered, a life after it opened): each connection
    // opens once a life at most.
    struct Pipeline {
        std::string path;
        int requests = 0;
        std::size_t bytesPerSecond = 0;
        std::string method = "GET";
        std::string headers;
        std::string body;
        bool topUp = false;
        int receiveBuffer = 128 * 1024;
        int segmentSize = 0;
        std::chrono::milliseconds resetAfter{0};
        // A server slow to come to a new connection (this computer's wait
        // for the owner look, a build made slow by a sanitizer) would
        // otherwise see it reset before it ever holds a place.
        bool lifeFromFirstAnswer = false;
    };
    // A new non-blocking TCP socket bound to the source address; -1 on failure.
    using SocketMaker = std::function<int(const std::string& source)>;

    // Dripping connections from the LAN side of `lan`.
    ConnectionFlood(const PrivateLan& lan, std::vector<std::string> sources, std::string server, uint16_t port,
                    int perAddress, std::chrono::milliseconds dripEvery, std::chrono::seconds limit);
    ConnectionFlood(SocketMaker makeSocket, Manner manner, std::vector<std::string> sources, std::string server,
                    uint16_t port, int perAddress, std::chrono::milliseconds dripEvery, std::chrono::seconds limit);
    // Pipelining connections.
    ConnectionFlood(SocketMaker makeSocket, Pipeline pipeline, std::vector<std::string> sources, std::string server,
                    uint16_t port, int perAddress, std::chrono::seconds limit);
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;
    ~ConnectionFlood();

    // A socket of the test's own namespace bound to the source address.
    static int localSocket(const std::string& source);

    // Connections the server has kept open for at least a second, as last
    // counted.
    int held() const { return fHeld.load(); }
    // Connections the server has kept open for at least three seconds, as
    // last counted: all it holds once it has closed none for that long.
    int settled() const { return fSettled.load(); }
    // The most it held at once so far.
    int mostHeld() const { return fMostHeld.load(); }
    // Connections open now that the server has sent answers on, as last
    // counted.
    int answered() const { return fAnswered.load(); }
    // Connections the server took and closed again.
    long closedByServer() const { return fClosedByServer.load(); }

private:
    struct Socket;
    ConnectionFlood(SocketMaker makeSocket, Manner manner, Pipeline pipeline, std::vector<std::string> sources,
                    std::string server, uint16_t port, int perAddress, std::chrono::milliseconds dripEvery,
                    std::chrono::seconds limit);
    void run();
    void open(Socket& socket, std::chrono::steady_clock::time_point now);
    // Its life, and so the time of its reset, begins now.
    void beginLife(Socket& socket, std::chrono::steady_clock::time_point now) const;
    // Sends the rest of the requests, or all of them again once the server
    // has taken the last ones.
    static void topUp(Socket& socket, const std::string& requests);
    // What a connection sends once it is open.
    std::string opening() const;

    SocketMaker fMakeSocket;
    Manner fManner;
    Pipeline fPipeline;
    std::vector<std::string> fSources;
    std::string fServer;
    uint16_t fPort;
    int fPerAddress;
    std::chrono::milliseconds fDripEvery;
    std::chrono::steady_clock::time_point fEnd;
    std::atomic<bool> fStop{false};
    std::atomic<int> fHeld{0};
    std::atomic<int> fSettled{0};
    std::atomic<int> fMostHeld{0};
    std::atomic<int> fAnswered{0};
    std::atomic<long> fClosedByServer{0};
    std::thread fThread;
};
