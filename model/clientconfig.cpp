/*
 * Gives each client configuration record its text form and defaults, and gives some of them a JSON
 * form. Small templates serve every section that has a host and port and, for most of them, a
 * message interval. The logger section is driven by one table of per-logger fields. ClientConfig
 * joins and clears its five sections in a fixed order. NotifyConfig stores milliseconds but writes
 * and reads JSON in minutes.
 */
#include "model/clientconfig.h"

#include "model/jsonfield.h"
#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {
// This is the key of the single notification record.
constexpr unsigned NOTIFY_KEY = 1;
// This converts between valSecond's milliseconds and JSON's minutes.
constexpr unsigned MS_PER_MINUTE = 60000;
// toJson writes webPort, a uint32_t, only up to this bound.
constexpr unsigned LARGEST_TCP_PORT = 65535;
constexpr unsigned long DEFAULT_MESSAGE_INTERVAL = 3000;
// Nothing is published off this computer until someone configures a broker.
constexpr const char* LOCAL_BROKER = "localhost";
constexpr unsigned MQTT_PORT = 1883;

// The texts of the service-address sections: "<label>: {web.host=<host>,
// web.port=<port>", then, for the sections that have one, the separator and
// "message.interval=<ms>", then "}".
template <class Section>
std::string addressText(const char* label, const Section& section)
{
    // The brace is left open for the caller to close. For example, haltsvc with host h and port 80
    // gives "haltsvc: {web.host=h,web.port=80}".
    return std::string(label) + ": {web.host=" + section.webHost +
           ",web.port=" + std::to_string(section.webPort);
}

template <class Section>
std::string addressAndIntervalText(const char* label, const Section& section, const char* separator)
{
    // The separator differs by section: "," for bellsvc and alertpane, ", " for nimsvc. For
    // example, port 8080 with an interval of 3000 ends in ",web.port=8080,message.interval=3000}".
    return addressText(label, section) + separator + "message.interval=" +
           std::to_string(section.messageInterval) + "}";
}

template <class Section>
void clearAddress(Section& section)
{
    // These defaults are shared by every section that has an address.
    section.webHost = DEFAULT_SERVICE_HOST;
    section.webPort = DEFAULT_SERVICE_PORT;
}

template <class Section>
void clearAddressAndInterval(Section& section)
{
    clearAddress(section);
    // Sections with an interval get 3000 ms.
    section.messageInterval = DEFAULT_MESSAGE_INTERVAL;
}
}  // namespace

TAV_RECORD_COPYABLE(NotifyConfig)

std::string NotifyConfig::toString() const
{
    return "notifyConfig: {id=" + std::to_string(id) + ",option=" + std::to_string(option) +
           ",value.Ref.Percent=" + std::to_string(valPercent) +
           ",value.Ref.Seconds=" + std::to_string(valSecond) + "}";
}

void NotifyConfig::clear()
{
    // The defaults are option 1, 10 percent and 5 minutes, stored as 300000 ms.
    id = NOTIFY_KEY;
    option = 1;
    valPercent = 10;
    valSecond = 5 * MS_PER_MINUTE;
}

NotifyConfig& NotifyConfig::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    clear();
    // The key is set regardless of any "id" in the JSON.
    id = NOTIFY_KEY;
    option = read<uint32_t>(json, "option");
    valPercent = read<uint32_t>(json, "valPercent");
    // The value is read as a double, so fractional minutes are accepted. For example, 2.5 minutes
    // becomes 150000 ms.
    valSecond = jsonfield::integerField<uint32_t>(read<double>(json, "valSecond") * MS_PER_MINUTE);
    return *this;
}

qel::JsonObject NotifyConfig::toJson() const
{
    qel::JsonObject json;
    json.setValue("id", qel::JsonValue(id));
    json.setValue("option", qel::JsonValue(option));
    json.setValue("valPercent", qel::JsonValue(valPercent));
    // Integer division drops a partial minute. For example, 150000 ms is written as 2.
    json.setValue("valSecond", qel::JsonValue(valSecond / MS_PER_MINUTE));
    return json;
}

TAV_RECORD_COPYABLE(BellSvcConfig)

std::string BellSvcConfig::toString() const
{
    return addressAndIntervalText("bellsvc", *this, ",");
}

void BellSvcConfig::clear()
{
    clearAddressAndInterval(*this);
}

BellSvcConfig& BellSvcConfig::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    // Clearing first keeps earlier values from surviving a read.
    clear();
    webHost = read<std::string>(json, "webHost");
    webPort = read<uint32_t>(json, "webPort");
    messageInterval = read<uint64_t>(json, "messageInterval");
    return *this;
}

qel::JsonObject BellSvcConfig::toJson() const
{
    qel::JsonObject json;
    if (!webHost.empty()) {
        json.setValue("webHost", qel::JsonValue(webHost));
    }
    if (webPort <= LARGEST_TCP_PORT) {
        json.setValue("webPort", qel::JsonValue(webPort));
    }
    if (messageInterval != 0) {
        json.setValue("messageInterval", qel::JsonValue(messageInterval));
    }
    return json;
}

TAV_RECORD_COPYABLE(AlertPaneConfig)

std::string AlertPaneConfig::toString() const
{
    return addressAndIntervalText("alertpane", *this, ",");
}

void AlertPaneConfig::clear()
{
    clearAddressAndInterval(*this);
}

TAV_RECORD_COPYABLE(HaltSvcConfig)

std::string HaltSvcConfig::toString() const
{
    // This section has no interval, so it closes its own brace.
    return addressText("haltsvc", *this) + "}";
}

void HaltSvcConfig::clear()
{
    clearAddress(*this);
}

TAV_RECORD_COPYABLE(NimSvcMqttConfig)

std::string NimSvcMqttConfig::toString() const
{
    return std::string("mqtt: {enable=") + flagText(enable) + ",brokerHost=\"" + brokerHost +
           "\",brokerPort=" + std::to_string(brokerPort) + "}";
}

void NimSvcMqttConfig::clear()
{
    // The connector is enabled by default, but only toward the local broker.
    enable = true;
    brokerHost = LOCAL_BROKER;
    brokerPort = MQTT_PORT;
}

TAV_RECORD_COPYABLE(NimSvcConfig)

std::string NimSvcConfig::toString() const
{
    // The mqtt subsection is left out of the text.
    return addressAndIntervalText("nimsvc", *this, ", ");
}

void NimSvcConfig::clear()
{
    clearAddressAndInterval(*this);
    // The broker settings go back to their defaults with the section.
    mqtt.clear();
}

namespace {
using ClientLogFile = LogFileField<ClientLoggerConfig>;
// Each row gives a logger name, its filename and level members, and its default file. toString and
// clear both walk this table, so a new logger needs one row plus its two members.
const ClientLogFile CLIENT_LOG_FILES[] = {
    {"telvaclient", &ClientLoggerConfig::telvaClientFilename, &ClientLoggerConfig::telvaClientLevel, "client.log"},
    {"bellsvc", &ClientLoggerConfig::bellSvcFilename, &ClientLoggerConfig::bellSvcLevel, "bellsvc.log"},
    {"alertpane", &ClientLoggerConfig::alertPaneFilename, &ClientLoggerConfig::alertPaneLevel, "alertpane.log"},
    {"haltsvc", &ClientLoggerConfig::haltSvcFilename, &ClientLoggerConfig::haltSvcLevel, "haltsvc.log"},
    {"nimsvc", &ClientLoggerConfig::nimSvcFilename, &ClientLoggerConfig::nimSvcLevel, "nimsvc.log"},
};
}  // namespace

TAV_RECORD_COPYABLE(ClientLoggerConfig)

std::string ClientLoggerConfig::toString() const
{
    return logFilesText(*this, CLIENT_LOG_FILES);
}

void ClientLoggerConfig::clear()
{
    clearLogFiles(*this, CLIENT_LOG_FILES);
}

TAV_RECORD_COPYABLE(ClientConfig)

std::string ClientConfig::toString() const
{
    // The order of the text is bellsvc, alertpane, haltsvc, nimsvc, then the loggers.
    return "clientconfig: {" + bellSvc.toStr() + "," + alertPane.toStr() + "," + haltSvc.toStr() +
           "," + nimSvc.toStr() + "," + debug.toStr() + "}";
}

void ClientConfig::clear()
{
    // Each section resets to its own defaults.
    bellSvc.clear();
    alertPane.clear();
    haltSvc.clear();
    nimSvc.clear();
    debug.clear();
}

}  // namespace tarvello
