#pragma once

#include <cstdint>
#include <string>

#include "qel/logger.h"
#include "qel/object.h"

// The engine configuration, filled by the configuration library, and the
// service address as the client programs see it. Both cross library
// boundaries by pointer, so member order and widths are a binary interface.
namespace tarvello {

class TelvaGeneralConfig : public qel::Object {
public:
    bool telvaEnable;  // the service loads and starts the engine only when set
    bool rs232Enable;

    TelvaGeneralConfig() { clear(); }
    TelvaGeneralConfig(const TelvaGeneralConfig&) = default;
    ~TelvaGeneralConfig() override = default;

    std::string toString() const override;
    virtual TelvaGeneralConfig& operator=(const TelvaGeneralConfig&) = default;
    virtual void clear();
};

class TelvaServerConfig : public qel::Object {
public:
    uint32_t tcpPort;  // the service's HTTP listener
    uint32_t udpPort;

    TelvaServerConfig() { clear(); }
    TelvaServerConfig(const TelvaServerConfig&) = default;
    ~TelvaServerConfig() override = default;

    std::string toString() const override;
    virtual TelvaServerConfig& operator=(const TelvaServerConfig&) = default;
    virtual void clear();
};

// How long the engine keeps its history and event rows.
class TelvaLogConfig : public qel::Object {
public:
    uint32_t histHours;
    uint32_t histDays;
    uint32_t histMonths;
    uint32_t eventMonths;

    TelvaLogConfig() { clear(); }
    TelvaLogConfig(const TelvaLogConfig&) = default;
    ~TelvaLogConfig() override = default;

    std::string toString() const override;
    virtual TelvaLogConfig& operator=(const TelvaLogConfig&) = default;
    virtual void clear();
};

// File and level of the service's logger (and the engine's first) and of the
// engine's two other loggers.
class TelvaLoggerConfig : public qel::Object {
public:
    std::string deviceTelvaFilename;
    qel::LogLevel deviceTelvaLevel;
    std::string deviceManagerFilename;
    qel::LogLevel deviceManagerLevel;
    std::string wirelinkFilename;
    qel::LogLevel wirelinkLevel;

    TelvaLoggerConfig() { clear(); }
    TelvaLoggerConfig(const TelvaLoggerConfig&) = default;
    ~TelvaLoggerConfig() override = default;

    std::string toString() const override;
    virtual TelvaLoggerConfig& operator=(const TelvaLoggerConfig&) = default;
    virtual void clear();
};

class TelvaConfig : public qel::Object {
public:
    TelvaGeneralConfig general;
    TelvaServerConfig web;
    TelvaLogConfig log;
    TelvaLoggerConfig debug;

    TelvaConfig() = default;
    TelvaConfig(const TelvaConfig&) = default;
    ~TelvaConfig() override = default;

    // "telvaconfig: {" and each part's text followed by a comma, the last too.
    std::string toString() const override;
    virtual TelvaConfig& operator=(const TelvaConfig&) = default;
    virtual void clear();
};

// The service address: "http[s]://host[:port]".
class Url : public qel::Object {
public:
    bool ssl;
    std::string host;
    uint32_t port;

    Url() { clear(); }
    Url(const Url& other) : qel::Object(other) { setUrl(other); }
    Url(const char* text) { setUrl(text); }
    Url(const std::string& text) { setUrl(text); }
    ~Url() override = default;

    // url="...",host="...",port=...,ssl=0|1
    std::string toString() const override;
    virtual Url& operator=(const Url& other);
    virtual Url& operator=(const char* text);
    virtual Url& operator=(const std::string& text);
    // localhost, port 4470, plain http.
    virtual void clear();
    // Empty for an empty host; the port is left out when it is 0 or 80.
    virtual std::string url() const;
    virtual void setUrl(const Url& other);
    // Parses any text without failing: the host comes out in lower case,
    // a missing or unreadable port reads as 80, and a null or empty text
    // leaves the defaults.
    virtual void setUrl(const char* text);
    virtual void setUrl(const std::string& text);
};

}  // namespace tarvello
