#include "platform/config/configfiles.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

#include "model/jsonfield.h"
#include "qel/appguard.h"
#include "qel/file.h"
#include "qel/json.h"
#include "qel/settings.h"
#include "qel/string.h"

namespace tarvello::configlib {

namespace {

// Whether `path` names a file to read: absent gives false, a file that exists
// but cannot be read throws.
bool present(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return false;
    if (!info.isFile() || !info.isReadable())
        throw UnreadableFile{"\"" + path + "\" is not a readable file"};
    return true;
}

// Typed reads of "section/key" from an INI file; an absent file or key gives
// the caller's default.
class IniFile {
public:
    explicit IniFile(const std::string& path)
    {
        if (present(path))
            fSettings.open(path, "UTF-8");
    }

    std::string text(const char* key, const std::string& def)
    {
        return fSettings.isOpen() ? fSettings.value(key, qel::Variant(def)).toStr() : def;
    }

    uint32_t number(const char* key, uint32_t def)
    {
        return qel::String::strToUInt(text(key, std::to_string(def)), def);
    }

    uint64_t bigNumber(const char* key, uint64_t def)
    {
        return qel::String::strToULLong(text(key, std::to_string(def)), def);
    }

    bool flag(const char* key, bool def)
    {
        const std::string word = qel::String::toLower(qel::String::trim(text(key, def ? "1" : "0")));
        if (word == "1" || word == "true" || word == "yes" || word == "on")
            return true;
        if (word == "0" || word == "false" || word == "no" || word == "off")
            return false;
        return def;
    }

    // A level word (TRACE ... FATAL) or its number.
    qel::LogLevel level(const char* key, qel::LogLevel def)
    {
        const std::string word = qel::String::trim(text(key, ""));
        const int number = qel::String::strToInt(word, -1);
        if (number >= qel::LOG_LEVEL_TRACE && number <= qel::LOG_LEVEL_FATAL)
            return static_cast<qel::LogLevel>(number);
        return qel::Logger::strToLevel(word, def);
    }

private:
    qel::Settings fSettings;
};

template <class Section>
void readServiceAddress(IniFile& ini, const std::string& section, Section& config)
{
    config.webHost = ini.text((section + "/web.host").c_str(), config.webHost);
    config.webPort = ini.number((section + "/web.port").c_str(), config.webPort);
}

template <class Section>
void readServiceSection(IniFile& ini, const std::string& section, Section& config)
{
    readServiceAddress(ini, section, config);
    config.messageInterval = ini.bigNumber((section + "/message.interval").c_str(), config.messageInterval);
}

void readLogFile(IniFile& ini, const std::string& label, std::string& file, qel::LogLevel& level)
{
    file = ini.text(("debug/" + label + ".filename").c_str(), file);
    level = ini.level(("debug/" + label + ".level").c_str(), level);
}

qel::JsonObject readJsonObject(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw UnreadableFile{"\"" + path + "\": " + file.errorString().toStdString()};
    const QByteArray bytes = file.readAll();
    qel::JsonDocument document;
    document.fromJson(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!document.isObject())
        throw UnreadableFile{"\"" + path + "\" does not hold a JSON object"};
    return document.object();
}

std::vector<DetectionConfigUsb> readUsbIds(const qel::JsonArray& list)
{
    std::vector<DetectionConfigUsb> ids;
    for (int i = 0; i < list.size(); ++i) {
        const qel::JsonObject entry = list.at(i).toObject();
        DetectionConfigUsb id;
        id.set(qel::String::hexToInt(entry.value("vid").toStr(), 0), qel::String::hexToInt(entry.value("pid").toStr(), 0));
        ids.push_back(id);
    }
    return ids;
}

std::vector<DetectionConfigSer> readSerialSettings(const qel::JsonArray& list)
{
    std::vector<DetectionConfigSer> settings;
    for (int i = 0; i < list.size(); ++i) {
        const qel::JsonObject entry = list.at(i).toObject();
        DetectionConfigSer serial;
        using jsonfield::read;
        serial.set(read<long>(entry, "baudrate"), read<int>(entry, "databits"), read<int>(entry, "stopbits"),
                   read<int>(entry, "parity"), read<long>(entry, "timeout"));
        settings.push_back(serial);
    }
    return settings;
}

}  // namespace

ConfigFiles::ConfigFiles(std::string confDirectory) : fDirectory(qel::File::includePathDelimiter(confDirectory)) {}

std::string ConfigFiles::besideThisLibrary()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ConfigFiles::besideThisLibrary), &info) || !info.dli_fname)
        return "conf/";
    return qel::File::extractFilePath(info.dli_fname) + "conf/";
}

void ConfigFiles::readTelvaConfig(TelvaConfig& config) const
{
    IniFile ini(fDirectory + TELVA_FILE);
    config.clear();
    config.general.telvaEnable = ini.flag("telva/enable", config.general.telvaEnable);
    config.general.rs232Enable = ini.flag("telva/rs232.enable", config.general.rs232Enable);
    config.web.tcpPort = ini.number("web/tcp.port", config.web.tcpPort);
    config.web.udpPort = ini.number("web/udp.port", config.web.udpPort);
    config.log.histHours = ini.number("log/hist.hours", config.log.histHours);
    config.log.histDays = ini.number("log/hist.days", config.log.histDays);
    config.log.histMonths = ini.number("log/hist.months", config.log.histMonths);
    config.log.eventMonths = ini.number("log/event.months", config.log.eventMonths);
    readLogFile(ini, "devicetelva", config.debug.deviceTelvaFilename, config.debug.deviceTelvaLevel);
    readLogFile(ini, "devicemanager", config.debug.deviceManagerFilename, config.debug.deviceManagerLevel);
    readLogFile(ini, "wirelink", config.debug.wirelinkFilename, config.debug.wirelinkLevel);
}

void ConfigFiles::readClientConfig(ClientConfig& config) const
{
    IniFile ini(fDirectory + CLIENT_FILE);
    config.clear();
    readServiceSection(ini, "bellsvc", config.bellSvc);
    readServiceSection(ini, "alertpane", config.alertPane);
    readServiceAddress(ini, "haltsvc", config.haltSvc);
    readServiceSection(ini, "nimsvc", config.nimSvc);
    config.nimSvc.mqtt.enable = ini.flag("nimsvc/mqtt.enable", config.nimSvc.mqtt.enable);
    config.nimSvc.mqtt.brokerHost = ini.text("nimsvc/mqtt.brokerHost", config.nimSvc.mqtt.brokerHost);
    config.nimSvc.mqtt.brokerPort = ini.number("nimsvc/mqtt.brokerPort", config.nimSvc.mqtt.brokerPort);
    ClientLoggerConfig& debug = config.debug;
    readLogFile(ini, "telvaclient", debug.telvaClientFilename, debug.telvaClientLevel);
    readLogFile(ini, "bellsvc", debug.bellSvcFilename, debug.bellSvcLevel);
    readLogFile(ini, "alertpane", debug.alertPaneFilename, debug.alertPaneLevel);
    readLogFile(ini, "haltsvc", debug.haltSvcFilename, debug.haltSvcLevel);
    readLogFile(ini, "nimsvc", debug.nimSvcFilename, debug.nimSvcLevel);
}

Catalogue ConfigFiles::readCatalogue() const
{
    Catalogue catalogue;
    const std::string path = fDirectory + CATALOGUE_FILE;
    if (!present(path))
        return catalogue;
    const qel::JsonObject root = readJsonObject(path);
    const qel::JsonObject detection = root.value("detection").toObject();
    catalogue.detection.hid = readUsbIds(detection.value("hid").toArray());
    catalogue.detection.cdc = readUsbIds(detection.value("cdc").toArray());
    catalogue.detection.ser = readSerialSettings(detection.value("ser").toArray());
    const qel::JsonArray devices = root.value("devices").toArray();
    for (int i = 0; i < devices.size(); ++i) {
        DeviceConfig device;
        device.fromJson(devices.at(i).toObject());
        catalogue.devices.push_back(device);
    }
    return catalogue;
}

}  // namespace tarvello::configlib
