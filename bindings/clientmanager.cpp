/*
 * Gives the client base its non-pure forms. Connecting by URL, and start, pass the URL's text to
 * the pure connect. The stop method swallows any disconnect failure, and isRunning reports
 * isConnected. Each table operation gets two shorter forms that fill the missing host and computer
 * with nulls.
 */
#include "bindings/clientmanager.h"

#include "bindings/clientrecords.h"
#include "qel/appguard.h"

namespace tarvello {

ClientManagerBase::ClientManagerBase() = default;

ClientManagerBase::~ClientManagerBase() = default;

void ClientManagerBase::connect(const Url& url)
{
    connect(url.url().c_str());
}

void ClientManagerBase::start(const Url& url)
{
    connect(url);
}

void ClientManagerBase::stop()
{
    try {
        disconnect();
    } catch (...) {
        // Stopping leaves the client disconnected as far as it can; the
        // caller has nothing to handle.
    }
}

bool ClientManagerBase::isRunning() const
{
    return isConnected();
}

// A null host leaves the choice of host to the implementation.
ComputerMap ClientManagerBase::computers()
{
    return computers(nullptr);
}

// Take the row device, (const char* id), (id): this macro defines device(id) as device(nullptr,
// nullptr, id) and device(host, id) as device(host, nullptr, id). Both land on the virtual full
// form.
#define TAV_CLIENT_DEFINE_SHORT_FORMS(kind, Result, name, params, args, entry) \
    Result ClientManagerBase::name params                                       \
    {                                                                           \
        return name TAV_PREPEND((nullptr, nullptr), args);                      \
    }                                                                           \
    Result ClientManagerBase::name TAV_PREPEND((const char* host), params)      \
    {                                                                           \
        return name TAV_PREPEND((host, nullptr), args);                         \
    }
TAV_CLIENT_OPERATIONS(TAV_CLIENT_DEFINE_SHORT_FORMS)
#undef TAV_CLIENT_DEFINE_SHORT_FORMS

}  // namespace tarvello
