#pragma once

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/client/portshortage.h"
#include "platform/client/privilegedports.h"
#include "qel/exception.h"

namespace qel {
class Logger;
}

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

// What became of one request of several sent together: its reply, or the
// failure exchange() would have thrown for it.
struct HttpOutcome {
    HttpReply reply;
    std::exception_ptr failure;

    // The reply, or the failure thrown.
    const HttpReply& get() const;
};

// Carries requests over libcurl. The connection of a finished request stays
// open for the next one (keep-alive): a client that asks every few seconds
// then costs the service no new connection each time. Requests from several
// threads at once each take a connection of their own, so they never share
// state. Several requests sent together go out at once, each on a connection
// of its own kept for the next such call, and their answers are collected in
// one wait. Whatever the environment says, a request goes straight to the
// service: plain http only, no proxy, no redirect followed, short time-outs.
// A transfer that does not complete throws TransferFailure; any HTTP status
// is a reply.
//
// A process that may bind ports below the kernel's unprivileged-port
// threshold connects from one of its PrivilegedPorts, so that the service
// counts it apart from every other program. Each transfer sets the same
// ports: libcurl reuses only a kept connection bound alike. When none of
// them is free, libcurl fails before sending anything, and the request goes
// once more from an ordinary port; the log says so when such a shortage
// begins and when it has ended for a while (PortShortage).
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

    // A shortage of ports has ended once requests found one free this long.
    static constexpr std::chrono::minutes SHORTAGE_ENDS_AFTER{1};

    // Lines about the ports go to `log`, none while it is null.
    explicit HttpTransport(qel::Logger* log, PrivilegedPorts& ports = PrivilegedPorts::ofThisProcess(),
                           std::chrono::milliseconds shortageEndsAfter = SHORTAGE_ENDS_AFTER);
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    ~HttpTransport();

    HttpReply exchange(const HttpRequest& request);
    // Sends the requests at once and waits for all of them: an outcome for
    // each, in the order of the requests. Throws only when none could be
    // sent.
    std::vector<HttpOutcome> exchangeAll(const std::vector<HttpRequest>& requests);
    // Closes the kept connections, as when the client leaves the service.
    void closeConnections();

private:
    struct EasyCleanup {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    using Easy = std::unique_ptr<CURL, EasyCleanup>;
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    // Holds the connections of the requests it carried.
    using Multi = std::unique_ptr<CURLM, MultiCleanup>;

    class MultiMember;

    // Drives the members' transfers until each ended.
    static bool runTogether(CURLM* multi, const std::vector<std::unique_ptr<MultiMember>>& members);
    // Whether a transfer that ended with `result` on `easy` goes once more
    // from an ordinary port; says so in the log as it begins.
    bool goesAgainUnbound(CURL* easy, CURLcode result, bool bound);
    // A transfer from the ports completed: tells when a shortage has ended.
    void servedFromPorts(bool bound);

    static Easy newEasy();
    Easy takeConnection();
    void keepConnection(Easy easy);
    Multi takeMulti();
    void keepMulti(Multi multi);

    qel::Logger* const fLog;
    PrivilegedPorts& fPorts;

    std::mutex fLock;
    PortShortage fShortage;
    std::vector<Easy> fIdle;  // each holds the connection of its last request
    Multi fIdleMulti;         // the connections of the last requests sent together
};

}  // namespace tarvello::clientlib
