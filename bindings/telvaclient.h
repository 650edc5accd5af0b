#pragma once

#include "bindings/clientoperations.h"
#include "bindings/telvamanager.h"

namespace tarvello {

// The engine interface over a client of a service: code written for the
// engine runs against one reached through a service host. Each engine
// operation asks the host form of the same name with a null host; a subclass
// supplies the host forms and the leading client operations. Over a client
// the engine cannot be started and its detection settings are not served.
class TelvaClientBase : public TelvaManagerBase {
public:
    TelvaClientBase();
    ~TelvaClientBase() override;

    void start() override;
    DetectionConfig detectionConfig() override;

    // What the subclass's connection to a service answers. Nothing here
    // calls them.
    virtual void connect(const char* address) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual std::vector<std::string> hostList() const = 0;

    // Per row: the engine operation, or the client's own plain form, then the
    // host form. The listings answer empty rather than fail.
#define TAV_TELVACLIENT_PLAIN_ENGINE(Result, name, params) Result name params override;
#define TAV_TELVACLIENT_PLAIN_ENGINE_OVERLOAD TAV_TELVACLIENT_PLAIN_ENGINE
#define TAV_TELVACLIENT_PLAIN_ENGINE_LISTING TAV_TELVACLIENT_PLAIN_ENGINE
#define TAV_TELVACLIENT_PLAIN_CLIENT_COMMAND(Result, name, params) virtual Result name params;
#define TAV_TELVACLIENT_PLAIN_SERVICE_QUERY(Result, name, params)
#define TAV_TELVACLIENT_DECLARE(kind, Result, name, params, args, entry) \
    TAV_CAT(TAV_TELVACLIENT_PLAIN_, kind)(Result, name, params)          \
    virtual Result name TAV_PREPEND((const char* host), params) = 0;
    TAV_CLIENT_OPERATIONS(TAV_TELVACLIENT_DECLARE)
#undef TAV_TELVACLIENT_DECLARE
#undef TAV_TELVACLIENT_PLAIN_SERVICE_QUERY
#undef TAV_TELVACLIENT_PLAIN_CLIENT_COMMAND
#undef TAV_TELVACLIENT_PLAIN_ENGINE_LISTING
#undef TAV_TELVACLIENT_PLAIN_ENGINE_OVERLOAD
#undef TAV_TELVACLIENT_PLAIN_ENGINE
};

}  // namespace tarvello
