#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qel/net/connectionpeer.h"
#include "qel/net/httpconfig.h"
#include "qel/net/httpmessage.h"
#include "qel/net/httpresponse.h"
#include "qel/thread.h"

namespace qel {

// A listening socket bound ahead of a server's start: a port another program
// holds is then known before the work that should not happen without it,
// and HttpServer::start(listener) serves this very socket. Closed when
// dropped unused.
class HttpListener {
public:
    // Listens on the port of every local IPv4 address (0: one the system
    // chooses); fails as HttpServer::start() does, with IOException -320
    // "Failed to create listener: ...".
    explicit HttpListener(unsigned int port);
    HttpListener(HttpListener&& other) noexcept;
    HttpListener& operator=(HttpListener&& other) noexcept;
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;
    ~HttpListener();

    // The port it listens on.
    unsigned int port() const { return fPort; }

private:
    friend class HttpServer;
    // Hands the socket over; the listener then holds none.
    int release();

    int fFd;
    unsigned int fPort;
};

// Receives every event of an HTTP server.
class HttpServerHandler : public Object {
public:
    ~HttpServerHandler() override;
    virtual void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) = 0;

    // What the connection quota did to a connection that never reaches the
    // handler as a request: refused as it arrived, or its place taken by a
    // newcomer.
    enum class QuotaAction { Refused, PlaceTaken };
    // Called on the event thread, with the group of the connection acted on
    // and its peer's address; nothing by default.
    virtual void quotaActed(QuotaAction action, const ConnectionPeer& peer, const std::string& address);

    // Something the server cannot do as it should, found at its start (a
    // rule of the connection quota it cannot apply), for the administrator;
    // called on a thread of the server, never at the same time as the other
    // calls. Written to standard error by default.
    virtual void serverWarning(const std::string& text);

    // Whether the request may go on only once its connection's owner has
    // been judged (judgeOwner): a request that changes something or reads a
    // secret. Called on the event thread, so it must not wait for anything.
    // False by default.
    virtual bool needsOwnerVerdict(const HttpServerRequest& request);
    // Whether the user owning a connection of this computer may administer.
    // Called once per connection that needs a verdict, on a thread that
    // serves no connection, so it may wait (the system's group lists), and
    // so at the same time as the other calls; only for an owner the kernel
    // showed. Root alone by default.
    virtual bool judgeOwner(uid_t owner);
};

// An HTTP server on libmicrohttpd's event loop. The library's one internal
// thread reads and writes every connection and calls every handler, so
// handlers never run at the same time and an idle or slow client costs a
// socket, not a thread: only a slow handler holds the others up. Nothing
// else runs there that another user's program can make wait: the server
// accepts on a thread of its own, which finds each connection's group and
// then hands the connection to the library (see ConnectionAcceptor). The
// poll thread (the Thread part) lives from start() to stop() and sleeps
// until the stop request.
//
// Events: 1 when a connection is accepted and 5 when it closes (neither has a
// message, and neither can be answered), 100 for each complete request. The
// library raises no others for a server, so 2, 3, 4, 6, 101, 102, 105 and 106
// never arrive.
//
// Connections are kept alive and every answer states whether the connection
// stays. This computer (loopback and the addresses the kernel takes as its
// own when the connection is accepted, see ComputerAddresses) holds at most
// 128 connections, at most 64 of one group: the connections from a
// privileged port (the shutdown agent's, see PrivilegedPorts), found without
// asking anyone; or those of one user, the owner of the client's socket,
// asked of the kernel's socket diagnostics, or where they are refused or
// late of its socket table, once per connection off the event thread (see
// OwnerLookout), the connection reaching the library once the answer came
// or after a second without one, then as "user not shown". Other computers
// share at most 384 apart from those, at most 32 from one address. Where
// socket diagnostics cannot be used, a warning at the start says which way
// owners are found (serverWarning). A newcomer that finds its share full takes the place of another
// connection, by ConnectionQuota's rules: from its own group at its cap,
// else from the busiest group, in the quota's order (one idle between
// requests, one whose request stalls, one that has kept the server busy for
// more than about a second whatever it asks, one whose request has not
// arrived whole), and when that gives none to a group holding far fewer,
// the busiest group's connection busy longest. A connection is admitted when
// the library starts serving it, on its thread; a refused one is shut
// unanswered and raises no event, and the handler hears of it, and of a
// connection whose place was taken, through quotaActed(). A connection that sends nothing for
// 10 s is closed, one from another computer after 5 s. The header of a request must fit in
// 32 KiB (the library answers a larger one itself).
//
// Verdicts: a request for which the handler's needsOwnerVerdict() holds
// reaches the handler only once its connection's owner has been judged
// (judgeOwner), once per connection, and its request then says whether that
// owner may administer (ownerMayAdminister). Meanwhile the connection is
// parked: the library leaves it suspended, the event thread serves the
// others, and the quota counts no busy time for it. An owner not known yet
// (a privileged port, whose owner was not looked at, or an owner the look
// did not show in time) is asked of the same look again, off the event
// thread, for up to 5 s (ConnectionAcceptor::ASKED_AGAIN_BOUND: the
// connection holds nothing up meanwhile); one still not found is never
// guessed and gets no, without being judged. Another computer gets no at
// once. At a stop, a judgement under way is waited for and the connections
// still parked get no.
//
// Requests: the URI as received, not decoded; at most 39 header lines; a body
// of at most 1 MiB (a longer one is answered 413 without calling the
// handler); "Expect: 100-continue" is answered when the request is accepted,
// before the body is read. A handler that throws before writing leaves the
// request to the static files; an answer a handler leaves unfinished goes out
// cut short and ends the connection (see HttpConnection).
//
// Each event's response carries a copy of the serving options taken when the
// event arrives, and the static files answer a request under that copy (see
// StaticFiles), so a request never meets options changed halfway. Scripts, server-side includes, WebDAV, URL rewrites and
// cross-origin pre-flight answers are never served. The access restrictions
// "ip_acl", "global_auth_file", "per_directory_auth_file" and
// "hidden_file_pattern" cannot be applied, so a start with any of them set
// fails rather than serve what they would keep away.
//
// startSsl() starts a listener that speaks only TLS (GnuTLS through the
// library) with the PEM certificate and key read from their files at the
// start, and overwritten in memory when the start fails or the server
// stops; a file that cannot be read, an empty one, one over 1 MiB, a text
// that is no certificate or key, or a key that is not the certificate's
// fails the start with IOException -320 "Failed to create listener: ...",
// and the server stays stopped rather than speak in clear. start(port)
// serves plain HTTP again.
//
// The "Server" text in force goes on every answer the server makes, the
// static files' included; only the library's own answers to requests it
// cannot parse go without it.
//
// Handlers run until stop() returns, so a subclass whose handler uses its own
// members stops the server in its own destructor.
class HttpServer : public Thread, public HttpServerHandler {
public:
    HttpServer();
    ~HttpServer() override;

    using Thread::toStr;
    using Thread::toString;

    void run(Thread& thread) override;
    // Binds the listener on the port (0: one the system chooses, which port()
    // then reports) and starts; nothing when already started.
    void start() override;
    // Returns once the library has closed every connection, within moments;
    // never call it from a handler.
    void stop() override;
    // Also wakes the poll thread, which then stops the library.
    void stopRequest() override;
    bool isRunning() const override;
    // Leaves every request to the static files.
    void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) override;
    virtual void start(unsigned int port);
    // Serves plain HTTP on a listener bound before.
    void start(HttpListener listener);
    // Paths of the PEM files; both empty is plain HTTP, one alone fails.
    virtual void startSsl(unsigned int port, const std::string& certificate, const std::string& key);
    virtual void configure(const HttpServerConfig& config);
    // Valid until the next configure().
    virtual const HttpServerConfig& getConfig() const;
    virtual bool isSsl() const;
    virtual std::string host() const;
    virtual std::string ip() const;
    virtual unsigned int port() const;

    // The process-wide "Server" text; null or empty restores the library's name.
    static void setServerName(const char* name);
    static void setServerName(const std::string& name);
    static std::string serverName();
    // Hands one event of a library connection (an MHD_Connection) to the
    // server owning it; data is the request of event 100.
    static void evHandler(void* connection, int event, void* data);

private:
    class Manager;

    // Replaced whole by configure(): each request holds the settings in force
    // when it arrived, shared rather than copied.
    std::shared_ptr<const HttpServerConfig> fConfiguration = std::make_shared<const HttpServerConfig>();
    std::uint32_t fPort = 8080;
    std::string fCertificate;
    std::string fKey;
    // The listener start() serves, when one was bound before it.
    std::optional<HttpListener> fBoundListener;
    std::unique_ptr<Manager> fManager;
    std::string fHost;
    std::string fIp;
};

}  // namespace qel
