#include "model/clientconfig.h"

#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {
constexpr unsigned NOTIFY_KEY = 1;
constexpr unsigned MS_PER_MINUTE = 60000;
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
    return std::string(label) + ": {web.host=" + section.webHost +
           ",web.port=" + std::to_string(section.webPort);
}

template <class Section>
std::string addressAndIntervalText(const char* label, const Section& section, const char* separator)
{
    return addressText(label, section) + separator + "message.interval=" +
           std::to_string(section.messageInterval) + "}";
}

template <class Section>
void clearAddress(Section& section)
{
    section.webHost = DEFAULT_SERVICE_HOST;
    section.webPort = DEFAULT_SERVICE_PORT;
}

template <class Section>
void clearAddressAndInterval(Section& section)
{
    clearAddress(section);
    section.messageInterval = DEFAULT_MESSAGE_INTERVAL;
}
}  // namespace

std::string NotifyConfig::toString() const
{
    return "notifyConfig: {id=" + std::to_string(id) + ",option=" + std::to_string(option) +
           ",value.Ref.Percent=" + std::to_string(valPercent) +
           ",value.Ref.Seconds=" + std::to_string(valSecond) + "}";
}

void NotifyConfig::clear()
{
    id = NOTIFY_KEY;
    option = 1;
    valPercent = 10;
    valSecond = 5 * MS_PER_MINUTE;
}

NotifyConfig& NotifyConfig::fromJson(const qel::JsonObject& object)
{
    clear();
    id = NOTIFY_KEY;
    option = readInteger<unsigned>(object, "option");
    valPercent = readInteger<unsigned>(object, "valPercent");
    valSecond = truncatedInteger<unsigned>(object.value("valSecond").toDouble() * MS_PER_MINUTE);
    return *this;
}

qel::JsonObject NotifyConfig::toJson() const
{
    qel::JsonObject object;
    object.setValue("id", qel::JsonValue(id));
    object.setValue("option", qel::JsonValue(option));
    object.setValue("valPercent", qel::JsonValue(valPercent));
    object.setValue("valSecond", qel::JsonValue(valSecond / MS_PER_MINUTE));
    return object;
}

std::string BellSvcConfig::toString() const
{
    return addressAndIntervalText("bellsvc", *this, ",");
}

void BellSvcConfig::clear()
{
    clearAddressAndInterval(*this);
}

BellSvcConfig& BellSvcConfig::fromJson(const qel::JsonObject& object)
{
    clear();
    webHost = object.value("webHost").toStr();
    webPort = readInteger<unsigned>(object, "webPort");
    messageInterval = readInteger<unsigned long>(object, "messageInterval");
    return *this;
}

qel::JsonObject BellSvcConfig::toJson() const
{
    qel::JsonObject object;
    if (!webHost.empty()) {
        object.setValue("webHost", qel::JsonValue(webHost));
    }
    if (webPort <= LARGEST_TCP_PORT) {
        object.setValue("webPort", qel::JsonValue(webPort));
    }
    if (messageInterval != 0) {
        object.setValue("messageInterval", qel::JsonValue(messageInterval));
    }
    return object;
}

std::string AlertPaneConfig::toString() const
{
    return addressAndIntervalText("alertpane", *this, ",");
}

void AlertPaneConfig::clear()
{
    clearAddressAndInterval(*this);
}

std::string HaltSvcConfig::toString() const
{
    return addressText("haltsvc", *this) + "}";
}

void HaltSvcConfig::clear()
{
    clearAddress(*this);
}

std::string NimSvcMqttConfig::toString() const
{
    return std::string("mqtt: {enable=") + flagText(enable) + ",brokerHost=\"" + brokerHost +
           "\",brokerPort=" + std::to_string(brokerPort) + "}";
}

void NimSvcMqttConfig::clear()
{
    enable = true;
    brokerHost = LOCAL_BROKER;
    brokerPort = MQTT_PORT;
}

std::string NimSvcConfig::toString() const
{
    return addressAndIntervalText("nimsvc", *this, ", ");
}

void NimSvcConfig::clear()
{
    clearAddressAndInterval(*this);
    mqtt.clear();
}

namespace {
using ClientLogFile = LogFileField<ClientLoggerConfig>;
const ClientLogFile CLIENT_LOG_FILES[] = {
    {"telvaclient", &ClientLoggerConfig::telvaClientFilename, &ClientLoggerConfig::telvaClientLevel, "client.log"},
    {"bellsvc", &ClientLoggerConfig::bellSvcFilename, &ClientLoggerConfig::bellSvcLevel, "bellsvc.log"},
    {"alertpane", &ClientLoggerConfig::alertPaneFilename, &ClientLoggerConfig::alertPaneLevel, "alertpane.log"},
    {"haltsvc", &ClientLoggerConfig::haltSvcFilename, &ClientLoggerConfig::haltSvcLevel, "haltsvc.log"},
    {"nimsvc", &ClientLoggerConfig::nimSvcFilename, &ClientLoggerConfig::nimSvcLevel, "nimsvc.log"},
};
}  // namespace

std::string ClientLoggerConfig::toString() const
{
    return logFilesText(*this, CLIENT_LOG_FILES);
}

void ClientLoggerConfig::clear()
{
    clearLogFiles(*this, CLIENT_LOG_FILES);
}

std::string ClientConfig::toString() const
{
    return "clientconfig: {" + bellSvc.toStr() + "," + alertPane.toStr() + "," + haltSvc.toStr() +
           "," + nimSvc.toStr() + "," + debug.toStr() + "}";
}

void ClientConfig::clear()
{
    bellSvc.clear();
    alertPane.clear();
    haltSvc.clear();
    nimSvc.clear();
    debug.clear();
}

}  // namespace tarvello
