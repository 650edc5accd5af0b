#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qel/net/httpconfig.h"
#include "qel/net/httpmessage.h"
#include "qel/net/httpresponse.h"
#include "qel/thread.h"

namespace qel {

// Receives every event of an HTTP server.
class HttpServerHandler : public Object {
public:
    ~HttpServerHandler() override;
    virtual void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) = 0;
};

// An HTTP server on CivetWeb. The poll thread (the Thread part) lives from
// start() to stop(); the library's worker threads read requests, and every
// handler call runs under one dispatch lock, so handlers never run at the
// same time while a slow or silent client holds up only its own worker.
//
// Events: 1 when a connection is accepted and 5 when it closes (neither has a
// message, and neither can be answered), 100 for each complete request. The
// library raises no others for a server, so 2, 3, 4, 6, 101, 102, 105 and 106
// never arrive.
//
// Requests: the URI as received, not decoded; at most 39 header lines; a body
// of at most 1 MiB (a longer one is answered 413 without calling the
// handler); "Expect: 100-continue" is answered before the body is read.
// Connections are not kept alive: each answer ends its connection. A handler
// that throws before writing leaves the request to the static files; one that
// throws after writing ends the connection after what it wrote.
//
// Serving options are applied at start. Always, unless configured: no CGI, no
// server-side includes, no cross-origin pre-flight answers, index files
// index.html and index.htm; paths stay inside the document root, and nothing
// is served without one. The library cannot apply "dav_document_root",
// "dav_auth_file", "per_directory_auth_file" and "url_rewrites": they are kept
// and reported by getConfig() only. startSsl() keeps certificate and key but
// the listener speaks plain HTTP.
//
// The "Server" text goes on every answer, the library's own included; a change
// reaches the library's answers at the next start.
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
    bool isRunning() const override;
    // Leaves every request to the static files.
    void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) override;
    virtual void start(unsigned int port);
    virtual void startSsl(unsigned int port, const std::string& certificate, const std::string& key);
    virtual void configure(const HttpServerConfig& config);
    virtual const HttpServerConfig& getConfig() const;
    virtual bool isSsl() const;
    virtual std::string host() const;
    virtual std::string ip() const;
    virtual unsigned int port() const;

    // The process-wide "Server" text; null or empty restores the library's name.
    static void setServerName(const char* name);
    static void setServerName(const std::string& name);
    static std::string serverName();
    // Hands one library event to the server owning the connection.
    static void evHandler(void* connection, int event, void* data);

private:
    class Manager;

    HttpServerConfig fConfiguration;
    std::uint32_t fPort = 8080;
    std::string fCertificate;
    std::string fKey;
    std::unique_ptr<Manager> fManager;
    std::string fHost;
    std::string fIp;
};

}  // namespace qel
