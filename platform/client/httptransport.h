#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel/exception.h"

namespace tarvello::clientlib {

// A transfer that did not complete: libcurl's reason, and its code, which
// names the cause alike in every try (the reason may hold elapsed time).
class TransferFailure : public qel::IOException {
public:
    TransferFailure(const std::string& reason, int curlCode) : qel::IOException(reason), fCurlCode(curlCode) {}
    int curlCode() const { return fCurlCode; }

private:
    int fCurlCode;
};

// One request to the service. The URL is complete and already encoded.
struct HttpRequest {
    const char* method;  // "GET", "POST", "PUT" or "DELETE"
    std::string url;
    std::string body;  // JSON; sent only when not empty
};

struct HttpReply {
    long status = 0;
    std::string contentType;
    std::string body;
};

// Carries requests over libcurl. The connection of a finished request stays
// open for the next one (keep-alive): a client that asks every few seconds
// then costs the service no new connection each time. Requests from several
// threads at once each take a connection of their own, so they never share
// state. Whatever the environment says, a request goes straight to the
// service: plain http only, no proxy, no redirect followed, short time-outs.
// A transfer that does not complete throws TransferFailure; any HTTP status
// is a reply.
class HttpTransport {
public:
    // A service that accepts no connection gives up after this long...
    static constexpr long CONNECT_TIMEOUT_MS = 2000;
    // ...and one that accepts but does not answer, after this long in all.
    static constexpr long TOTAL_TIMEOUT_MS = 5000;
    // Longer answers are cut off as a failure.
    static constexpr std::size_t MAX_REPLY_BYTES = 64u << 20;

    // Connections kept open beyond this many at once are closed once their
    // request is over.
    static constexpr std::size_t MAX_KEPT_CONNECTIONS = 4;

    HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    ~HttpTransport();

    HttpReply exchange(const HttpRequest& request);
    // Closes the kept connections, as when the client leaves the service.
    void closeConnections();

private:
    struct EasyCleanup {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    using Easy = std::unique_ptr<CURL, EasyCleanup>;

    Easy takeConnection();
    void keepConnection(Easy easy);

    std::mutex fLock;
    std::vector<Easy> fIdle;  // each holds the connection of its last request
};

}  // namespace tarvello::clientlib
