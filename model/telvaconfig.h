#pragma once

#include <cstdint>
#include <string>

#include "model/record.h"
#include "qel/logger.h"
#include "qel/object.h"

// The engine configuration, filled by the configuration library, and the
// service address as the client programs see it. Both cross library
// boundaries by pointer, so member order and widths are a binary interface.
namespace tarvello {

class TelvaGeneralConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaGeneralConfig)

    bool telvaEnable;  // the service loads and starts the engine only when set
    bool rs232Enable;
};

class TelvaServerConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaServerConfig)

    uint32_t tcpPort;  // the service's HTTP listener
    uint32_t udpPort;
};

// How long the engine keeps its history and event rows.
class TelvaLogConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaLogConfig)

    uint32_t histHours;
    uint32_t histDays;
    uint32_t histMonths;
    uint32_t eventMonths;
};

// File and level of the service's logger (and the engine's first) and of the
// engine's two other loggers.
class TelvaLoggerConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaLoggerConfig)

    std::string deviceTelvaFilename;
    qel::LogLevel deviceTelvaLevel;
    std::string deviceManagerFilename;
    qel::LogLevel deviceManagerLevel;
    std::string wirelinkFilename;
    qel::LogLevel wirelinkLevel;
};

// Prints "telvaconfig: {" and each part's text followed by a comma, the last
// one too, then "}".
class TelvaConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(TelvaConfig)

    TelvaGeneralConfig general;
    TelvaServerConfig web;
    TelvaLogConfig log;
    TelvaLoggerConfig debug;
};

// The service address, printed as "http[s]://host[:port]". Parsing accepts
// any text without failing: the host comes out in lower case, a missing or
// unreadable port reads as 80, and a null or empty text leaves the defaults
// (localhost, port 4470, plain http).
class Url : public qel::Object {
    TAV_RECORD_COPY_INTERFACE(Url)
    virtual Url& operator=(const char* text);
    virtual Url& operator=(const std::string& text);
    virtual void clear();
    // Empty for an empty host; the port is left out when it is 0 or 80.
    virtual std::string url() const;
    virtual void setUrl(const Url& other);
    virtual void setUrl(const char* text);
    virtual void setUrl(const std::string& text);

    Url(const char* text);
    Url(const std::string& text);

    bool ssl;
    std::string host;
    uint32_t port;
};

}  // namespace tarvello
