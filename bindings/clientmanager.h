#pragma once

#include "bindings/clientoperations.h"
#include "qel/object.h"

namespace tarvello {

class Url;

// A client of the service's REST interface: it connects to a service and
// carries every operation of the table to it. Each operation comes in three
// forms: its own arguments; a host first; a host and a computer address first.
// A null host or computer address names none, and the implementation picks
// the connection and computer. Only the full form is for implementations to
// supply; the shorter ones pass nulls through the virtual full form.
class ClientManagerBase : public qel::Object {
public:
    ClientManagerBase();
    ~ClientManagerBase() override;

    virtual void connect(const char* address) = 0;
    virtual void connect(const Url& url);
    virtual void disconnect() = 0;
    virtual void disconnect(const char* host) = 0;
    virtual bool isConnected() const = 0;
    virtual bool isConnected(const char* host) const = 0;
    virtual void start(const Url& url);
    // Stopping a client that is not connected or not loaded is silent.
    virtual void stop();
    virtual bool isRunning() const;
    virtual std::vector<std::string> hostList() const = 0;
    virtual qel::Logger* logger(const char* name) = 0;
    virtual ComputerMap computers();
    virtual ComputerMap computers(const char* host) = 0;

#define TAV_CLIENT_DECLARE_FORMS(kind, Result, name, params, args, entry) \
    virtual Result name params;                                             \
    virtual Result name TAV_PREPEND((const char* host), params);           \
    virtual Result name TAV_PREPEND((const char* host, const char* computer), params) = 0;
    TAV_CLIENT_OPERATIONS(TAV_CLIENT_DECLARE_FORMS)
#undef TAV_CLIENT_DECLARE_FORMS
};

}  // namespace tarvello
