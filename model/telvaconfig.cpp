/*
 * Gives the engine settings groups their text forms and defaults, and parses and prints the
 * service address. Each group's clear() sets its own defaults, and TelvaConfig::clear() clears its
 * four parts in turn. Url::setUrl resets to the defaults first, then reads the scheme, host and
 * port from the lower-cased text. Url::url() rebuilds the address from those three fields.
 */
#include "model/telvaconfig.h"

#include <string_view>

#include "model/recordfields.h"
#include "qel/appguard.h"
#include "qel/string.h"

namespace tarvello {

namespace {
constexpr unsigned PLAIN_HTTP_PORT = 80;
}  // namespace

TAV_RECORD_COPYABLE(TelvaGeneralConfig)

std::string TelvaGeneralConfig::toString() const
{
    // Each flag prints as "1" or "0".
    return std::string("telva: {telva.enable=") + flagText(telvaEnable) + ",rs232.enable=" +
           flagText(rs232Enable) + "}";
}

void TelvaGeneralConfig::clear()
{
    telvaEnable = true;
    rs232Enable = true;
}

TAV_RECORD_COPYABLE(TelvaServerConfig)

std::string TelvaServerConfig::toString() const
{
    return "web: {tcp.port=" + std::to_string(tcpPort) + ",udp.port=" + std::to_string(udpPort) +
           "}";
}

void TelvaServerConfig::clear()
{
    // Both ports default to DEFAULT_SERVICE_PORT, 4470.
    tcpPort = DEFAULT_SERVICE_PORT;
    udpPort = DEFAULT_SERVICE_PORT;
}

TAV_RECORD_COPYABLE(TelvaLogConfig)

std::string TelvaLogConfig::toString() const
{
    return "log: {hist.hours=" + std::to_string(histHours) +
           ", hist.days=" + std::to_string(histDays) +
           ", hist.months=" + std::to_string(histMonths) +
           ", event.months=" + std::to_string(eventMonths) + "}";
}

void TelvaLogConfig::clear()
{
    histHours = 1;
    histDays = 1;
    histMonths = 1;
    eventMonths = 6;
}

namespace {
using TelvaLogFile = LogFileField<TelvaLoggerConfig>;
// Table order is print order. clearLogFiles gives each logger the file named last in its row and
// level FATAL.
const TelvaLogFile TELVA_LOG_FILES[] = {
    {"devicetelva", &TelvaLoggerConfig::deviceTelvaFilename, &TelvaLoggerConfig::deviceTelvaLevel, "tavsvc.log"},
    {"devicemanager", &TelvaLoggerConfig::deviceManagerFilename, &TelvaLoggerConfig::deviceManagerLevel, "device.log"},
    {"wirelink", &TelvaLoggerConfig::wirelinkFilename, &TelvaLoggerConfig::wirelinkLevel, "wirelink.log"},
};
}  // namespace

TAV_RECORD_COPYABLE(TelvaLoggerConfig)

std::string TelvaLoggerConfig::toString() const
{
    // Prints, for example, "debug: {devicetelva.filename=tavsvc.log, devicetelva.level=...,
    // devicemanager.filename=...}".
    return logFilesText(*this, TELVA_LOG_FILES);
}

void TelvaLoggerConfig::clear()
{
    clearLogFiles(*this, TELVA_LOG_FILES);
}

TAV_RECORD_COPYABLE(TelvaConfig)

std::string TelvaConfig::toString() const
{
    return "telvaconfig: {" + general.toStr() + "," + web.toStr() + "," + log.toStr() + "," +
           debug.toStr() + ",}";
}

void TelvaConfig::clear()
{
    general.clear();
    web.clear();
    log.clear();
    debug.clear();
}

std::string Url::toString() const
{
    // url() is empty when host is empty, so this text can read url="" while host and port still
    // print.
    return "url=\"" + url() + "\",host=\"" + host + "\",port=" + std::to_string(port) +
           ",ssl=" + flagText(ssl);
}

TAV_RECORD_COPYABLE(Url)

Url::Url(const char* text)
{
    setUrl(text);
}

Url::Url(const std::string& text)
{
    setUrl(text);
}

Url& Url::operator=(const char* text)
{
    setUrl(text);
    return *this;
}

Url& Url::operator=(const std::string& text)
{
    setUrl(text);
    return *this;
}

void Url::clear()
{
    ssl = false;
    host = DEFAULT_SERVICE_HOST;
    port = DEFAULT_SERVICE_PORT;
}

std::string Url::url() const
{
    if (host.empty()) {
        return {};
    }
    std::string text = (ssl ? "https://" : "http://") + host;
    if (port != 0 && port != PLAIN_HTTP_PORT) {
        text += ":" + std::to_string(port);
    }
    return text;
}

void Url::setUrl(const Url& other)
{
    ssl = other.ssl;
    host = other.host;
    port = other.port;
}

void Url::setUrl(const char* text)
{
    // Clearing first means every parse starts from localhost, 4470, plain http. A null or empty
    // text keeps exactly that.
    clear();
    if (!text || !*text) {
        return;
    }
    const std::string lowered = qel::String::toLower(text);

    // A scheme may stand anywhere; whatever precedes it is ignored.
    constexpr std::string_view PLAIN = "http://";
    constexpr std::string_view SECURE = "https://";
    std::size_t hostStart = 0;
    if (const std::size_t at = lowered.find(PLAIN); at != std::string::npos) {
        hostStart = at + PLAIN.size();
    } else if (const std::size_t at = lowered.find(SECURE); at != std::string::npos) {
        ssl = true;
        hostStart = at + SECURE.size();
    }
    if (hostStart > 0 && hostStart == lowered.size()) {
        return;
    }

    // The colon is searched from the host start, so "host:8080" without a scheme gives host "host"
    // and port 8080. A colon in the scheme itself is already skipped.
    const std::size_t colon = lowered.find(':', hostStart);
    if (colon == std::string::npos || colon + 1 == lowered.size()) {
        port = PLAIN_HTTP_PORT;
    } else {
        // Only the digits right after the colon count. When digits run to the end, digitsEnd is
        // npos and the substring simply runs to the end of the text.
        const std::size_t digitsEnd = lowered.find_first_not_of("0123456789", colon + 1);
        port = qel::String::strToUInt(lowered.substr(colon + 1, digitsEnd - (colon + 1)),
                                      PLAIN_HTTP_PORT);
    }
    // A path after the host is kept: only a port ends the host.
    host = lowered.substr(hostStart, colon == std::string::npos ? std::string::npos
                                                                 : colon - hostStart);
}

void Url::setUrl(const std::string& text)
{
    setUrl(text.c_str());
}

}  // namespace tarvello
