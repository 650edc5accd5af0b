#pragma once

#include <cstdint>
#include <string>

#include "model/record.h"
#include "qel/json.h"
#include "qel/logger.h"
#include "qel/object.h"

// The client programs' configuration, filled by the configuration library,
// and the user's notification settings, kept by the engine. All cross library
// boundaries by pointer, so member order and widths are a binary interface.
namespace tarvello {

// The user's notification settings; the system keeps one record, key 1, so
// reading JSON never takes "id". "valSecond" is written and read in whole
// minutes.
class NotifyConfig : public qel::Object {
    TAV_RECORD_INTERFACE(NotifyConfig)

    uint32_t id;
    uint32_t option;
    uint32_t valPercent;
    uint32_t valSecond;  // milliseconds
};

// Where the outside notification program reaches the service. JSON leaves out
// an empty host, a port beyond 65535 and a zero interval; reading clears
// first, so a missing key reads as the empty text or 0.
class BellSvcConfig : public qel::Object {
    TAV_RECORD_INTERFACE(BellSvcConfig)

    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;
};

// The desktop notifier's section; the interval is how long a message
// balloon shows, in milliseconds.
class AlertPaneConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(AlertPaneConfig)

    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;
};

// The shutdown agent's section, also used by the public API library.
class HaltSvcConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(HaltSvcConfig)

    std::string webHost;
    uint32_t webPort;
};

// The cloud connector's broker. It defaults to this computer, so nothing is
// published to a remote broker until someone configures one.
class NimSvcMqttConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(NimSvcMqttConfig)

    bool enable;
    std::string brokerHost;
    uint32_t brokerPort;
};

// The cloud connector's section; its text leaves the broker part out.
class NimSvcConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(NimSvcConfig)

    std::string webHost;
    uint32_t webPort;
    uint64_t messageInterval;
    NimSvcMqttConfig mqtt;
};

// File and level of the client library's logger and of each client program's.
class ClientLoggerConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(ClientLoggerConfig)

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
};

// Prints "clientconfig: {" and the five sections joined by commas, "}".
class ClientConfig : public qel::Object {
    TAV_SETTINGS_INTERFACE(ClientConfig)

    BellSvcConfig bellSvc;
    AlertPaneConfig alertPane;
    HaltSvcConfig haltSvc;
    NimSvcConfig nimSvc;
    ClientLoggerConfig debug;
};

}  // namespace tarvello
