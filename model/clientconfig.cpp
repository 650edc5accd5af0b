#include "model/clientconfig.h"

#include "model/recordfields.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {
constexpr unsigned NOTIFY_KEY = 1;
constexpr unsigned MS_PER_MINUTE = 60000;
constexpr unsigned LARGEST_TCP_PORT = 65535;
constexpr unsigned long DEFAULT_MESSAGE_INTERVAL = 3000;

// "<label>: {web.host=<host>,web.port=<port>", left open for what follows.
std::string addressText(const char* label, const std::string& host, unsigned port)
{
    return std::string(label) + ": {web.host=" + host + ",web.port=" + std::to_string(port);
}

std::string intervalText(unsigned long interval)
{
    return "message.interval=" + std::to_string(interval) + "}";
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
    return addressText("bellsvc", webHost, webPort) + "," + intervalText(messageInterval);
}

void BellSvcConfig::clear()
{
    webHost = DEFAULT_SERVICE_HOST;
    webPort = DEFAULT_SERVICE_PORT;
    messageInterval = DEFAULT_MESSAGE_INTERVAL;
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
    return addressText("alertpane", webHost, webPort) + "," + intervalText(messageInterval);
}

void AlertPaneConfig::clear()
{
    webHost = DEFAULT_SERVICE_HOST;
    webPort = DEFAULT_SERVICE_PORT;
    messageInterval = DEFAULT_MESSAGE_INTERVAL;
}

std::string HaltSvcConfig::toString() const
{
    return addressText("haltsvc", webHost, webPort) + "}";
}

void HaltSvcConfig::clear()
{
    webHost = DEFAULT_SERVICE_HOST;
    webPort = DEFAULT_SERVICE_PORT;
}

std::string NimSvcMqttConfig::toString() const
{
    return std::string("mqtt: {enable=") + flagText(enable) + ",brokerHost=\"" + brokerHost +
           "\",brokerPort=" + std::to_string(brokerPort) + "}";
}

void NimSvcMqttConfig::clear()
{
    enable = true;
    brokerHost = "localhost";
    brokerPort = 1883;
}

std::string NimSvcConfig::toString() const
{
    return addressText("nimsvc", webHost, webPort) + ", " + intervalText(messageInterval);
}

void NimSvcConfig::clear()
{
    webHost = DEFAULT_SERVICE_HOST;
    webPort = DEFAULT_SERVICE_PORT;
    messageInterval = DEFAULT_MESSAGE_INTERVAL;
    mqtt.clear();
}

std::string ClientLoggerConfig::toString() const
{
    return logFilesText({{"telvaclient", telvaClientFilename, telvaClientLevel},
                         {"bellsvc", bellSvcFilename, bellSvcLevel},
                         {"alertpane", alertPaneFilename, alertPaneLevel},
                         {"haltsvc", haltSvcFilename, haltSvcLevel},
                         {"nimsvc", nimSvcFilename, nimSvcLevel}});
}

void ClientLoggerConfig::clear()
{
    telvaClientFilename = "client.log";
    telvaClientLevel = qel::LOG_LEVEL_FATAL;
    bellSvcFilename = "bellsvc.log";
    bellSvcLevel = qel::LOG_LEVEL_FATAL;
    alertPaneFilename = "alertpane.log";
    alertPaneLevel = qel::LOG_LEVEL_FATAL;
    haltSvcFilename = "haltsvc.log";
    haltSvcLevel = qel::LOG_LEVEL_FATAL;
    nimSvcFilename = "nimsvc.log";
    nimSvcLevel = qel::LOG_LEVEL_FATAL;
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
