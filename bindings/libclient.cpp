#include "bindings/libclient.h"

#include <type_traits>

#include "bindings/client_entries.h"
#include "bindings/clientrecords.h"
#include "bindings/libbinding.h"
#include "bindings/loggerhandover.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libclient";

void requireOpen(const qel::LibLoader& loader, const void* handle)
{
    binding::requireReady(loader.isLoaded() && handle, kLibraryWord);
}

// Calls an entry point under the guard and result rules. A getter hands the
// entry a fresh result and returns the caller's own copy of it: what the
// library made (elements, members) carries its virtual tables and must not
// outlive it.
template <class Entry, class Result, class... Args>
Result carry(const qel::LibLoader& loader, const void* handle, Args... args)
{
    requireOpen(loader, handle);
    if constexpr (std::is_void_v<Result>) {
        binding::callChecked<Entry>(loader, kLibraryWord, handle, args...);
    } else {
        Result filled;
        binding::callChecked<Entry>(loader, kLibraryWord, handle, args..., &filled);
        return Result(filled);
    }
}

bool connectedTo(const qel::LibLoader& loader, const void* handle, const char* host)
{
    if (!loader.isLoaded() || !handle)
        return false;
    return binding::call<client_entry::isConnected>(loader, handle, host) > 0;
}

void disconnectFrom(const qel::LibLoader& loader, const void* handle, const char* host)
{
    requireOpen(loader, handle);
    binding::requireSuccess(binding::call<client_entry::disconnectCli>(loader, handle, host), kLibraryWord,
                            "disconnect");
}

}  // namespace

LibClient::LibClient() = default;

LibClient::~LibClient()
{
    unload();
    dropLeftovers();
}

void LibClient::connect(const char* address)
{
    requireOpen(fLoader, fHandle);
    binding::requireSuccess(binding::call<client_entry::connectCli>(fLoader, fHandle, address), kLibraryWord,
                            "connect");
}

void LibClient::disconnect()
{
    disconnectFrom(fLoader, fHandle, nullptr);
}

void LibClient::disconnect(const char* host)
{
    disconnectFrom(fLoader, fHandle, host);
}

bool LibClient::isConnected() const
{
    return connectedTo(fLoader, fHandle, nullptr);
}

bool LibClient::isConnected(const char* host) const
{
    return connectedTo(fLoader, fHandle, host);
}

std::vector<std::string> LibClient::hostList() const
{
    return carry<client_entry::getHostCount, std::vector<std::string>>(fLoader, fHandle);
}

qel::Logger* LibClient::logger(const char* name)
{
    if (!fLoader.isLoaded() || !fHandle || !name)
        return nullptr;
    qel::Logger* libraryLogger = nullptr;
    if (binding::call<client_entry::getLogger>(fLoader, fHandle, name, &libraryLogger) < 0)
        return nullptr;
    return binding::handOverLogger(this, name, libraryLogger);
}

ComputerMap LibClient::computers(const char* host)
{
    return carry<client_entry::getComputerList, ComputerMap>(fLoader, fHandle, host);
}

#define TAV_LIBCLIENT_DEFINE_FULL_FORM(kind, Result, name, params, args, entry)             \
    Result LibClient::name TAV_PREPEND((const char* host, const char* computer), params)    \
    {                                                                                       \
        return carry<client_entry::entry, Result> TAV_PREPEND((fLoader, fHandle, host, computer), args); \
    }
TAV_CLIENT_OPERATIONS(TAV_LIBCLIENT_DEFINE_FULL_FORM)
#undef TAV_LIBCLIENT_DEFINE_FULL_FORM

void* LibClient::openClient()
{
    if (!fLoader.isLoaded())
        return nullptr;
    return binding::call<client_entry::openCli>(fLoader);
}

void LibClient::closeClient(void* handle)
{
    if (fLoader.isLoaded() && handle)
        binding::call<client_entry::closeCli>(fLoader, handle);
}

void LibClient::load(const char* name)
{
    const std::string fileName = binding::libraryFileName(name);
    if (isLoaded()) {
        unload();
        dropLeftovers();
    }
    fLoader.load(fileName);
    fHandle = openClient();
}

void LibClient::load(const std::string& name)
{
    load(name.c_str());
}

void LibClient::unload()
{
    binding::releaseQuietly({[this] { disconnect(); },
                             [this] { closeClient(fHandle); },
                             [this] { fHandle = nullptr; },
                             [this] { binding::takeBackLoggers(this); },
                             [this] { fLoader.unload(); }});
}

bool LibClient::isLoaded() const
{
    return fLoader.isLoaded();
}

void LibClient::dropLeftovers() noexcept
{
    binding::releaseQuietly({[this] { closeClient(fHandle); }});
    fHandle = nullptr;
    binding::takeBackLoggers(this);
}

}  // namespace tarvello
