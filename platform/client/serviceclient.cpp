#include "platform/client/serviceclient.h"

#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"

namespace tarvello::clientlib {

namespace {

// An error text of the service quoted in a log line is cut to this length.
constexpr std::size_t MAX_QUOTED_ERROR = 200;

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

// The "error" text of the service's error answer, when the reply is one.
std::string errorText(const HttpReply& reply)
{
    if (!isJson(reply.contentType))
        return "";
    const qel::JsonDocument document = parsed(reply.body);
    const qel::JsonValue error = document.isObject() ? document.object().value("error") : qel::JsonValue();
    return error.isString() ? " " + error.toStr().substr(0, MAX_QUOTED_ERROR) : "";
}

std::string bodyText(const Route& route, const qel::JsonObject& fields)
{
    if (route.body == RequestBody::None) {
        if (!fields.isEmpty())
            throw qel::LogicException(std::string(route.entry) + " sends no body");
        return "";
    }
    qel::JsonObject body = fields;
    if (route.body == RequestBody::Confirmed)
        body.setValue("confirm", qel::JsonValue(1));
    return qel::JsonDocument(body).toString();
}

}  // namespace

qel::JsonObject acceptedAnswer(const HttpReply& reply, bool answersDocument)
{
    if (reply.status < 200 || reply.status > 299)
        throw qel::ProtocolException("HTTP " + std::to_string(reply.status) + errorText(reply));
    if (reply.body.empty()) {
        if (answersDocument)
            throw qel::ProtocolException("empty answer");
        return qel::JsonObject();
    }
    if (!isJson(reply.contentType))
        throw qel::ProtocolException("answer of type \"" + reply.contentType + "\", not JSON");
    const qel::JsonDocument document = parsed(reply.body);
    if (!document.isObject())
        throw qel::ProtocolException("answer that is not a JSON object");
    return document.object();
}

ServiceClient::ServiceClient() : fLog(qel::Logger::getLogger(LOGGER_NAME)), fFailures(fLog) {}

void ServiceClient::connect(const char* address)
{
    try {
        const ServiceAddress service = ServiceAddress::parse(address);
        const Route& route = routeFor("connectCli");
        const qel::JsonObject answer = exchange(service, route, route.path, qel::JsonObject());
        if (answer.value("uri").toStr() != API_PATH)
            throw qel::ProtocolException("the service at " + service.url("") + " does not speak " + API_PATH);
        const std::lock_guard<std::mutex> lock(fLock);
        fService = service;
    } catch (...) {
        const std::lock_guard<std::mutex> lock(fLock);
        fService.reset();
        throw;
    }
    fLog->info(std::string("ServiceClient: <connect> connected to ") + address);
}

void ServiceClient::disconnect(const char* host)
{
    const std::lock_guard<std::mutex> lock(fLock);
    if (!isOurHost(host))
        throw qel::NotFoundException(std::string("Not connected to ") + host);
    fService.reset();
}

bool ServiceClient::isConnected(const char* host) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    return fService && isOurHost(host);
}

std::vector<std::string> ServiceClient::hosts() const
{
    const std::lock_guard<std::mutex> lock(fLock);
    if (!fService)
        return {};
    return {fService->host()};
}

qel::JsonObject ServiceClient::send(const char* entry, const char* host, const RouteValues& values,
                                    const qel::JsonObject& fields)
{
    const Route& route = routeFor(entry);
    return exchange(serviceFor(host), route, buildPath(route, values), fields);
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
    if (!fService)
        throw qel::IllegalStateException("Not connected to a service");
    if (!isOurHost(host))
        throw qel::NotFoundException(std::string("Not connected to ") + host);
    return *fService;
}

qel::JsonObject ServiceClient::exchange(const ServiceAddress& service, const Route& route, const std::string& path,
                                        const qel::JsonObject& fields)
{
    const std::string requestLine = std::string(route.method) + " " + path;
    HttpReply reply;
    try {
        reply = HttpTransport::exchange({route.method, service.url(path), bodyText(route, fields)});
    } catch (const TransferFailure& e) {
        throw CallFailure(requestLine + ": " + e.getMessage(), "transfer failure " + std::to_string(e.curlCode()));
    } catch (const qel::Exception& e) {
        throw CallFailure(requestLine + ": " + e.getMessage(), requestLine + ": " + e.getMessage());
    }
    try {
        return acceptedAnswer(reply, std::string(route.method) == "GET");
    } catch (const qel::Exception& e) {
        throw CallFailure(requestLine + ": " + e.getMessage(),
                          requestLine + ": HTTP " + std::to_string(reply.status / 100) + "xx");
    }
}

// Called under the lock.
bool ServiceClient::isOurHost(const char* host) const
{
    return !host || !*host || (fService && qel::String::toLower(host) == fService->host());
}

}  // namespace tarvello::clientlib
