#pragma once

#include <string>
#include <vector>

#include "bindings/clientmanager.h"
#include "model/clientconfig.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvadata.h"
#include "qel/exception.h"

namespace tarvello {

// A client of no service for the tests of the client programs: every
// operation fails with qel::NotFoundException naming it. A test derives from
// it and overrides the full forms of the operations its program uses.
class RefusingClient : public ClientManagerBase {
public:
    void connect(const char*) override { refuse("connect"); }
    void disconnect() override {}
    void disconnect(const char*) override {}
    bool isConnected() const override { return false; }
    bool isConnected(const char*) const override { return false; }
    std::vector<std::string> hostList() const override { return {}; }
    qel::Logger* logger(const char*) override { return nullptr; }
    using ClientManagerBase::computers;
    ComputerMap computers(const char*) override { refuse("computers"); }

#define TAV_REFUSING_CLIENT_FULL_FORM(kind, Result, name, params, args, entry) \
    Result name TAV_PREPEND((const char* host, const char* computer), params) override { refuse(#name); }
    TAV_CLIENT_OPERATIONS(TAV_REFUSING_CLIENT_FULL_FORM)
#undef TAV_REFUSING_CLIENT_FULL_FORM

protected:
    [[noreturn]] static void refuse(const char* operation)
    {
        throw qel::NotFoundException(std::string("No service for ") + operation + ".");
    }
};

}  // namespace tarvello
