/*
 * Answers the monitoring API's requests by checking them against the web server's cache and
 * calling the WebServer, and it builds the JSON responses. The URI constants are built by
 * concatenation, and each device sub-resource is defined twice: under the plain device path and
 * under a computer's path. Reads run inside readCache, find the host's entry without regard to
 * case, then the device, and copy out only what the answer needs. Writes first confirm the device
 * under the cache, then call the server outside it, and map the exceptions they raise to 409 or
 * 500. Settings exist only for this computer, and the string and host-less overloads forward to
 * the const char* forms.
 */
#include "service/apimanager.h"

#include "bindings/shutdownstands.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/string.h"
#include "service/webserver.h"

namespace tarvello {

// Each constant is built from ones defined above it. Dynamic initialisation within one file runs
// in definition order, so a constant moved above its base would be built from an empty string.
const std::string ApiManager::URI_BASE = "/mon";
const std::string ApiManager::URI_VERSION = URI_BASE + "/" + WebServer::API_VERSION;
const std::string ApiManager::URI_TAVCFG = URI_VERSION + "/tavcfg";
const std::string ApiManager::URI_NOTIFYCFG = URI_VERSION + "/notifycfg";
const std::string ApiManager::URI_DEVICE_LIST = URI_VERSION + "/device";
const std::string ApiManager::URI_DEVICE_DETAIL = URI_DEVICE_LIST + "/{id}";
// Gives ".../device/config/{family}/{model}", a catalogue path that names no device id.
const std::string ApiManager::URI_DEVICE_CONFIG_BY_FAMILY = URI_DEVICE_LIST + "/config/{family}/{model}";
const std::string ApiManager::URI_DEVICE_CONFIG_BY_FAMILY2 = URI_DEVICE_LIST + "/config/{family}";

// The device sub-resources, below a device path of either form.
#define TAV_DEVICE_RESOURCES(X)                   \
    X(URI_DEVICE_CONFIG, "/config")               \
    X(URI_DEVICE_USER, "/user")                   \
    X(URI_DEVICE_DISCHARGE, "/discharge")         \
    X(URI_DEVICE_ICBATTERY, "/icbattery")         \
    X(URI_DEVICE_LINESENSE, "/linesense")         \
    X(URI_DEVICE_DASKOR, "/daskor")               \
    X(URI_DEVICE_SCHEDULE, "/schedule")           \
    X(URI_DEVICE_SHUTDOWN, "/shutdown")           \
    X(URI_DEVICE_COLOR, "/color")                 \
    X(URI_DEVICE_CLEAREVENTS, "/clearevents")     \
    X(URI_DEVICE_LOG, "/log")                     \
    X(URI_DEVICE_LOGHOUR, "/histlog/hour")        \
    X(URI_DEVICE_LOGDAY, "/histlog/day")          \
    X(URI_DEVICE_LOGMONTH, "/histlog/month")      \
    X(URI_DEVICE_MAILCFG, "/mailcfg")             \
    X(URI_DEVICE_MAILTEST, "/mailtest")           \
    X(URI_DEVICE_EVENTAPP, "/eventapp")           \
    X(URI_DEVICE_DIALCFG, "/dialcfg")             \
    X(URI_DEVICE_SHUTCFG, "/shutcfg")

// Each sub-resource hangs below the device detail path, so URI_DEVICE_LOGHOUR is URI_DEVICE_DETAIL
// + "/histlog/hour", that is ".../device/{id}/histlog/hour".
#define TAV_DEFINE_DEVICE_URI(name, suffix) const std::string ApiManager::name = URI_DEVICE_DETAIL + suffix;
TAV_DEVICE_RESOURCES(TAV_DEFINE_DEVICE_URI)

const std::string ApiManager::URI_COMPUTER_LIST = URI_VERSION + "/computer";
const std::string ApiManager::URI_COMPUTER_DETAIL = URI_COMPUTER_LIST + "/{ip}";
const std::string ApiManager::URI_DEVICE_LIST_BY_COMPUTER = URI_COMPUTER_DETAIL + "/device";
const std::string ApiManager::URI_DEVICE_DETAIL_BY_COMPUTER = URI_DEVICE_LIST_BY_COMPUTER + "/{id}";

// The same suffixes get a _BY_COMPUTER twin, so URI_DEVICE_LOG_BY_COMPUTER is
// ".../computer/{ip}/device/{id}/log".
#define TAV_DEFINE_COMPUTER_URI(name, suffix) \
    const std::string ApiManager::name##_BY_COMPUTER = URI_DEVICE_DETAIL_BY_COMPUTER + suffix;
TAV_DEVICE_RESOURCES(TAV_DEFINE_COMPUTER_URI)

namespace {

std::string normalisedHost(const char* host)
{
    // A null or empty host means this computer. Any other host is lower-cased so that it compares
    // against lower-cased cache keys and the server's address.
    return host && *host ? qel::String::toLower(host) : std::string(WebServer::LOCAL_HOST);
}

// Used only in messages. The cache look-up uses "" for a null id instead.
std::string idText(const char* id) { return id ? id : "<null>"; }

qel::HttpJsonResponse computerNotFound(const std::string& host)
{
    return qel::HttpJsonResponse::error(404, "Computer not found. (ip=" + host + ")");
}

qel::HttpJsonResponse answerWith(const qel::JsonObject& body)
{
    qel::HttpJsonResponse answer;
    answer.document.setObject(body);
    return answer;
}

// Wraps one value in a body of its own, so answerWith("logs", x) gives {"logs": x}.
qel::HttpJsonResponse answerWith(const char* key, const qel::JsonValue& value)
{
    qel::JsonObject body;
    body.setValue(key, value);
    return answerWith(body);
}

// The host's entry: the first key that equals the normalised host without
// case, in key order.
const TelvaDataCache::value_type* findHost(const TelvaDataCache& cache, const std::string& host)
{
    // A linear scan that lower-cases every key on each call, because the cache keys keep the case
    // they were stored with.
    for (const auto& entry : cache) {
        if (qel::String::toLower(entry.first) == host)
            return &entry;
    }
    return nullptr;
}

qel::JsonObject deviceListEntry(const std::string& id, const Device& device)
{
    qel::JsonObject port;
    port.setValue("name", qel::JsonValue(device.port.name));
    // An unknown port type is sent as an empty string, not as its text form.
    port.setValue("type", qel::JsonValue(device.port.type != PortType::Unknown ? device.port.typeAsStr() : ""));
    qel::JsonObject entry;
    entry.setValue("connected", qel::JsonValue(static_cast<bool>(device.flags.connected)));
    entry.setValue("id", qel::JsonValue(id));
    entry.setValue("name", qel::JsonValue(device.name));
    entry.setValue("userName", qel::JsonValue(device.userName));
    entry.setValue("userProd", qel::JsonValue(device.userProd));
    entry.setValue("family", qel::JsonValue(device.family));
    entry.setValue("model", qel::JsonValue(device.model));
    entry.setValue("port", qel::JsonValue(port));
    return entry;
}

}  // namespace

ApiManager::ApiManager(WebServer* server) : fServer(server) {}

ApiManager::~ApiManager() = default;

bool ApiManager::isThisComputer(const std::string& normalisedHost) const
{
    // Expects a host already passed through normalisedHost. LOCAL_HOST and the server's own
    // address, compared without case, both count as this computer.
    return normalisedHost == WebServer::LOCAL_HOST || normalisedHost == qel::String::toLower(fServer->ip());
}

std::string ApiManager::serviceHost(const std::string& hostKey) const
{
    // Writes for this computer go to LOCAL_HOST whichever alias the cache key uses. Other hosts
    // keep the key exactly as stored.
    return isThisComputer(qel::String::toLower(hostKey)) ? std::string(WebServer::LOCAL_HOST) : hostKey;
}

bool ApiManager::visitDevice(const char* host, const char* id, qel::HttpJsonResponse& answer,
                             const Visit& visit) const
{
    return visitDeviceEntry(host, id, answer, [&](const TelvaDataCache::value_type& entry, const std::string& idKey) {
        // at() finds the device because visitDeviceEntry already found it within the same
        // readCache call.
        visit(entry.first, entry.second.devices.at(idKey));
    });
}

bool ApiManager::visitDeviceEntry(const char* host, const char* id, qel::HttpJsonResponse& answer,
                                  const EntryVisit& visit) const
{
    // answer is assigned only on failure, so on success the caller's answer is left for the
    // visitor or the caller to fill.
    const std::string hostText = normalisedHost(host);
    const std::string idKey = id ? id : "";
    bool found = false;
    // The visitor runs inside the cache read, so visitors copy out what they need and do their
    // slow work after readCache returns.
    fServer->readCache([&](const TelvaDataCache& cache) {
        const TelvaDataCache::value_type* entry = findHost(cache, hostText);
        if (!entry) {
            answer = computerNotFound(hostText);
            return;
        }
        auto device = entry->second.devices.find(idKey);
        if (device == entry->second.devices.end()) {
            answer = qel::HttpJsonResponse::error(404, "Device not found. (id=" + idText(id) + ")");
            return;
        }
        // Reached only when both the host and the id were found; found reports this to the caller.
        visit(*entry, idKey);
        found = true;
    });
    return found;
}

qel::HttpJsonResponse ApiManager::errorWithCause(int status, const std::string& error, const std::string& cause)
{
    qel::HttpJsonResponse answer = qel::HttpJsonResponse::error(status, error);
    qel::JsonObject body = answer.document.object();
    // Adds a "cause" field beside whatever error() put in the body, so a client gets both the
    // message and why.
    body.setValue("cause", qel::JsonValue(cause));
    answer.document.setObject(body);
    return answer;
}

// status is what a successful write returns: 204 for deletions, 200 for the rest.
qel::HttpJsonResponse ApiManager::write(const char* host, const char* id, int status, const HostCall& call) const
{
    qel::HttpJsonResponse answer;
    std::string hostKey;
    // Only the host key is copied out; the call below runs after the cache read has returned.
    if (!visitDevice(host, id, answer, [&](const std::string& key, const TelvaData&) { hostKey = key; }))
        return answer;
    try {
        // The c_str() of the temporary stays valid until the call returns, since both sit in one
        // full expression.
        call(serviceHost(hostKey).c_str());
    } catch (const ShutdownStands& e) {
        // The shutdown stands: a conflict with what was asked, and why.
        return errorWithCause(409, e.getMessage(), e.causeName());
    } catch (const qel::Exception& e) {
        // Handlers are tried in order, so a general handler placed first would take any
        // ShutdownStands derived from qel::Exception. Exceptions outside qel::Exception are not
        // caught here.
        return qel::HttpJsonResponse::error(500, e.getMessage() + " (id=" + idText(id) + ")");
    }
    // On success the body stays empty and only the status is set.
    answer.status = status;
    return answer;
}

qel::HttpJsonResponse ApiManager::serviceRead(const char* host, const char* id,
                                              const std::function<qel::JsonObject()>& read) const
{
    qel::HttpJsonResponse answer;
    // Existence is checked under the cache, and read() runs after it. Exceptions from read() are
    // not caught here, unlike in logRead.
    if (!visitDevice(host, id, answer, [](const std::string&, const TelvaData&) {}))
        return answer;
    return answerWith(read());
}

qel::HttpJsonResponse ApiManager::logRead(const char* host, const char* id, const LogRead& read) const
{
    qel::HttpJsonResponse answer;
    if (!visitDevice(host, id, answer, [](const std::string&, const TelvaData&) {}))
        return answer;
    qel::JsonArray logs;
    try {
        // Each entry becomes one JSON object in the order read() returns them.
        for (const LogEntry& entry : read())
            logs.append(qel::JsonValue(entry.toJson()));
    } catch (const qel::Exception& e) {
        // Unlike write's error, this message carries no id.
        return qel::HttpJsonResponse::error(500, e.getMessage());
    }
    return answerWith("logs", qel::JsonValue(logs));
}

// The answer is {"uri": URI_VERSION}, so clients learn the versioned base path.
qel::HttpJsonResponse ApiManager::getApiVersion() { return answerWith("uri", qel::JsonValue(URI_VERSION)); }

qel::HttpJsonResponse ApiManager::getComputerList()
{
    qel::JsonArray computers;
    try {
        for (const auto& computer : fServer->getComputerList()) {
            qel::JsonObject entry;
            // Each computer is listed with its address as "ip", its "host" name and its "port".
            entry.setValue("ip", qel::JsonValue(computer.first));
            entry.setValue("host", qel::JsonValue(computer.second.hostname));
            entry.setValue("port", qel::JsonValue(computer.second.port));
            computers.append(qel::JsonValue(entry));
        }
    } catch (const qel::Exception& e) {
        return qel::HttpJsonResponse::error(500, e.getMessage());
    }
    return answerWith("computers", qel::JsonValue(computers));
}

qel::HttpJsonResponse ApiManager::getVersion(const char* host)
{
    const std::string hostText = normalisedHost(host);
    // Only the literal LOCAL_HOST text skips the cache and reports the server's own version. The
    // server's address as host is looked up in the cache like any other.
    if (hostText == WebServer::LOCAL_HOST)
        return answerWith(fServer->version().toJson());
    // Preset to 404, so the cache look-up only has to replace it when the host exists.
    qel::HttpJsonResponse answer = computerNotFound(hostText);
    fServer->readCache([&](const TelvaDataCache& cache) {
        if (const TelvaDataCache::value_type* entry = findHost(cache, hostText))
            answer = answerWith(entry->second.computer.toJson());
    });
    return answer;
}

// Without an audience the list is rendered for Administrator.
qel::HttpJsonResponse ApiManager::getDeviceList(const char* host) { return getDeviceList(host, Audience::Administrator); }

qel::HttpJsonResponse ApiManager::getDeviceList(const char* host, Audience audience)
{
    const std::string hostText = normalisedHost(host);
    bool found = false;
    std::shared_ptr<const RenderedAnswer> rendered;
    fServer->readCache([&](const TelvaDataCache& cache) {
        const TelvaDataCache::value_type* entry = findHost(cache, hostText);
        found = entry != nullptr;
        if (entry)
            rendered = entry->second.listAnswer;
    });
    if (!found)
        return computerNotFound(hostText);
    // A computer whose devices were never set lists none. Rendered, when it
    // must be, outside the cache lock.
    return qel::HttpJsonResponse::rendered(rendered ? rendered->body(audience)
                                                    : std::make_shared<const std::string>(deviceListBody({})));
}

// Devices appear in the map's key order, each from its actualState. An empty map gives {"devices":
// []}.
std::string ApiManager::deviceListBody(const std::map<std::string, TelvaData>& devices)
{
    qel::JsonArray list;
    for (const auto& device : devices)
        list.append(qel::JsonValue(deviceListEntry(device.first, device.second.actualState)));
    return answerWith("devices", qel::JsonValue(list)).toString();
}

qel::HttpJsonResponse ApiManager::delDevice(const char* host, const char* id)
{
    // A deleted device answers 204 with no body.
    return write(host, id, 204, [&](const char* target) { fServer->delDevice(target, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceDetail(const char* host, const char* id)
{
    return getDeviceDetail(host, id, Audience::Administrator);
}

qel::HttpJsonResponse ApiManager::getDeviceDetail(const char* host, const char* id, Audience audience)
{
    qel::HttpJsonResponse answer;
    std::shared_ptr<const RenderedAnswer> rendered;
    // Only the shared pointer to the stored answer is copied out under the cache lock.
    visitDeviceEntry(host, id, answer, [&](const TelvaDataCache::value_type& entry, const std::string& idKey) {
        rendered = entry.second.deviceAnswers.at(idKey);
    });
    // Rendered, when it must be, outside the cache lock.
    if (rendered)
        answer = qel::HttpJsonResponse::rendered(rendered->body(audience));
    return answer;
}

std::string ApiManager::deviceDetailBody(const TelvaData& data, Audience audience)
{
    // The device's state is extended with "shutdown" and "regressive" objects, and answerFor is
    // applied for the audience before the answer is serialised.
    qel::JsonObject device = data.actualState.toJson();
    device.setValue("shutdown", qel::JsonValue(data.shutCfg.toJson()));
    device.setValue("regressive", qel::JsonValue(data.actualRegressive.toJson()));
    return answerFor(audience, answerWith("device", qel::JsonValue(device))).toString();
}

qel::HttpJsonResponse ApiManager::getDeviceConfig(const char* host, const char* id)
{
    qel::HttpJsonResponse answer;
    // Built entirely inside the cache read from cached data: "config" from the device's config and
    // "device" from its current vars.
    visitDevice(host, id, answer, [&](const std::string&, const TelvaData& data) {
        qel::JsonObject body;
        body.setValue("config", qel::JsonValue(data.config.toJson()));
        body.setValue("device", qel::JsonValue(data.actualState.vars.toJson()));
        answer = answerWith(body);
    });
    return answer;
}

qel::HttpJsonResponse ApiManager::getDeviceConfig(int family, int model)
{
    try {
        // Reads the catalogue by family and model. No device or host is involved, so no cache
        // look-up comes first.
        return answerWith(fServer->getDeviceConfig(family, model).toJson());
    } catch (const ModelNotListed& e) {
        // An unreadable catalogue is the service's failure and passes on.
        return qel::HttpJsonResponse::error(404, e.getMessage());
    }
}

qel::HttpJsonResponse ApiManager::putDeviceUser(const char* host, const char* id, const char* userName,
                                                const char* userProd)
{
    // The id reaches the server as the caller gave it. Only the host is replaced by serviceHost's
    // target.
    return write(host, id, 200,
                 [&](const char* target) { fServer->putDeviceUser(target, id, userName, userProd); });
}

qel::HttpJsonResponse ApiManager::putDeviceShutdown(const char* host, const char* id)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceShutdown(target, id); });
}

qel::HttpJsonResponse ApiManager::delDeviceShutdown(const char* host, const char* id)
{
    return write(host, id, 204, [&](const char* target) { fServer->delDeviceShutdown(target, id); });
}

qel::HttpJsonResponse ApiManager::putDeviceDischarge(const char* host, const char* id, int discharge)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceDischarge(target, id, discharge); });
}

qel::HttpJsonResponse ApiManager::putDeviceSetICBattery(const char* host, const char* id, int icBattery)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceSetICBattery(target, id, icBattery); });
}

qel::HttpJsonResponse ApiManager::putDeviceSetLineSense(const char* host, const char* id, int lineSense)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceSetLineSense(target, id, lineSense); });
}

qel::HttpJsonResponse ApiManager::putDeviceProgDaskor(const char* host, const char* id, int status, int restart,
                                                      long counter)
{
    return write(host, id, 200,
                 [&](const char* target) { fServer->putDeviceProgDaskor(target, id, status, restart, counter); });
}

qel::HttpJsonResponse ApiManager::getDeviceSchedule(const char* host, const char* id)
{
    // The host is passed to the server as the caller gave it, not as the serviceHost target that
    // writes use.
    return serviceRead(host, id, [&] { return fServer->getDeviceSchedule(host, id).toJson(); });
}

qel::HttpJsonResponse ApiManager::putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body)
{
    // body is captured by reference and lives until write returns.
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceSetSchedule(target, id, body); });
}

qel::HttpJsonResponse ApiManager::putDeviceChangeColor(const char* host, const char* id, int red, int green,
                                                       int blue, bool random)
{
    return write(host, id, 200,
                 [&](const char* target) { fServer->putDeviceChangeColor(target, id, red, green, blue, random); });
}

qel::HttpJsonResponse ApiManager::putDeviceClearEvents(const char* host, const char* id)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceClearEvents(target, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceLog(const char* host, const char* id)
{
    // The four log readers differ only in which server method fills the list.
    return logRead(host, id, [&] { return fServer->getDeviceLog(host, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceLogHour(const char* host, const char* id)
{
    return logRead(host, id, [&] { return fServer->getDeviceLogHour(host, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceLogDay(const char* host, const char* id)
{
    return logRead(host, id, [&] { return fServer->getDeviceLogDay(host, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceLogMonth(const char* host, const char* id)
{
    return logRead(host, id, [&] { return fServer->getDeviceLogMonth(host, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceMailCfg(const char* host, const char* id)
{
    return serviceRead(host, id, [&] { return fServer->getDeviceMailCfg(host, id).toJson(); });
}

qel::HttpJsonResponse ApiManager::postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body)
{
    return write(host, id, 200, [&](const char* target) { fServer->postDeviceMailCfg(target, id, body); });
}

qel::HttpJsonResponse ApiManager::putDeviceMailTest(const char* host, const char* id)
{
    return write(host, id, 200, [&](const char* target) { fServer->putDeviceMailTest(target, id); });
}

qel::HttpJsonResponse ApiManager::delDeviceMailTest(const char* host, const char* id)
{
    return write(host, id, 200, [&](const char* target) { fServer->delDeviceMailTest(target, id); });
}

qel::HttpJsonResponse ApiManager::getDeviceEventApp(const char* host, const char* id)
{
    return serviceRead(host, id, [&] { return fServer->getDeviceEventApp(host, id).toJson(); });
}

qel::HttpJsonResponse ApiManager::postDeviceEventApp(const char* host, const char* id, qel::JsonObject body)
{
    return write(host, id, 200, [&](const char* target) { fServer->postDeviceEventApp(target, id, body); });
}

qel::HttpJsonResponse ApiManager::getDeviceDialCfg(const char* host, const char* id)
{
    return serviceRead(host, id, [&] { return fServer->getDeviceDialCfg(host, id).toJson(); });
}

qel::HttpJsonResponse ApiManager::postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body)
{
    return write(host, id, 200, [&](const char* target) { fServer->postDeviceDialCfg(target, id, body); });
}

qel::HttpJsonResponse ApiManager::getDeviceShutCfg(const char* host, const char* id)
{
    return serviceRead(host, id, [&] { return fServer->getDeviceShutCfg(host, id).toJson(); });
}

qel::HttpJsonResponse ApiManager::postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body)
{
    return write(host, id, 200, [&](const char* target) { fServer->postDeviceShutCfg(target, id, body); });
}

qel::HttpJsonResponse ApiManager::settingsRead(const char* host,
                                               const std::function<qel::JsonObject()>& read) const
{
    const std::string hostText = normalisedHost(host);
    // Settings exist only for this computer; any other host, even one in the cache, gets 404.
    if (!isThisComputer(hostText))
        return computerNotFound(hostText);
    return answerWith(read());
}

qel::HttpJsonResponse ApiManager::settingsWrite(const char* host, qel::JsonObject body,
                                                const std::function<void(const qel::JsonObject&)>& store) const
{
    const std::string hostText = normalisedHost(host);
    // On failure the posted body comes back with an "error" field added, so {"a":1} from host "x"
    // returns {"a":1,"error":"Computer not found. (ip=x)"} with status 404.
    if (!isThisComputer(hostText)) {
        // The body comes back with the error beside what was posted.
        body.setValue("error", qel::JsonValue("Computer not found. (ip=" + hostText + ")"));
        qel::HttpJsonResponse answer = answerWith(body);
        answer.status = 404;
        return answer;
    }
    // store runs only for this computer, and success answers with a default response carrying no
    // body.
    store(body);
    return qel::HttpJsonResponse();
}

qel::HttpJsonResponse ApiManager::postTavCfg(const char* host, qel::JsonObject body)
{
    return settingsWrite(host, body, [&](const qel::JsonObject& settings) {
        // Always stored under LOCAL_HOST, even when the request named this computer by its
        // address.
        fServer->postTavCfg(WebServer::LOCAL_HOST, settings);
    });
}

qel::HttpJsonResponse ApiManager::getTavCfg(const char* host)
{
    // Reads pass on the host as the caller gave it, while writes pass LOCAL_HOST.
    return settingsRead(host, [&] { return fServer->getTavCfg(host).toJson(); });
}

qel::HttpJsonResponse ApiManager::postNotifyCfg(const char* host, qel::JsonObject body)
{
    return settingsWrite(host, body, [&](const qel::JsonObject& settings) {
        fServer->postNotifyCfg(WebServer::LOCAL_HOST, settings);
    });
}

qel::HttpJsonResponse ApiManager::getNotifyCfg(const char* host)
{
    return settingsRead(host, [&] { return fServer->getNotifyCfg(host).toJson(); });
}

// The forms that pass on to the one that works: without host for this
// computer, with strings by their texts.
#define TAV_DEFINE_FORWARDING_DEVICE_FORMS(name, params, args)                                                   \
    qel::HttpJsonResponse ApiManager::name(const char* id TARVELLO_API_SPLICE params)                            \
    {                                                                                                           \
        return name(WebServer::LOCAL_HOST, id TARVELLO_API_SPLICE args);                                        \
    }                                                                                                           \
    qel::HttpJsonResponse ApiManager::name(const std::string& id TARVELLO_API_SPLICE params)                     \
    {                                                                                                           \
        return name(id.c_str() TARVELLO_API_SPLICE args);                                                       \
    }                                                                                                           \
    qel::HttpJsonResponse ApiManager::name(const std::string& host,                                             \
                                           const std::string& id TARVELLO_API_SPLICE params)                    \
    {                                                                                                           \
        return name(host.c_str(), id.c_str() TARVELLO_API_SPLICE args);                                         \
    }
// For each listed resource this defines three overloads: the id alone, which means this computer;
// the id as a std::string; and both host and id as std::strings. Each forwards to the const char*
// form with the same further arguments.
TARVELLO_API_DEVICE_RESOURCES(TAV_DEFINE_FORWARDING_DEVICE_FORMS)

qel::HttpJsonResponse ApiManager::getVersion(const std::string& host) { return getVersion(host.c_str()); }
// The string outlives the call, so its c_str() stays valid throughout.
qel::HttpJsonResponse ApiManager::getDeviceList(const std::string& host) { return getDeviceList(host.c_str()); }

qel::HttpJsonResponse ApiManager::postTavCfg(const std::string& host, qel::JsonObject body)
{
    return postTavCfg(host.c_str(), std::move(body));
}
// Without a host the settings go to this computer.
qel::HttpJsonResponse ApiManager::postTavCfg(qel::JsonObject body)
{
    return postTavCfg(WebServer::LOCAL_HOST, std::move(body));
}
qel::HttpJsonResponse ApiManager::getTavCfg(const std::string& host) { return getTavCfg(host.c_str()); }
// Without a host the settings are read from this computer.
qel::HttpJsonResponse ApiManager::getTavCfg() { return getTavCfg(WebServer::LOCAL_HOST); }

qel::HttpJsonResponse ApiManager::postNotifyCfg(const std::string& host, qel::JsonObject body)
{
    return postNotifyCfg(host.c_str(), std::move(body));
}
qel::HttpJsonResponse ApiManager::postNotifyCfg(qel::JsonObject body)
{
    return postNotifyCfg(WebServer::LOCAL_HOST, std::move(body));
}
qel::HttpJsonResponse ApiManager::getNotifyCfg(const std::string& host) { return getNotifyCfg(host.c_str()); }
qel::HttpJsonResponse ApiManager::getNotifyCfg() { return getNotifyCfg(WebServer::LOCAL_HOST); }

}  // namespace tarvello
