#pragma once

#include <string>

#include "bindings/clientmanager.h"
#include "qel/libloader.h"

namespace tarvello {

// The client of the service reached through client.so, loaded by name. The
// handle belongs to the library: it goes first to every entry point and is
// released only through closeCli. Results are the caller's own copies, so
// none outlives the library. An operation the service refuses because the
// caller may not change anything throws NotAllowed (bindings/notallowed.h);
// every other failure is a qel::SystemException naming the entry point.
class LibClient : public ClientManagerBase {
public:
    LibClient();
    LibClient(const LibClient&) = delete;
    LibClient& operator=(const LibClient&) = delete;
    // Unloads. The loader closes the library even when that release stops
    // early, so the handle it left open is closed and the loggers come back.
    ~LibClient() override;

    using ClientManagerBase::connect;
    void connect(const char* address) override;
    void disconnect() override;
    void disconnect(const char* host) override;
    bool isConnected() const override;
    bool isConnected(const char* host) const override;
    std::vector<std::string> hostList() const override;
    // Hands the library's logger of that name to this program's registry.
    qel::Logger* logger(const char* name) override;
    using ClientManagerBase::computers;
    ComputerMap computers(const char* host) override;

#define TAV_LIBCLIENT_USING_ENGINE(name) using ClientManagerBase::name;
#define TAV_LIBCLIENT_USING_ENGINE_LISTING TAV_LIBCLIENT_USING_ENGINE
#define TAV_LIBCLIENT_USING_SERVICE_QUERY TAV_LIBCLIENT_USING_ENGINE
#define TAV_LIBCLIENT_USING_CLIENT_COMMAND TAV_LIBCLIENT_USING_ENGINE
#define TAV_LIBCLIENT_USING_ENGINE_OVERLOAD(name)  // named in the row above
#define TAV_LIBCLIENT_DECLARE_FULL_FORM(kind, Result, name, params, args, entry) \
    TAV_CAT(TAV_LIBCLIENT_USING_, kind)(name)                                    \
    Result name TAV_PREPEND((const char* host, const char* computer), params) override;
    TAV_CLIENT_OPERATIONS(TAV_LIBCLIENT_DECLARE_FULL_FORM)
#undef TAV_LIBCLIENT_DECLARE_FULL_FORM
#undef TAV_LIBCLIENT_USING_ENGINE_OVERLOAD
#undef TAV_LIBCLIENT_USING_CLIENT_COMMAND
#undef TAV_LIBCLIENT_USING_SERVICE_QUERY
#undef TAV_LIBCLIENT_USING_ENGINE_LISTING
#undef TAV_LIBCLIENT_USING_ENGINE

    // Null without a library; the handle is not stored.
    virtual void* openClient();
    // Nothing without a library or for a null handle.
    virtual void closeClient(void* handle);
    // Loads, then opens the client handle, stored even when null. A loaded
    // binding is released fully first, so no handle or logger of the old
    // library outlives it.
    virtual void load(const char* name);
    virtual void load(const std::string& name);
    // Disconnects, closes the handle and unloads; never throws. A failing
    // disconnect ends it at once, leaving the library loaded and connected.
    virtual void unload();
    virtual bool isLoaded() const;

private:
    // Before the loader drops the library whatever unload() managed: closes a
    // handle that a release stopped early left open and takes the loggers back.
    void dropLeftovers() noexcept;

    qel::LibLoader fLoader;
    void* fHandle = nullptr;
};

}  // namespace tarvello
