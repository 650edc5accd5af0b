#pragma once

#include <string>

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

// Carries one request over libcurl, on a connection of its own, so that
// requests from several threads never share state. Whatever the environment
// says, it goes straight to the service: plain http only, no proxy, no
// redirect followed, short time-outs. A transfer that does not complete throws
// TransferFailure; any HTTP status is a reply.
class HttpTransport {
public:
    // A service that accepts no connection gives up after this long...
    static constexpr long CONNECT_TIMEOUT_MS = 2000;
    // ...and one that accepts but does not answer, after this long in all.
    static constexpr long TOTAL_TIMEOUT_MS = 5000;
    // Longer answers are cut off as a failure.
    static constexpr std::size_t MAX_REPLY_BYTES = 64u << 20;

    static HttpReply exchange(const HttpRequest& request);
};

}  // namespace tarvello::clientlib
