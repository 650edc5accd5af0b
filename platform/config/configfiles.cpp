#include "platform/config/configfiles.h"

#include <QTextCodec>

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "model/jsonfield.h"
#include "platform/config/configlog.h"
#include "qel/appguard.h"
#include "qel/changewatch.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "qel/logger.h"
#include "qel/plainini.h"
#include "qel/string.h"
#include "qel/trustedfile.h"

namespace tarvello::configlib {

namespace {

// The content each configuration file was last taken with, shared by every
// handle of this library: a refused file leaves in force what was in force.
// A missing file, and a refusal whatever its causes, is logged once while it
// lasts, saying what is in force instead, and its end once: the file taken
// again. The engine asks for its configuration every few cycles and the
// files seldom change: while the file's watch saw nothing happen to it, the
// last outcome stands without a look at the file.
class KeptFiles {
public:
    static KeptFiles& instance()
    {
        static KeptFiles kept;
        return kept;
    }

    // `defaults` says what the built-in defaults in force mean, for the
    // lines on a missing or refused file.
    std::optional<std::string> content(const std::string& path, const std::string& defaults)
    {
        // One look at a time, so that no caller takes an outcome older than
        // a change another caller's watch has already taken in.
        std::lock_guard<std::mutex> guard(fLock);
        Kept& kept = keptOf(path);
        if (kept.watch.mayHaveChanged() || !kept.taken)
            take(path, defaults, kept);
        return kept.content;
    }

private:
    struct Kept {
        explicit Kept(const std::string& path) : watch(path) {}

        // Made before the first look, so every change after it shows.
        qel::ChangeWatch watch;
        // Whether content and refusal are what the file last gave; not
        // after a file that could not be read, which is looked at again.
        bool taken = false;
        std::optional<std::string> content;
        // Whether the file is refused now; its refusal is in the log.
        bool refused = false;
        // Whether the file is missing now; the log says so.
        bool missing = false;
    };

    Kept& keptOf(const std::string& path)
    {
        auto kept = fFiles.find(path);
        if (kept == fFiles.end())
            kept = fFiles.emplace(std::piecewise_construct, std::forward_as_tuple(path), std::forward_as_tuple(path))
                       .first;
        return kept->second;
    }

    static void take(const std::string& path, const std::string& defaults, Kept& kept)
    {
        kept.taken = false;
        std::string text;
        try {
            text = qel::TrustedFile::read(path);
        } catch (const qel::Exception& e) {
            if (e.getCode() == qel::FileNotFoundException::CODE) {
                // A missing file gives the defaults: nothing of it stays in force.
                if (!std::exchange(kept.missing, true))
                    configLog().warning("\"" + path + "\" is missing: " + defaults);
                kept.content.reset();
                kept.refused = false;
                kept.taken = true;
                return;
            }
            kept.missing = false;
            const bool told = std::exchange(kept.refused, true);
            if (e.getCode() != qel::NoPermissionException::CODE)
                throw UnreadableFile{e.getMessage(), told};
            if (!told) {
                configLog().warning(e.getMessage() + ": not used, as another user could have written it; " +
                                    (kept.content ? "the values last taken from it stay" : defaults));
            }
            kept.taken = true;
            return;
        }
        if (kept.refused || kept.missing)
            configLog().info("\"" + path + "\" is taken again");
        kept.content = std::move(text);
        kept.refused = false;
        kept.missing = false;
        kept.taken = true;
    }

    std::mutex fLock;
    std::map<std::string, Kept> fFiles;
};

// Typed reads of "section/key" from an INI file's content; an absent file or
// key gives the caller's default.
class IniFile {
public:
    IniFile(std::string path, const std::optional<std::string>& content)
        : fPath(std::move(path)),
          fValues(content ? qel::PlainIni::parse(QByteArray(content->data(), static_cast<int>(content->size())))
                          : QSettings::SettingsMap()),
          fCodec(QTextCodec::codecForName("UTF-8"))
    {
    }

    const std::string& path() const { return fPath; }

    std::string text(const char* key, const std::string& def) const
    {
        const auto value = fValues.find(QString::fromUtf8(key));
        if (value == fValues.end())
            return def;
        return qel::PlainIni::decode(value->toByteArray(), fCodec).toStdString();
    }

    uint32_t number(const char* key, uint32_t def) const
    {
        return qel::String::strToUInt(text(key, std::to_string(def)), def);
    }

    uint64_t bigNumber(const char* key, uint64_t def) const
    {
        return qel::String::strToULLong(text(key, std::to_string(def)), def);
    }

    bool flag(const char* key, bool def) const
    {
        const std::string word = qel::String::toLower(qel::String::trim(text(key, def ? "1" : "0")));
        if (word == "1" || word == "true" || word == "yes" || word == "on")
            return true;
        if (word == "0" || word == "false" || word == "no" || word == "off")
            return false;
        return def;
    }

    // A level word (TRACE ... FATAL) or its number.
    qel::LogLevel level(const char* key, qel::LogLevel def) const
    {
        const std::string word = qel::String::trim(text(key, ""));
        const int number = qel::String::strToInt(word, -1);
        if (number >= qel::LOG_LEVEL_TRACE && number <= qel::LOG_LEVEL_FATAL)
            return static_cast<qel::LogLevel>(number);
        return qel::Logger::strToLevel(word, def);
    }

private:
    std::string fPath;
    QSettings::SettingsMap fValues;
    QTextCodec* fCodec;
};

// The record each configuration file's text last gave, shared by every
// handle of this library. The engine asks for its configuration every few
// cycles and the text seldom changes: a text equal to the last one gives the
// same record without parsing it again (nor logging its refusals again).
template <class Record>
class ParsedFiles {
public:
    static ParsedFiles& instance()
    {
        static ParsedFiles parsed;
        return parsed;
    }

    template <class Parse>
    Record recordOf(const std::string& path, const std::optional<std::string>& text, Parse parse)
    {
        std::lock_guard<std::mutex> guard(fLock);
        auto kept = fParsed.find(path);
        if (kept == fParsed.end() || kept->second.text != text)
            kept = fParsed.insert_or_assign(path, Parsed{text, parse()}).first;
        return kept->second.record;
    }

private:
    struct Parsed {
        std::optional<std::string> text;
        Record record;
    };

    std::mutex fLock;
    std::map<std::string, Parsed> fParsed;
};

template <class Section>
void readServiceAddress(const IniFile& ini, const std::string& section, Section& config)
{
    config.webHost = ini.text((section + "/web.host").c_str(), config.webHost);
    config.webPort = ini.number((section + "/web.port").c_str(), config.webPort);
}

template <class Section>
void readServiceSection(const IniFile& ini, const std::string& section, Section& config)
{
    readServiceAddress(ini, section, config);
    config.messageInterval = ini.bigNumber((section + "/message.interval").c_str(), config.messageInterval);
}

// Log files lie in the install directory's log folder: a name that would
// reach elsewhere (a slash, "..") is refused and the name so far stays.
void readLogFile(const IniFile& ini, const std::string& label, std::string& file, qel::LogLevel& level)
{
    const std::string key = label + ".filename";
    const std::string name = ini.text(("debug/" + key).c_str(), file);
    if (name.find('/') == std::string::npos && name.find("..") == std::string::npos)
        file = name;
    else
        configLog().warning("\"" + ini.path() + "\": [debug] " + key + " \"" + name +
                            "\" is refused, as log files stay in the install directory's log folder; \"" + file +
                            "\" is used");
    level = ini.level(("debug/" + label + ".level").c_str(), level);
}

TelvaConfig parseTelvaConfig(const IniFile& ini)
{
    TelvaConfig config;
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
    return config;
}

ClientConfig parseClientConfig(const IniFile& ini)
{
    ClientConfig config;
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
    return config;
}

template <class Record>
Record parsedFile(const std::string& path, const std::optional<std::string>& text, Record (*parse)(const IniFile&))
{
    return ParsedFiles<Record>::instance().recordOf(path, text, [&] { return parse(IniFile(path, text)); });
}

qel::JsonObject readJsonObject(const std::string& path, const std::string& content)
{
    qel::JsonDocument document;
    document.fromJson(content);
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

ConfigFiles::ConfigFiles(const std::string& installDirectory) : fDirectory(installDirectory + "conf/") {}

std::optional<std::string> ConfigFiles::content(const char* name) const
{
    return KeptFiles::instance().content(fDirectory + name, defaultsInForce(name));
}

const std::string& ConfigFiles::defaultsInForce(const char* name)
{
    static const std::string defaults = "the built-in defaults are in force";
    // Nothing at all in the service's log is a puzzle unless it is told.
    static const std::string telvaDefaults = defaults + "; their log level writes fatal lines only, so log/" +
                                             TelvaConfig().debug.deviceTelvaFilename +
                                             " stays empty unless the service fails";
    return std::string(name) == TELVA_FILE ? telvaDefaults : defaults;
}

void ConfigFiles::readTelvaConfig(TelvaConfig& config) const
{
    config = parsedFile(fDirectory + TELVA_FILE, content(TELVA_FILE), parseTelvaConfig);
}

void ConfigFiles::readClientConfig(ClientConfig& config) const
{
    config = parsedFile(fDirectory + CLIENT_FILE, content(CLIENT_FILE), parseClientConfig);
}

Catalogue ConfigFiles::readCatalogue() const
{
    Catalogue catalogue;
    const std::optional<std::string> text = content(CATALOGUE_FILE);
    if (!text)
        return catalogue;
    const qel::JsonObject root = readJsonObject(fDirectory + CATALOGUE_FILE, *text);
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
