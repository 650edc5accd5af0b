#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/client/failurelog.h"
#include "platform/client/httptransport.h"
#include "platform/client/readmemo.h"
#include "platform/client/restroutes.h"
#include "platform/client/serviceaddress.h"
#include "qel/exception.h"
#include "qel/json.h"

namespace qel {
class Logger;
}

namespace tarvello::clientlib {

// The JSON object of a reply that tells the operation was carried out: a 2xx
// status with a JSON object, or with nothing at all where the route answers
// empty. Anything else throws qel::ProtocolException, so that neither an
// error nor a page of the service's static files (HTML with 200, or its
// not-found answer) reads as success.
qel::JsonObject acceptedAnswer(const HttpReply& reply, bool answersDocument);
// Whether the reply is the service's refusal of a change to a caller who is
// no administrator of its computer: 403 with the cause "admin", whatever its
// English text says.
bool refusesNonAdministrator(const HttpReply& reply);

// A call the service did not carry out, with the cause the failure log knows
// it by: libcurl's code for a transfer that did not complete, the request and
// the status class ("HTTP 5xx") for an answer that is no success, the request
// and "not allowed" for a change the service refused to this caller.
class CallFailure : public qel::IOException {
public:
    CallFailure(const std::string& message, std::string cause, bool notAllowed = false)
        : qel::IOException(message), fCause(std::move(cause)), fNotAllowed(notAllowed)
    {
    }
    const std::string& cause() const { return fCause; }
    // The service refused it because only an administrator of its computer
    // may change anything there (403 with the cause "admin").
    bool notAllowed() const { return fNotAllowed; }

private:
    std::string fCause;
    bool fNotAllowed;
};

// What one handle of the client library holds: the service it is connected
// to, which it names by its host, the connections it keeps open to it, and
// the device details it has just read. Every request reads the connection
// under the lock and then runs on its own, so two threads can use one handle
// at once.
class ServiceClient {
public:
    static constexpr const char* LOGGER_NAME = "telvaclient";
    // The versioned base path the service must report to be spoken to.
    static constexpr const char* API_PATH = "/mon/1.1";

    ServiceClient();

    // Connects only once the service at the address answers with the API
    // version this library speaks; a failed connect leaves the handle
    // disconnected. Throws.
    void connect(const char* address);
    // A null or empty host, or the connected host, disconnects; another host
    // throws qel::NotFoundException.
    void disconnect(const char* host);
    bool isConnected(const char* host) const;
    std::vector<std::string> hosts() const;

    // Sends the entry point's request to the service of the host (null or
    // empty: the connected one) and returns its answer, an empty object when
    // the route answers empty. Throws unless the service carried it out.
    qel::JsonObject send(const char* entry, const char* host, const RouteValues& values,
                         const qel::JsonObject& fields = qel::JsonObject());
    // A device's detail, read as send() reads it, kept for the reads of its
    // parts that follow.
    qel::JsonObject readDetail(const char* entry, const char* host, const RouteValues& values);
    // The devices the list entry point's service lists, in its order, each
    // with its detail as the detail entry point reads it, kept as
    // readDetail() keeps it. The details of the devices this handle's last
    // list named go out together with the list, so that one wait collects
    // the answers; a device new to the list is read once the list has come,
    // and a detail that failed is asked for again on its own. Throws when the
    // list or a detail cannot be read.
    std::vector<std::pair<std::string, qel::JsonObject>> readDevices(const char* listEntry, const char* detailEntry,
                                                                     const char* host, const char* pc);
    // The device ids of the entry point's list: those of the list just read
    // by readDevices() when nobody took them yet (see ReadMemo), else from
    // the service.
    std::vector<std::string> readDeviceIds(const char* entry, const char* host, const char* pc);
    // The answer of the entry point's own read of a part of the device's
    // detail: from the detail just read when it holds the part and nobody
    // took it yet (see ReadMemo), else from the service. The countdown
    // comes as the whole detail, as its route answers; the shutdown settings
    // as their own record.
    qel::JsonObject readDetailPart(const char* entry, const char* host, const RouteValues& values,
                                   ReadMemo::Part part);

    // A failed or successful call of an entry point, for the failure log:
    // a client polling a stopped service writes one line when the calls
    // begin to fail and one when they succeed again, not one per poll.
    void reportFailure(const char* entry, const std::string& cause, const std::string& reason);
    void reportSuccess(const char* entry) noexcept;

private:
    // A read of several sent together: its route and path.
    struct Read {
        const Route* route;
        std::string path;
    };
    // What a read of several answered, or the failure exchange() would have
    // thrown for it.
    struct ReadAnswer {
        qel::JsonObject document;
        std::exception_ptr failure;
    };

    ServiceAddress serviceFor(const char* host) const;
    qel::JsonObject exchange(const ServiceAddress& service, const Route& route, const std::string& path,
                             const qel::JsonObject& fields);
    std::vector<ReadAnswer> exchangeAll(const ServiceAddress& service, const std::vector<Read>& reads);
    // The accepted answer of the route's request that `carry` makes; throws
    // CallFailure.
    static qel::JsonObject answerOf(const Route& route, const std::string& path,
                                    const std::function<HttpReply()>& carry);
    std::vector<std::string> listedBefore(const std::string& listPath) const;
    bool isOurHost(const char* host) const;

    HttpTransport fTransport;
    ReadMemo fMemo;
    mutable std::mutex fLock;
    std::optional<ServiceAddress> fService;
    // The ids each device list of the service named last, by its path.
    std::map<std::string, std::vector<std::string>> fListed;
    qel::Logger* fLog;
    FailureLog fFailures;
};

}  // namespace tarvello::clientlib
