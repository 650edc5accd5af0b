/*
 * Carries one client handle's calls to the service. The connected service address and the ids each
 * device list last named sit under fLock. HTTP goes through fTransport, and device details just
 * read are kept in fMemo for the reads of their parts that follow. Each path comes from routeFor()
 * and buildPath() and is sent by exchange(), or by exchangeAll() for several reads at once. Every
 * reply passes through answerOf(), which turns transport errors, non-2xx statuses and non-JSON
 * answers into CallFailure. connect() must succeed first: serviceFor() throws for every request
 * until it has.
 */
#include "platform/client/serviceclient.h"

#include <algorithm>

#include "platform/client/restforms.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"

namespace tarvello::clientlib {

namespace {

// An error text of the service quoted in a log line is cut to this length.
constexpr std::size_t MAX_QUOTED_ERROR = 200;

// Parameters after ';' are dropped, then the rest is trimmed and lowercased: "Application/JSON;
// charset=utf-8" gives "application/json".
bool isJson(const std::string& contentType)
{
    const std::string type = qel::String::toLower(qel::String::trim(contentType.substr(0, contentType.find(';'))));
    return type == "application/json";
}

qel::JsonDocument parsed(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document;
}

// A text field of the service's error answer, when the reply is one;
// empty otherwise.
std::string errorField(const HttpReply& reply, const char* key)
{
    // An HTML or plain-text error page gives no field.
    if (!isJson(reply.contentType))
        return "";
    const qel::JsonDocument document = parsed(reply.body);
    // The key is read only from an object document.
    const qel::JsonValue value = document.isObject() ? document.object().value(key) : qel::JsonValue();
    return value.isString() ? value.toStr() : "";
}

// The "error" text of the service's error answer, when the reply is one.
std::string errorText(const HttpReply& reply)
{
    const std::string error = errorField(reply, "error");
    // The leading space lets the text follow "HTTP 500" directly, as "HTTP 500 disk full". The
    // text is cut to MAX_QUOTED_ERROR characters.
    return error.empty() ? "" : " " + error.substr(0, MAX_QUOTED_ERROR);
}

std::string bodyText(const Route& route, const qel::JsonObject& fields)
{
    // Fields given to a route that sends no body are a programming error, so this throws instead
    // of dropping them.
    if (route.body == RequestBody::None) {
        if (!fields.isEmpty())
            throw qel::LogicException(std::string(route.entry) + " sends no body");
        return "";
    }
    qel::JsonObject body = fields;
    // The "confirm": 1 member is added to the fields before they are serialised.
    if (route.body == RequestBody::Confirmed)
        body.setValue("confirm", qel::JsonValue(1));
    return qel::JsonDocument(body).toString();
}

}  // namespace

qel::JsonObject acceptedAnswer(const HttpReply& reply, bool answersDocument)
{
    // The status is checked first, so a 404 that carries a JSON object still throws, with the
    // service's "error" text appended.
    if (reply.status < 200 || reply.status > 299)
        throw qel::ProtocolException("HTTP " + std::to_string(reply.status) + errorText(reply));
    // answersDocument is true for reads, which must answer with an object. A write with an empty
    // body gives an empty object.
    if (reply.body.empty()) {
        if (answersDocument)
            throw qel::ProtocolException("empty answer");
        return qel::JsonObject();
    }
    // A 200 with "text/html" throws here.
    if (!isJson(reply.contentType))
        throw qel::ProtocolException("answer of type \"" + reply.contentType + "\", not JSON");
    const qel::JsonDocument document = parsed(reply.body);
    if (!document.isObject())
        throw qel::ProtocolException("answer that is not a JSON object");
    return document.object();
}

bool refusesNonAdministrator(const HttpReply& reply)
{
    // Only the cause field counts, not the wording of the error text.
    return reply.status == 403 && errorField(reply, "cause") == "admin";
}

// fFailures is built from fLog, which is declared before it in the class and so is already set.
ServiceClient::ServiceClient()
    : fTransport(qel::Logger::getLogger(LOGGER_NAME)), fLog(qel::Logger::getLogger(LOGGER_NAME)), fFailures(fLog)
{
}

void ServiceClient::connect(const char* address)
{
    try {
        // The address is parsed first, so a malformed address throws before any request is made.
        const ServiceAddress service = ServiceAddress::parse(address);
        const Route& route = routeFor("connectCli");
        // The connectCli pattern has no placeholders, so its path is used as it stands.
        const qel::JsonObject answer = exchange(service, route, route.path, qel::JsonObject());
        // The service must name "/mon/1.1" as its uri, or the connect fails.
        if (answer.value("uri").toStr() != API_PATH)
            throw qel::ProtocolException("the service at " + service.url("") + " does not speak " + API_PATH);
        // Dropping the kept details and lists means nothing from an earlier service can answer for
        // the new one.
        fMemo.forget();
        const std::lock_guard<std::mutex> lock(fLock);
        fService = service;
        fListed.clear();
    } catch (...) {
        fMemo.forget();
        fTransport.closeConnections();
        const std::lock_guard<std::mutex> lock(fLock);
        fService.reset();
        fListed.clear();
        throw;
    }
    fLog->info(std::string("ServiceClient: <connect> connected to ") + address);
}

void ServiceClient::disconnect(const char* host)
{
    {
        const std::lock_guard<std::mutex> lock(fLock);
        // A null or empty host matches even when nothing is connected, so that disconnect
        // succeeds. A named host throws whenever no service is set.
        if (!isOurHost(host))
            throw qel::NotFoundException(std::string("Not connected to ") + host);
        fService.reset();
        fListed.clear();
    }
    // The memo and transport are cleared outside the lock.
    fMemo.forget();
    fTransport.closeConnections();
}

bool ServiceClient::isConnected(const char* host) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    // For a null host this is true exactly when some service is connected.
    return fService && isOurHost(host);
}

std::vector<std::string> ServiceClient::hosts() const
{
    const std::lock_guard<std::mutex> lock(fLock);
    if (!fService)
        return {};
    // A handle serves one service, so the list holds at most one host.
    return {fService->host()};
}

qel::JsonObject ServiceClient::send(const char* entry, const char* host, const RouteValues& values,
                                    const qel::JsonObject& fields)
{
    const Route& route = routeFor(entry);
    // serviceFor() copies the address under the lock; the request itself runs without it.
    return exchange(serviceFor(host), route, buildPath(route, values), fields);
}

qel::JsonObject ServiceClient::readDetail(const char* entry, const char* host, const RouteValues& values)
{
    const Route& route = routeFor(entry);
    const std::string path = buildPath(route, values);
    qel::JsonObject detail = exchange(serviceFor(host), route, path, qel::JsonObject());
    // The detail is kept under its own path. readDetailPart() finds it by building the getDevice
    // path from the same values.
    fMemo.keep(path, detail);
    return detail;
}

std::vector<std::pair<std::string, qel::JsonObject>> ServiceClient::readDevices(const char* listEntry,
                                                                               const char* detailEntry,
                                                                               const char* host, const char* pc)
{
    const ServiceAddress service = serviceFor(host);
    const Route& listRoute = routeFor(listEntry);
    const Route& detailRoute = routeFor(detailEntry);
    // {pc} fills only RouteValues::computer.
    const std::string listPath = buildPath(listRoute, {pc});
    // On the first call for this path there are no known ids, so the batch is the list read alone.
    const std::vector<std::string> known = listedBefore(listPath);
    // reads[0] is the list read, and reads[i + 1] is the detail read of known[i].
    std::vector<Read> reads{{&listRoute, listPath}};
    for (const std::string& id : known)
        reads.push_back({&detailRoute, buildPath(detailRoute, {pc, id.c_str()})});
    const std::vector<ReadAnswer> answers = exchangeAll(service, reads);
    // A failed list ends the call, whatever the detail reads answered.
    if (answers.front().failure)
        std::rethrow_exception(answers.front().failure);

    const std::vector<std::string> ids = forms::deviceIds(answers.front().document);
    std::vector<std::pair<std::string, qel::JsonObject>> devices;
    for (const std::string& id : ids) {
        // An id's answer sits one past its place in known. With known {"a","b"} and ids {"b","c"}:
        // "b" gives 2, its batched answer, while "c" gives 3, which equals answers.size(), so it
        // is read on its own.
        const std::size_t index = static_cast<std::size_t>(std::find(known.begin(), known.end(), id) - known.begin()) + 1;
        if (index < answers.size() && !answers[index].failure) {
            fMemo.keep(reads[index].path, answers[index].document);
            devices.emplace_back(id, answers[index].document);
        } else {
            // readDetail() throws on failure, so one unreadable device fails the whole call.
            devices.emplace_back(id, readDetail(detailEntry, host, {pc, id.c_str()}));
        }
    }
    // fListed and the kept list are only updated once every detail has been read.
    fMemo.keepList(listPath, ids);
    const std::lock_guard<std::mutex> lock(fLock);
    fListed[listPath] = ids;
    return devices;
}

std::vector<std::string> ServiceClient::readDeviceIds(const char* entry, const char* host, const char* pc)
{
    const Route& route = routeFor(entry);
    const std::string path = buildPath(route, {pc});
    // Throws for a host this handle does not serve, kept ids or not.
    const ServiceAddress service = serviceFor(host);
    // The host check above runs before the kept list is consulted.
    if (std::optional<std::vector<std::string>> ids = fMemo.takeList(path))
        return std::move(*ids);
    return forms::deviceIds(exchange(service, route, path, qel::JsonObject()));
}

qel::JsonObject ServiceClient::readDetailPart(const char* entry, const char* host, const RouteValues& values,
                                              ReadMemo::Part part)
{
    const Route& route = routeFor(entry);
    const ServiceAddress service = serviceFor(host);
    // Details are kept under the getDevice path whatever the entry point, so values must match
    // those given to readDetail().
    const std::string detailPath = buildPath(routeFor("getDevice"), values);
    if (const std::optional<qel::JsonObject> detail = fMemo.take(detailPath, part)) {
        if (part == ReadMemo::Part::Countdown)
            return *detail;
        // Shutdown settings are taken from device.shutdown. When that is not an object, the call
        // falls through to the entry point's own request.
        const qel::JsonValue settings = detail->value("device").toObject().value("shutdown");
        if (settings.isObject())
            return settings.toObject();
    }
    return exchange(service, route, buildPath(route, values), qel::JsonObject());
}

void ServiceClient::reportFailure(const char* entry, const std::string& cause, const std::string& reason)
{
    fFailures.failed(entry, cause, reason);
}

void ServiceClient::reportSuccess(const char* entry) noexcept
{
    fFailures.succeeded(entry);
}

ServiceAddress ServiceClient::serviceFor(const char* host) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    // Without a connection this throws IllegalStateException; for a host that is not ours it
    // throws NotFoundException. The address is returned by value so that the lock can be released.
    if (!fService)
        throw qel::IllegalStateException("Not connected to a service");
    if (!isOurHost(host))
        throw qel::NotFoundException(std::string("Not connected to ") + host);
    return *fService;
}

qel::JsonObject ServiceClient::exchange(const ServiceAddress& service, const Route& route, const std::string& path,
                                        const qel::JsonObject& fields)
{
    // What a write changed, a detail read before it may not show; a write
    // that failed on the way may still have changed something.
    struct ForgetAfterWrite {
        ReadMemo& memo;
        bool writes;
        // The destructor runs on return and on throw, so a write that failed still clears the
        // memo.
        ~ForgetAfterWrite()
        {
            if (writes)
                memo.forget();
        }
    } forget{fMemo, std::string(route.method) != "GET"};
    return answerOf(route, path, [&] {
        // The body is built inside carry, for this one request.
        return fTransport.exchange({route.method, service.url(path), bodyText(route, fields)});
    });
}

std::vector<ServiceClient::ReadAnswer> ServiceClient::exchangeAll(const ServiceAddress& service,
                                                                  const std::vector<Read>& reads)
{
    std::vector<HttpRequest> requests;
    // Batched reads carry no body.
    for (const Read& read : reads)
        requests.push_back({read.route->method, service.url(read.path), ""});
    // The vector is sized beforehand, so that a throw from exchangeAll() still leaves one outcome
    // per read to hold the failure.
    std::vector<HttpOutcome> outcomes(reads.size());
    try {
        outcomes = fTransport.exchangeAll(requests);
    } catch (...) {
        // Every read then gets the same exception.
        for (HttpOutcome& outcome : outcomes)
            outcome.failure = std::current_exception();
    }
    std::vector<ReadAnswer> answers(reads.size());
    for (std::size_t index = 0; index < reads.size(); ++index) {
        try {
            // Each read is judged as exchange() would judge it. A throw is kept in that read's
            // answer instead of ending the loop.
            answers[index].document =
                answerOf(*reads[index].route, reads[index].path, [&] { return outcomes[index].get(); });
        } catch (...) {
            answers[index].failure = std::current_exception();
        }
    }
    return answers;
}

qel::JsonObject ServiceClient::answerOf(const Route& route, const std::string& path,
                                        const std::function<HttpReply()>& carry)
{
    // For example "GET /mon/1.1/device/12", used to prefix both message and cause.
    const std::string requestLine = std::string(route.method) + " " + path;
    HttpReply reply;
    try {
        reply = carry();
    } catch (const TransferFailure& e) {
        // The cause keeps only libcurl's code, for example "transfer failure 7".
        throw CallFailure(requestLine + ": " + e.getMessage(), "transfer failure " + std::to_string(e.curlCode()));
    } catch (const qel::Exception& e) {
        // For other errors, the cause repeats the full message.
        throw CallFailure(requestLine + ": " + e.getMessage(), requestLine + ": " + e.getMessage());
    }
    try {
        // Only GET requests must answer with a document.
        return acceptedAnswer(reply, std::string(route.method) == "GET");
    } catch (const qel::Exception& e) {
        if (refusesNonAdministrator(reply))
            throw CallFailure(requestLine + ": " + e.getMessage(), requestLine + ": not allowed", true);
        // The cause keeps only the status class: 503 gives "5xx", and an HTML page sent with 200
        // gives "2xx".
        throw CallFailure(requestLine + ": " + e.getMessage(),
                          requestLine + ": HTTP " + std::to_string(reply.status / 100) + "xx");
    }
}

std::vector<std::string> ServiceClient::listedBefore(const std::string& listPath) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    const auto found = fListed.find(listPath);
    // The ids are returned by value, so the caller uses them after the lock is released.
    return found == fListed.end() ? std::vector<std::string>() : found->second;
}

// Called under the lock.
bool ServiceClient::isOurHost(const char* host) const
{
    // A null or empty host matches. Otherwise the host is lowercased and compared with the stored
    // host, so "LOCALHOST" matches "localhost".
    return !host || !*host || (fService && qel::String::toLower(host) == fService->host());
}

}  // namespace tarvello::clientlib
