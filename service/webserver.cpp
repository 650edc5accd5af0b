#include "service/webserver.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/net/computeraddresses.h"
#include "qel/net/httpfiles.h"
#include "qel/system.h"
#include "service/jsonbody.h"
#include "service/localsecrets.h"
#include "service/requestgate.h"
#include "service/settingsbody.h"

namespace tarvello {

namespace {

using Request = WebServer::Request;
using Response = WebServer::Response;
using Params = WebServer::Params;
using Answer = qel::HttpJsonResponse;

// The REST layer's request and response trace lines; nothing configures this
// logger by default, so they cost nothing unless someone asks for them.
constexpr const char* TRACE_LOGGER = "telva";
// The service's own logger, for what an administrator should see.
constexpr const char* SERVICE_LOGGER = "tavsvc";

// Who a request or a connection came from, as the service's lines name it:
// the address, and on this computer the group of the client's socket too,
// since any local program can use any loopback address.
std::string peerText(const std::string& address, const qel::ConnectionPeer& peer)
{
    return "<" + address + (peer.thisComputer ? ", " + peer.group : std::string()) + ">";
}

// The request lines the cap lets through, at their kind's level.
void writeServiceLine(qel::LogLevel level, const std::string& line)
{
    using Write = void (qel::Logger::*)(const std::string&);
    // By level, TRACE to FATAL.
    static constexpr Write WRITE_AT[] = {&qel::Logger::trace,   &qel::Logger::debug, &qel::Logger::info,
                                         &qel::Logger::warning, &qel::Logger::error, &qel::Logger::fatal};
    const bool known = level >= qel::LOG_LEVEL_TRACE && level <= qel::LOG_LEVEL_FATAL;
    (qel::Logger::getLogger(SERVICE_LOGGER)->*WRITE_AT[known ? level : qel::LOG_LEVEL_TRACE])(line);
}

// A request field with a value the resource cannot take: answered 400.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who may see the whole answer: only an administrator's connection, which
// is one of this computer's.
Audience audienceOf(const Request& request)
{
    if (!qel::ComputerAddresses::ofThisComputer().has(request.remoteIp()))
        return Audience::OtherComputers;
    return request.ownerMayAdminister() ? Audience::Administrator : Audience::LocalUser;
}

// The computer a route names, or this one.
const char* hostOf(const Params& params)
{
    auto ip = params.find("ip");
    return ip != params.end() ? ip->second.c_str() : WebServer::LOCAL_HOST;
}

const char* idOf(const Params& params)
{
    auto id = params.find("id");
    return id != params.end() ? id->second.c_str() : nullptr;
}

std::string idText(const Params& params)
{
    const char* id = idOf(params);
    return id ? id : "<null>";
}

// A request body read as one JSON object: a body that is not one reads as an
// empty object. A number field is a whole JSON number its type holds, or is
// left out and counts as 0; a text, a fraction or a number beyond the type is
// refused, naming the field, instead of converted.
class RequestBody {
public:
    explicit RequestBody(const Request& request) : fBody(request.body()) {}
    explicit RequestBody(const std::string& text) : fBody(text) {}

    const qel::JsonObject& object() const { return fBody.object(); }

    // The body of a settings write: the record whole, in its JSON form.
    const qel::JsonObject& settings(const SettingsForm& form) const
    {
        const std::string fault = fBody.settingsFault(form);
        if (!fault.empty())
            throw FieldError(fault);
        return fBody.object();
    }

    // Why the body does not confirm a command; empty when it does.
    std::string confirmFault(const std::string& about) const { return fBody.confirmFault(about); }

    int intField(const char* field) const
    {
        return static_cast<int>(number(field, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    // An LED colour component, one byte.
    int colourField(const char* field) const { return static_cast<int>(number(field, 0, 255)); }

    long longField(const char* field) const
    {
        // 2^63 is exact as a double; the largest long is not.
        constexpr double LIMIT = 9223372036854775808.0;
        const double value = number(field, -LIMIT, LIMIT);
        if (value >= LIMIT)
            throw FieldError(std::string(field) + " out of range");
        return static_cast<long>(value);
    }

    bool flag(const char* field) const { return fBody.object().value(field).toBool(); }

    // A JSON text as it is; any other value is the empty text.
    std::string text(const char* field) const
    {
        const qel::JsonValue value = fBody.object().value(field);
        return value.isString() ? value.toString() : std::string();
    }

private:
    double number(const char* field, double low, double high) const
    {
        const std::string fault = fBody.numberFault(field, low, high);
        if (!fault.empty())
            throw FieldError(fault);
        return fBody.object().value(field).toDouble();
    }

    JsonBody fBody;
};

// Runs a resource and sends its answer. A field the request got wrong is a
// 400; a failure of the service is a 500 with its message, never left to the
// static files.
template <class Resource>
void respond(WebServer& server, Request& request, Response& response, Resource resource)
{
    Answer answer;
    try {
        answer = resource();
    } catch (const FieldError& e) {
        answer = Answer::error(400, e.what());
    } catch (const qel::Exception& e) {
        answer = Answer::error(500, e.getMessage());
    } catch (const std::exception&) {
        answer = Answer::error(500, "Internal error.");
    }
    server.sendResponse(answer, request, response);
}

enum class ConfirmError { NamesDevice, Plain };

// A command that runs only when the body's "confirm" is the number 1.
template <class Command>
void respondConfirmed(WebServer& server, Request& request, Params& params, Response& response,
                      ConfirmError form, Command command)
{
    respond(server, request, response, [&] {
        RequestBody body(request);
        const std::string fault =
            body.confirmFault(form == ConfirmError::NamesDevice ? " (id=" + idText(params) + ")" : std::string());
        if (!fault.empty())
            return Answer::error(400, fault);
        return command(body);
    });
}

// A settings write: its body must be the whole record of `form`, and a
// refusal names every field it lacks.
template <class Store>
void respondWithSettings(WebServer& server, Request& request, Response& response, const SettingsForm& form,
                         Store store)
{
    respond(server, request, response, [&] { return store(RequestBody(request).settings(form)); });
}

// A settings write of a record that holds a secret: a secret sent back as
// null, as an answer that withheld it showed it, keeps the value `stored`
// reads (the record's answer as the service keeps it) rather than fail or
// erase it.
template <class Stored, class Store>
void respondWithSecretSettings(WebServer& server, Request& request, Response& response, const SettingsForm& form,
                               Stored stored, Store store)
{
    respond(server, request, response, [&] {
        const RequestBody sent(request);
        if (!sendsWithheldSecret(sent.object()))
            return store(sent.settings(form));
        const Answer kept = stored();
        if (kept.status != 200)
            return kept;
        const qel::JsonObject body = withStoredSecrets(sent.object(), kept.document.object());
        return store(RequestBody(qel::JsonDocument(body).toJson(false)).settings(form));
    });
}

// A family or model number of the catalogue routes: decimal digits, with a
// sign at most; a route without the part gives -1.
int catalogueNumber(const Params& params, const char* name)
{
    const auto part = params.find(name);
    if (part == params.end())
        return -1;
    const std::string& text = part->second;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw FieldError(std::string(name) + " is not a number");
    return number;
}

// A 405: the error, and in Allow the methods the path takes.
Answer methodRefused(const std::string& error, const std::vector<qel::HttpServerMethod>& allowed)
{
    Answer answer = Answer::error(405, error);
    answer.headers.emplace_back("Allow", qel::httpMethodList(allowed));
    return answer;
}

// The methods a path is answered with: its routes', or the static files'
// when no route takes it.
std::vector<qel::HttpServerMethod> methodsServing(const qel::RestServer& server, const std::string& uri)
{
    const std::vector<qel::HttpServerMethod> routed = server.routeMethods(uri);
    return routed.empty() ? qel::StaticFiles::methods() : routed;
}

std::string osFullName()
{
    try {
        return qel::System::getOsInfo().fullName();
    } catch (const qel::Exception&) {
        return std::string();
    }
}

}  // namespace

const RequestLog::Kind WebServer::REFUSALS_HERE{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                "refused requests from", "users"};
const RequestLog::Kind WebServer::REFUSALS_FROM_AFAR{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                     "refused requests from", "addresses"};
const RequestLog::Kind WebServer::REFUSALS_NOT_ADMINISTRATOR{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                             "refused writes of non-administrators from", "users"};
const RequestLog::Kind WebServer::CONNECTIONS_REFUSED_HERE{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                           "refused connections from", "users"};
const RequestLog::Kind WebServer::CONNECTIONS_REFUSED_FROM_AFAR{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                                "refused connections from", "addresses"};
const RequestLog::Kind WebServer::PLACES_TAKEN_HERE{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                    "connections closed for newcomers from", "users"};
const RequestLog::Kind WebServer::PLACES_TAKEN_FROM_AFAR{qel::LOG_LEVEL_WARNING, "WebServer: <handler> ",
                                                         "connections closed for newcomers from", "addresses"};


WebServer::WebServer()
    : fApi(this),
      fRequestLog(writeServiceLine),
      fAdministrators(geteuid())
{
    setServerName(SERVER_NAME);
    registerRoutes();
}

WebServer::~WebServer() { stop(); }

void WebServer::registerRoutes()
{
    using Handler = void (WebServer::*)(Request&, Params&, Response&);
    struct Route {
        qel::HttpServerMethod method;
        const std::string& path;
        const std::string* perComputerPath;  // the same resource below a computer, when it has one
        Handler handler;
    };
    using A = ApiManager;
    constexpr auto GET = qel::HTTP_METHOD_GET;
    constexpr auto POST = qel::HTTP_METHOD_POST;
    constexpr auto PUT = qel::HTTP_METHOD_PUT;
    constexpr auto DEL = qel::HTTP_METHOD_DELETE;
    const Route routes[] = {
        {GET, A::URI_BASE, nullptr, &WebServer::getApiVersionHandler},
        {GET, A::URI_VERSION, nullptr, &WebServer::getVersionHandler},
        {POST, A::URI_TAVCFG, nullptr, &WebServer::postTavCfgHandler},
        {GET, A::URI_TAVCFG, nullptr, &WebServer::getTavCfgHandler},
        {POST, A::URI_NOTIFYCFG, nullptr, &WebServer::postNotifyCfgHandler},
        {GET, A::URI_NOTIFYCFG, nullptr, &WebServer::getNotifyCfgHandler},
        {GET, A::URI_DEVICE_LIST, nullptr, &WebServer::getDeviceListHandler},
        {DEL, A::URI_DEVICE_DETAIL, &A::URI_DEVICE_DETAIL_BY_COMPUTER, &WebServer::delDeviceHandler},
        {GET, A::URI_DEVICE_DETAIL, &A::URI_DEVICE_DETAIL_BY_COMPUTER, &WebServer::getDeviceDetailHandler},
        {GET, A::URI_DEVICE_CONFIG, &A::URI_DEVICE_CONFIG_BY_COMPUTER, &WebServer::getDeviceConfigHandler},
        {GET, A::URI_DEVICE_CONFIG_BY_FAMILY, nullptr, &WebServer::getDeviceConfigByFamHandler},
        {GET, A::URI_DEVICE_CONFIG_BY_FAMILY2, nullptr, &WebServer::getDeviceConfigByFamHandler},
        {PUT, A::URI_DEVICE_USER, &A::URI_DEVICE_USER_BY_COMPUTER, &WebServer::putDeviceUserHandler},
        {PUT, A::URI_DEVICE_SHUTDOWN, &A::URI_DEVICE_SHUTDOWN_BY_COMPUTER, &WebServer::putDeviceShutdownHandler},
        {DEL, A::URI_DEVICE_SHUTDOWN, &A::URI_DEVICE_SHUTDOWN_BY_COMPUTER, &WebServer::delDeviceShutdownHandler},
        {PUT, A::URI_DEVICE_DISCHARGE, &A::URI_DEVICE_DISCHARGE_BY_COMPUTER, &WebServer::putDeviceDischargeHandler},
        {PUT, A::URI_DEVICE_ICBATTERY, &A::URI_DEVICE_ICBATTERY_BY_COMPUTER,
         &WebServer::putDeviceSetICBatteryHandler},
        {PUT, A::URI_DEVICE_LINESENSE, &A::URI_DEVICE_LINESENSE_BY_COMPUTER,
         &WebServer::putDeviceSetLineSenseHandler},
        {PUT, A::URI_DEVICE_DASKOR, &A::URI_DEVICE_DASKOR_BY_COMPUTER, &WebServer::putDeviceProgDaskorHandler},
        {GET, A::URI_DEVICE_SCHEDULE, &A::URI_DEVICE_SCHEDULE_BY_COMPUTER, &WebServer::getDeviceScheduleHandler},
        {PUT, A::URI_DEVICE_SCHEDULE, &A::URI_DEVICE_SCHEDULE_BY_COMPUTER, &WebServer::putDeviceScheduleHandler},
        {PUT, A::URI_DEVICE_COLOR, &A::URI_DEVICE_COLOR_BY_COMPUTER, &WebServer::putDeviceChangeColorHandler},
        {PUT, A::URI_DEVICE_CLEAREVENTS, &A::URI_DEVICE_CLEAREVENTS_BY_COMPUTER,
         &WebServer::putDeviceClearEventsHandler},
        {GET, A::URI_DEVICE_LOG, &A::URI_DEVICE_LOG_BY_COMPUTER, &WebServer::getDeviceLogHandler},
        {GET, A::URI_DEVICE_LOGHOUR, &A::URI_DEVICE_LOGHOUR_BY_COMPUTER, &WebServer::getDeviceLogHourHandler},
        {GET, A::URI_DEVICE_LOGDAY, &A::URI_DEVICE_LOGDAY_BY_COMPUTER, &WebServer::getDeviceLogDayHandler},
        {GET, A::URI_DEVICE_LOGMONTH, &A::URI_DEVICE_LOGMONTH_BY_COMPUTER, &WebServer::getDeviceLogMonthHandler},
        {GET, A::URI_DEVICE_MAILCFG, &A::URI_DEVICE_MAILCFG_BY_COMPUTER, &WebServer::getDeviceMailConfigHandler},
        {POST, A::URI_DEVICE_MAILCFG, &A::URI_DEVICE_MAILCFG_BY_COMPUTER, &WebServer::postDeviceMailConfigHandler},
        {PUT, A::URI_DEVICE_MAILTEST, &A::URI_DEVICE_MAILTEST_BY_COMPUTER, &WebServer::putDeviceMailTestHandler},
        {DEL, A::URI_DEVICE_MAILTEST, &A::URI_DEVICE_MAILTEST_BY_COMPUTER, &WebServer::delDeviceMailTestHandler},
        {GET, A::URI_DEVICE_EVENTAPP, &A::URI_DEVICE_EVENTAPP_BY_COMPUTER, &WebServer::getDeviceEventAppHandler},
        {POST, A::URI_DEVICE_EVENTAPP, &A::URI_DEVICE_EVENTAPP_BY_COMPUTER, &WebServer::postDeviceEventAppHandler},
        {GET, A::URI_DEVICE_DIALCFG, &A::URI_DEVICE_DIALCFG_BY_COMPUTER, &WebServer::getDeviceDialCfgHandler},
        {POST, A::URI_DEVICE_DIALCFG, &A::URI_DEVICE_DIALCFG_BY_COMPUTER, &WebServer::postDeviceDialCfgHandler},
        {GET, A::URI_DEVICE_SHUTCFG, &A::URI_DEVICE_SHUTCFG_BY_COMPUTER, &WebServer::getDeviceShutCfgHandler},
        {POST, A::URI_DEVICE_SHUTCFG, &A::URI_DEVICE_SHUTCFG_BY_COMPUTER, &WebServer::postDeviceShutCfgHandler},
        {GET, A::URI_COMPUTER_LIST, nullptr, &WebServer::getComputerListHandler},
        {GET, A::URI_COMPUTER_DETAIL, nullptr, &WebServer::getVersionHandler},
        {GET, A::URI_DEVICE_LIST_BY_COMPUTER, nullptr, &WebServer::getDeviceListHandler},
    };
    // Every route first, then the per-computer forms in the same order.
    for (const Route& route : routes)
        setHandler(route.method, route.path, static_cast<qel::RestServerRouteHandler>(route.handler));
    for (const Route& route : routes) {
        if (route.perComputerPath)
            setHandler(route.method, *route.perComputerPath, static_cast<qel::RestServerRouteHandler>(route.handler));
    }
}

void WebServer::handler(Request& request, qel::HttpServerEvent event, Response& response)
{
    if (event == qel::HTTP_EVENT_REQUEST) {
        // Every request is work already under way: the moment to write the
        // counts of request lines whose minute is over.
        fRequestLog.flush();
        const Refusal refusal = RequestGate({qel::ComputerAddresses::hostName(), ip()}).check(request);
        if (refusal) {
            const qel::ConnectionPeer peer = request.peer();
            // Counted by the peer's group: its user here, its address from
            // afar; a write of a non-administrator by its connection's owner.
            const bool notAdministrator = refusal.cause == RequestGate::ADMIN_CAUSE;
            fRequestLog.write(notAdministrator ? REFUSALS_NOT_ADMINISTRATOR
                                               : (peer.thisComputer ? REFUSALS_HERE : REFUSALS_FROM_AFAR),
                              notAdministrator ? qel::ConnectionPeer::ofUser(peer.owner).group : peer.group,
                              "WebServer: <handler> Refused " + Request::httpMethodToStr(request.method()) + " " +
                                  qel::loggableText(request.uri()) + " from " +
                                  peerText(request.remoteIp(), peer) + ". " + refusal.error);
            if (refusal.status == 405)
                sendResponse(methodRefused(refusal.error, methodsServing(*this, request.uri())), request, response);
            else if (!refusal.cause.empty())
                sendResponse(ApiManager::errorWithCause(refusal.status, refusal.error, refusal.cause), request,
                             response);
            else
                sendResponse(Answer::error(refusal.status, refusal.error), request, response);
            return;
        }
    }
    qel::RestServer::handler(request, event, response);
}

bool WebServer::needsOwnerVerdict(const Request& request)
{
    const qel::HttpServerMethod method = request.method();
    if (method == qel::HTTP_METHOD_OPTIONS)
        return false;  // refused before its owner matters
    if (RequestGate::changes(method))
        return true;
    // A HEAD answer carries no body, so no secret.
    if (method != qel::HTTP_METHOD_GET)
        return false;
    Params params;
    try {
        const qel::RestServerRouteHandler route = getHandler(method, request.uri(), params);
        // The reads that give an administrator a secret: the shutdown policy
        // and the mail settings, and the device's detail, which holds the
        // policy too (the client library takes the policy of a tick from
        // the detail it read). The detail is the read every client polls:
        // it waits for a verdict only where that needs no new look at the
        // owner, or from a privileged port (the shutdown agent's), and a
        // connection whose owner was not shown reads the command withheld.
        if (route == static_cast<qel::RestServerRouteHandler>(&WebServer::getDeviceDetailHandler)) {
            const qel::ConnectionPeer peer = request.peer();
            return peer.owner.has_value() || peer == qel::ConnectionPeer::ofPrivilegedPort();
        }
        return route == static_cast<qel::RestServerRouteHandler>(&WebServer::getDeviceShutCfgHandler) ||
               route == static_cast<qel::RestServerRouteHandler>(&WebServer::getDeviceMailConfigHandler);
    } catch (const qel::NotFoundException&) {
        return false;  // a static file
    }
}

bool WebServer::judgeOwner(uid_t owner)
{
    return fAdministrators.mayAdminister(owner);
}

void WebServer::setGroupMembership(Administrators::Membership membership)
{
    fAdministrators = Administrators(geteuid(), std::move(membership));
}

void WebServer::quotaActed(QuotaAction action, const qel::ConnectionPeer& peer, const std::string& address)
{
    const bool here = peer.thisComputer;
    const std::string from = peerText(address, peer);
    if (action == QuotaAction::PlaceTaken) {
        const RequestLog::Kind& kind = here ? PLACES_TAKEN_HERE : PLACES_TAKEN_FROM_AFAR;
        fRequestLog.write(kind, peer.group,
                          kind.prefix + "Closed a connection from " + from + " to give its place to a newcomer.");
        return;
    }
    const RequestLog::Kind& kind = here ? CONNECTIONS_REFUSED_HERE : CONNECTIONS_REFUSED_FROM_AFAR;
    fRequestLog.write(kind, peer.group,
                      kind.prefix + "Refused a connection from " + from +
                          (here ? ": its group holds its share of this computer's places."
                                : ": its address holds its share of other computers' places."));
}

void WebServer::serverWarning(const std::string& text)
{
    qel::RestServer::serverWarning(text);
    writeServiceLine(qel::LOG_LEVEL_WARNING, "WebServer: <start> " + text);
}

void WebServer::methodNotAllowed(Request& request, const std::vector<qel::HttpServerMethod>& allowed,
                                 Response& response)
{
    sendResponse(methodRefused("Method not allowed.", allowed), request, response);
}

void WebServer::flushRequestLog() { fRequestLog.flush(); }

void WebServer::sendResponse(const Answer& answer, Request& request, Response& response)
{
    // Traced before the answer leaves, so the lines are written once the
    // client has its answer.
    qel::Logger* logger = qel::Logger::getLogger(TRACE_LOGGER);
    if (logger->writes(qel::LOG_LEVEL_TRACE)) {
        // The method and the path only: bodies may carry a password.
        logger->trace("Request: " + Request::httpMethodToStr(request.method()) + " " +
                      qel::loggableText(request.uri()));
        logger->trace("Response: " + answerFor(Audience::OtherComputers, answer).toString());
    }
    response.initChunked(answer.status, "application/json", &answer.headers);
    // A body the cache keeps leaves without a copy.
    if (answer.renderedBody())
        response.sendChunked(answer.renderedBody());
    else
        response.sendChunked(answer.toString());
    response.endChunked();
}

void WebServer::getApiVersionHandler(Request& request, Params&, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getApiVersion(); });
}

void WebServer::getComputerListHandler(Request& request, Params&, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getComputerList(); });
}

void WebServer::getVersionHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getVersion(hostOf(params)); });
}

void WebServer::getDeviceListHandler(Request& request, Params& params, Response& response)
{
    // The list holds nothing that only this computer may see: whoever asks
    // gets the same body, and the kernel is not asked who the peer is.
    respond(*this, request, response,
            [&] { return fApi.getDeviceList(hostOf(params), Audience::OtherComputers); });
}

void WebServer::delDeviceHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.delDevice(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceDetailHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response,
            [&] { return fApi.getDeviceDetail(hostOf(params), idOf(params), audienceOf(request)); });
}

void WebServer::getDeviceConfigHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceConfig(hostOf(params), idOf(params)); });
}

void WebServer::putDeviceUserHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] {
        RequestBody body(request);
        body.settings(SettingsForm::USER_TEXTS);
        return fApi.putDeviceUser(hostOf(params), idOf(params), body.text("userName").c_str(),
                                  body.text("userProd").c_str());
    });
}

void WebServer::getDeviceConfigByFamHandler(Request& request, Params& params, Response& response)
{
    // The route without a model asks for model -1.
    respond(*this, request, response, [&] {
        const int family = catalogueNumber(params, "family");
        return fApi.getDeviceConfig(family, catalogueNumber(params, "model"));
    });
}

void WebServer::putDeviceShutdownHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice,
                     [&](const RequestBody&) { return fApi.putDeviceShutdown(hostOf(params), idOf(params)); });
}

void WebServer::delDeviceShutdownHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice,
                     [&](const RequestBody&) { return fApi.delDeviceShutdown(hostOf(params), idOf(params)); });
}

void WebServer::putDeviceDischargeHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice, [&](const RequestBody& body) {
        return fApi.putDeviceDischarge(hostOf(params), idOf(params), body.intField("discharge"));
    });
}

void WebServer::putDeviceSetICBatteryHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice, [&](const RequestBody& body) {
        return fApi.putDeviceSetICBattery(hostOf(params), idOf(params), body.intField("icbattery"));
    });
}

void WebServer::putDeviceSetLineSenseHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice, [&](const RequestBody& body) {
        return fApi.putDeviceSetLineSense(hostOf(params), idOf(params), body.intField("linesense"));
    });
}

void WebServer::putDeviceProgDaskorHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice, [&](const RequestBody& body) {
        return fApi.putDeviceProgDaskor(hostOf(params), idOf(params), body.intField("status"),
                                        body.intField("restart"), body.longField("counter"));
    });
}

void WebServer::putDeviceScheduleHandler(Request& request, Params& params, Response& response)
{
    respondWithSettings(*this, request, response, SettingsForm::SCHEDULE, [&](const qel::JsonObject& body) {
        return fApi.putDeviceSetSchedule(hostOf(params), idOf(params), body);
    });
}

void WebServer::getDeviceScheduleHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceSchedule(hostOf(params), idOf(params)); });
}

void WebServer::putDeviceChangeColorHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice, [&](const RequestBody& body) {
        return fApi.putDeviceChangeColor(hostOf(params), idOf(params), body.colourField("red"),
                                         body.colourField("green"), body.colourField("blue"), body.flag("random"));
    });
}

void WebServer::putDeviceClearEventsHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::NamesDevice,
                     [&](const RequestBody&) { return fApi.putDeviceClearEvents(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceLogHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceLog(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceLogHourHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceLogHour(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceLogDayHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceLogDay(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceLogMonthHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceLogMonth(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceMailConfigHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] {
        return answerFor(audienceOf(request), fApi.getDeviceMailCfg(hostOf(params), idOf(params)));
    });
}

void WebServer::postDeviceMailConfigHandler(Request& request, Params& params, Response& response)
{
    respondWithSecretSettings(
        *this, request, response, SettingsForm::MAIL, [&] { return fApi.getDeviceMailCfg(hostOf(params), idOf(params)); },
        [&](const qel::JsonObject& body) { return fApi.postDeviceMailCfg(hostOf(params), idOf(params), body); });
}

void WebServer::putDeviceMailTestHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::Plain,
                     [&](const RequestBody&) { return fApi.putDeviceMailTest(hostOf(params), idOf(params)); });
}

void WebServer::delDeviceMailTestHandler(Request& request, Params& params, Response& response)
{
    respondConfirmed(*this, request, params, response, ConfirmError::Plain,
                     [&](const RequestBody&) { return fApi.delDeviceMailTest(hostOf(params), idOf(params)); });
}

void WebServer::getDeviceEventAppHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceEventApp(hostOf(params), idOf(params)); });
}

void WebServer::postDeviceEventAppHandler(Request& request, Params& params, Response& response)
{
    respondWithSettings(*this, request, response, SettingsForm::EVENTS, [&](const qel::JsonObject& body) {
        return fApi.postDeviceEventApp(hostOf(params), idOf(params), body);
    });
}

void WebServer::getDeviceDialCfgHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getDeviceDialCfg(hostOf(params), idOf(params)); });
}

void WebServer::postDeviceDialCfgHandler(Request& request, Params& params, Response& response)
{
    respondWithSettings(*this, request, response, SettingsForm::DIALER, [&](const qel::JsonObject& body) {
        return fApi.postDeviceDialCfg(hostOf(params), idOf(params), body);
    });
}

void WebServer::getDeviceShutCfgHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] {
        return answerFor(audienceOf(request), fApi.getDeviceShutCfg(hostOf(params), idOf(params)));
    });
}

void WebServer::postDeviceShutCfgHandler(Request& request, Params& params, Response& response)
{
    respondWithSecretSettings(
        *this, request, response, SettingsForm::SHUTDOWN,
        [&] { return fApi.getDeviceShutCfg(hostOf(params), idOf(params)); },
        [&](const qel::JsonObject& body) { return fApi.postDeviceShutCfg(hostOf(params), idOf(params), body); });
}

void WebServer::getTavCfgHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getTavCfg(hostOf(params)); });
}

void WebServer::postTavCfgHandler(Request& request, Params& params, Response& response)
{
    respondWithSettings(*this, request, response, SettingsForm::GENERAL,
                        [&](const qel::JsonObject& body) { return fApi.postTavCfg(hostOf(params), body); });
}

void WebServer::getNotifyCfgHandler(Request& request, Params& params, Response& response)
{
    respond(*this, request, response, [&] { return fApi.getNotifyCfg(hostOf(params)); });
}

void WebServer::postNotifyCfgHandler(Request& request, Params& params, Response& response)
{
    respondWithSettings(*this, request, response, SettingsForm::NOTIFICATION,
                        [&](const qel::JsonObject& body) { return fApi.postNotifyCfg(hostOf(params), body); });
}

Computer WebServer::version() const
{
    Computer computer;
    computer.monVersion = MON_VERSION;
    computer.apiVersion = API_VERSION;
    computer.osVersion = fOsName;
    computer.hostname = host();
    computer.ip = ip();
    computer.port = port();
    computer.upTime = fStartTime;
    return computer;
}

template <class Change>
void WebServer::changeHost(const char* host, Change change)
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    change(fCache[host && *host ? host : LOCAL_HOST]);
}

namespace {

// The data of one refresh, shared by the answers rendered from it.
using DeviceSnapshot = std::shared_ptr<const std::map<std::string, TelvaData>>;

std::shared_ptr<const RenderedAnswer> detailAnswer(const DeviceSnapshot& snapshot, const std::string& id)
{
    return std::make_shared<const RenderedAnswer>(
        [snapshot, id](Audience audience) { return ApiManager::deviceDetailBody(snapshot->at(id), audience); });
}

// The list holds nothing that only this computer may see: one rendering
// would do for both audiences, but each is rendered only when read.
std::shared_ptr<const RenderedAnswer> listAnswer(const DeviceSnapshot& snapshot)
{
    return std::make_shared<const RenderedAnswer>(
        [snapshot](Audience) { return ApiManager::deviceListBody(*snapshot); });
}

}  // namespace

void WebServer::updateData(const char* host, const char* id, const TelvaData& data)
{
    if (!id || !*id)
        return;
    changeHost(host, [&](TelvaDataByHost& entry) {
        entry.devices[id] = data;
        const auto snapshot = std::make_shared<const std::map<std::string, TelvaData>>(entry.devices);
        entry.deviceAnswers[id] = detailAnswer(snapshot, id);
        entry.listAnswer = listAnswer(snapshot);
    });
}

void WebServer::updateData(const std::string& host, const std::string& id, const TelvaData& data)
{
    updateData(host.c_str(), id.c_str(), data);
}

void WebServer::updateData(const char* id, const TelvaData& data) { updateData(LOCAL_HOST, id, data); }

void WebServer::updateData(const std::string& id, const TelvaData& data) { updateData(id.c_str(), data); }

void WebServer::updateData(const char* host, const Computer& computer)
{
    changeHost(host, [&](TelvaDataByHost& entry) { entry.computer = computer; });
}

void WebServer::updateData(const std::string& host, const Computer& computer) { updateData(host.c_str(), computer); }

void WebServer::updateData(const Computer& computer) { updateData(LOCAL_HOST, computer); }

void WebServer::updateDevices(const char* host, const std::map<std::string, TelvaData>& devices)
{
    updateDevices(std::vector<std::string>{host ? host : ""}, devices);
}

void WebServer::updateDevices(const std::string& host, const std::map<std::string, TelvaData>& devices)
{
    updateDevices(host.c_str(), devices);
}

void WebServer::updateDevices(const std::vector<std::string>& hosts, const std::map<std::string, TelvaData>& devices)
{
    refreshHosts(hosts, nullptr, std::make_shared<const std::map<std::string, TelvaData>>(devices), 0);
}

void WebServer::updateHosts(const std::vector<std::string>& hosts, const Computer& computer,
                            std::optional<std::map<std::string, TelvaData>> devices, uint64_t read)
{
    refreshHosts(hosts, &computer,
                 devices ? std::make_shared<const std::map<std::string, TelvaData>>(std::move(*devices)) : nullptr,
                 read);
}

namespace {

using DetailAnswers = std::map<std::string, std::shared_ptr<const RenderedAnswer>>;

DetailAnswers detailAnswers(const DeviceSnapshot& devices)
{
    DetailAnswers answers;
    for (const auto& device : *devices)
        answers.emplace(device.first, detailAnswer(devices, device.first));
    return answers;
}

}  // namespace

void WebServer::refreshHosts(const std::vector<std::string>& hosts, const Computer* computer,
                             DeviceSnapshot devices, uint64_t read)
{
    // Made before the cache lock is taken; rendered at the first read.
    DetailAnswers answers;
    std::shared_ptr<const RenderedAnswer> list;
    if (devices) {
        answers = detailAnswers(devices);
        list = listAnswer(devices);
    }
    std::lock_guard<std::mutex> guard(fCacheLock);
    if (devices) {
        // Seldom: a command's read came in between.
        if (DeviceSnapshot newer = withNewerReads(hosts, *devices, read)) {
            devices = std::move(newer);
            answers = detailAnswers(devices);
            list = listAnswer(devices);
        }
        for (const auto& device : *devices) {
            uint64_t& newest = fDeviceReads[device.first];
            newest = std::max(newest, read);
        }
    }
    for (const std::string& host : hosts) {
        TelvaDataByHost& entry = fCache[host.empty() ? LOCAL_HOST : host];
        if (computer)
            entry.computer = *computer;
        if (!devices)
            continue;
        entry.devices = *devices;
        entry.deviceAnswers = answers;
        entry.listAnswer = list;
    }
}

DeviceSnapshot WebServer::withNewerReads(const std::vector<std::string>& hosts,
                                         const std::map<std::string, TelvaData>& devices, uint64_t read) const
{
    std::shared_ptr<std::map<std::string, TelvaData>> patched;
    for (const auto& [id, data] : devices) {
        const auto newest = fDeviceReads.find(id);
        if (newest == fDeviceReads.end() || newest->second <= read)
            continue;
        // Every host of this computer holds the same copy.
        for (const std::string& host : hosts) {
            const auto entry = fCache.find(host.empty() ? LOCAL_HOST : host);
            if (entry == fCache.end())
                continue;
            const auto kept = entry->second.devices.find(id);
            if (kept == entry->second.devices.end())
                continue;
            if (!patched)
                patched = std::make_shared<std::map<std::string, TelvaData>>(devices);
            TelvaData& device = patched->at(id);
            device.actualState = kept->second.actualState;
            device.actualRegressive = kept->second.actualRegressive;
            break;
        }
    }
    return patched;
}

uint64_t WebServer::nextRead()
{
    return ++fReads;
}

void WebServer::showDeviceRead(const std::string& id, const Device& state, const Regressive& countdown, uint64_t read)
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    const auto newest = fDeviceReads.find(id);
    if (newest != fDeviceReads.end() && newest->second > read)
        return;
    bool shown = false;
    for (auto& [host, entry] : fCache) {
        const auto device = entry.devices.find(id);
        if (device == entry.devices.end())
            continue;
        device->second.actualState = state;
        device->second.actualRegressive = countdown;
        // Rendered at the first read, outside the lock, from a copy of its own.
        const auto snapshot = std::make_shared<const std::map<std::string, TelvaData>>(entry.devices);
        entry.deviceAnswers[id] = detailAnswer(snapshot, id);
        entry.listAnswer = listAnswer(snapshot);
        shown = true;
    }
    if (shown)
        fDeviceReads[id] = read;
}

void WebServer::updatePolicy(const std::string& id, const DeviceShutCfg& policy)
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    for (auto& [host, entry] : fCache) {
        const auto device = entry.devices.find(id);
        if (device == entry.devices.end())
            continue;
        device->second.shutCfg = policy;
        // Rendered at the first read, outside the lock.
        entry.deviceAnswers[id] = detailAnswer(std::make_shared<const std::map<std::string, TelvaData>>(
                                                   std::map<std::string, TelvaData>{{id, device->second}}),
                                               id);
    }
}

void WebServer::clearData()
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    fCache.clear();
    fDeviceReads.clear();
}

void WebServer::clearData(const char* host)
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    fCache.erase(host && *host ? host : LOCAL_HOST);
}

void WebServer::clearData(const std::string& host) { clearData(host.c_str()); }

void WebServer::readCache(const std::function<void(const TelvaDataCache&)>& read) const
{
    std::lock_guard<std::mutex> guard(fCacheLock);
    read(fCache);
}

void WebServer::start()
{
    if (isRunning())
        return;
    clearData();
    if (!fKeepStartTime)
        fStartTime = qel::DateTime::now();
    if (fOsName.empty())
        fOsName = osFullName();
    primeCache();
    qel::RestServer::start();
}

void WebServer::primeCache() {}

void WebServer::start(unsigned int port)
{
    if (!isRunning())
        qel::RestServer::start(port);
}

void WebServer::start(qel::HttpListener listener)
{
    if (!isRunning())
        qel::RestServer::start(std::move(listener));
}

void WebServer::startSsl(unsigned int port, const std::string& certificate, const std::string& key)
{
    if (isRunning())
        return;
    // The base starts through start(), which would note a new start time.
    struct KeepStartTime {
        explicit KeepStartTime(bool& flag) : fFlag(flag) { fFlag = true; }
        ~KeepStartTime() { fFlag = false; }
        bool& fFlag;
    } keep(fKeepStartTime);
    qel::RestServer::startSsl(port, certificate, key);
}

void WebServer::stop()
{
    qel::RestServer::stop();
    // No handler runs any more: the request lines of the last, partial minute
    // are counted now or never.
    fRequestLog.flushAll();
    clearData();
}

}  // namespace tarvello
