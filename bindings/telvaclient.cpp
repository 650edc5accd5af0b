/*
 * Defines TelvaClientBase's engine operations from the shared table of client operations. Each one
 * forwards to the host form of the same name with a null host. The two operations a client cannot
 * serve throw NotImplementedException.
 */
#include "bindings/telvaclient.h"

#include "bindings/clientrecords.h"
#include "model/detectionconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

// Being noreturn lets detectionConfig end without returning a DetectionConfig.
[[noreturn]] void notImplemented()
{
    throw qel::NotImplementedException("Error: not implemented.");
}

}  // namespace

TelvaClientBase::TelvaClientBase() = default;

TelvaClientBase::~TelvaClientBase() = default;

void TelvaClientBase::start()
{
    notImplemented();
}

DetectionConfig TelvaClientBase::detectionConfig()
{
    notImplemented();
}

// TAV_PREPEND puts nullptr ahead of the row's arguments, so the call resolves to the host form
// that the subclass supplies.
#define TAV_TELVACLIENT_FORWARD(Result, name, params, args)         \
    Result TelvaClientBase::name params                             \
    {                                                               \
        return name TAV_PREPEND((nullptr), args);                   \
    }
// A listing that cannot be had is an empty one to the engine's callers.
#define TAV_TELVACLIENT_FORWARD_QUIETLY(Result, name, params, args) \
    Result TelvaClientBase::name params                             \
    {                                                               \
        try {                                                       \
            return name TAV_PREPEND((nullptr), args);               \
        } catch (...) {                                             \
            return Result();                                        \
        }                                                           \
    }
// Overloads and client commands forward just as plain engine operations do; the kind only decides
// whether a failure is swallowed.
#define TAV_TELVACLIENT_DEFINE_ENGINE TAV_TELVACLIENT_FORWARD
#define TAV_TELVACLIENT_DEFINE_ENGINE_OVERLOAD TAV_TELVACLIENT_FORWARD
#define TAV_TELVACLIENT_DEFINE_CLIENT_COMMAND TAV_TELVACLIENT_FORWARD
#define TAV_TELVACLIENT_DEFINE_ENGINE_LISTING TAV_TELVACLIENT_FORWARD_QUIETLY
// Service queries have no plain form, so their rows define nothing here and only the pure virtual
// host form remains.
#define TAV_TELVACLIENT_DEFINE_SERVICE_QUERY(Result, name, params, args)
#define TAV_TELVACLIENT_DEFINE(kind, Result, name, params, args, entry) \
    TAV_CAT(TAV_TELVACLIENT_DEFINE_, kind)(Result, name, params, args)
TAV_CLIENT_OPERATIONS(TAV_TELVACLIENT_DEFINE)

}  // namespace tarvello
