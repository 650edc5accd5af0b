#pragma once

#include <cstdint>
#include <string>

#include "qel/json.h"
#include "qel/logger.h"
#include "qel/object.h"

// The client programs' configuration, filled by the configuration library,
// and the user's notification settings, kept by the engine. All cross library
// boundaries by pointer, so member order and widths are a binary interface.
namespace tarvello {

// The user's notification settings; the system keeps one record, key 1.
class NotifyConfig : public qel::Object {
public:
    uint32_t id;
    uint32_t option;
    uint32_t valPercent;
    uint32_t valSecond;  // milliseconds, written to JSON in whole minutes

    NotifyConfig() { clear(); }
    NotifyConfig(const NotifyConfig&) = default;
    ~NotifyConfig() override = default;

    std::string toString() const override;
    virtual NotifyConfig& operator=(const NotifyConfig&) = default;
    virtual void clear();
    // The key is always 1 and "id" is not read; "valSecond" is in minutes.
    virtual NotifyConfig& fromJson(const qel::JsonObject& object);
    virtual qel::JsonObject toJson() const;
};

// Where the outside notification program reaches the service.
class BellSvcConfig : public qel::Object {
public:
    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;

    BellSvcConfig() { clear(); }
    BellSvcConfig(const BellSvcConfig&) = default;
    ~BellSvcConfig() override = default;

    std::string toString() const override;
    virtual BellSvcConfig& operator=(const BellSvcConfig&) = default;
    virtual void clear();
    // A missing key reads as the empty text or 0, not as the default.
    virtual BellSvcConfig& fromJson(const qel::JsonObject& object);
    // Leaves out an empty host, a port beyond 65535 and a zero interval.
    virtual qel::JsonObject toJson() const;
};

// The desktop notifier's section; the interval is how long a message
// balloon shows, in milliseconds.
class AlertPaneConfig : public qel::Object {
public:
    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;

    AlertPaneConfig() { clear(); }
    AlertPaneConfig(const AlertPaneConfig&) = default;
    ~AlertPaneConfig() override = default;

    std::string toString() const override;
    virtual AlertPaneConfig& operator=(const AlertPaneConfig&) = default;
    virtual void clear();
};

// The shutdown agent's section, also used by the public API library.
class HaltSvcConfig : public qel::Object {
public:
    std::string webHost;
    uint32_t webPort;

    HaltSvcConfig() { clear(); }
    HaltSvcConfig(const HaltSvcConfig&) = default;
    ~HaltSvcConfig() override = default;

    std::string toString() const override;
    virtual HaltSvcConfig& operator=(const HaltSvcConfig&) = default;
    virtual void clear();
};

// The cloud connector's broker. It defaults to this computer, so nothing is
// published to a remote broker until someone configures one.
class NimSvcMqttConfig : public qel::Object {
public:
    bool enable;
    std::string brokerHost;
    uint32_t brokerPort;

    NimSvcMqttConfig() { clear(); }
    NimSvcMqttConfig(const NimSvcMqttConfig&) = default;
    ~NimSvcMqttConfig() override = default;

    std::string toString() const override;
    virtual NimSvcMqttConfig& operator=(const NimSvcMqttConfig&) = default;
    virtual void clear();
};

// The cloud connector's section; its text leaves the broker part out.
class NimSvcConfig : public qel::Object {
public:
    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;
    NimSvcMqttConfig mqtt;

    NimSvcConfig() { clear(); }
    NimSvcConfig(const NimSvcConfig&) = default;
    ~NimSvcConfig() override = default;

    std::string toString() const override;
    virtual NimSvcConfig& operator=(const NimSvcConfig&) = default;
    virtual void clear();
};

// File and level of the client library's logger and of each client program's.
class ClientLoggerConfig : public qel::Object {
public:
    std::string telvaClientFilename;
    qel::LogLevel telvaClientLevel;
    std::string bellSvcFilename;
    qel::LogLevel bellSvcLevel;
    std::string alertPaneFilename;
    qel::LogLevel alertPaneLevel;
    std::string haltSvcFilename;
    qel::LogLevel haltSvcLevel;
    std::string nimSvcFilename;
    qel::LogLevel nimSvcLevel;

    ClientLoggerConfig() { clear(); }
    ClientLoggerConfig(const ClientLoggerConfig&) = default;
    ~ClientLoggerConfig() override = default;

    std::string toString() const override;
    virtual ClientLoggerConfig& operator=(const ClientLoggerConfig&) = default;
    virtual void clear();
};

class ClientConfig : public qel::Object {
public:
    BellSvcConfig bellSvc;
    AlertPaneConfig alertPane;
    HaltSvcConfig haltSvc;
    NimSvcConfig nimSvc;
    ClientLoggerConfig debug;

    ClientConfig() = default;
    ClientConfig(const ClientConfig&) = default;
    ~ClientConfig() override = default;

    // "clientconfig: {" and the five sections joined by commas, "}".
    std::string toString() const override;
    virtual ClientConfig& operator=(const ClientConfig&) = default;
    virtual void clear();
};

}  // namespace tarvello
