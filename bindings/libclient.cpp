/*
 * Adapts the client library to ClientManagerBase. Each operation requires the library loaded and
 * the handle open, looks its entry point up, calls it with the handle first and judges the result.
 * load opens the handle right after loading. unload releases in a fixed order: disconnect, close
 * the handle, forget it, take the loggers back, unload the library. The destructor follows unload
 * with dropLeftovers, which closes whatever handle an early-stopped release left open and takes
 * the loggers back.
 */
#include "bindings/libclient.h"

#include "bindings/client_entries.h"
#include "bindings/clientrecords.h"
#include "bindings/libbinding.h"
#include "bindings/loggerhandover.h"
#include "bindings/notallowed.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr const char* kLibraryWord = "libclient";

// The service's refusal of a change to a caller who may not make it is an
// answer of its own: NotAllowed, not a failure of the service.
struct ServiceJudge {
    // The refusal code is tested first so that it throws NotAllowed instead of reaching
    // requireSuccess; every other result is judged by the usual any-negative rule.
    static void judge(long long result, const char* libraryWord, const char* entryName)
    {
        if (result == NotAllowed::CODE)
            throw NotAllowed();
        binding::requireSuccess(result, libraryWord, entryName);
    }
};

// Shared by both disconnect overloads; the parameterless one passes a null host to the library
// unchanged.
void disconnectFrom(const qel::LibLoader& loader, const void* handle, const char* host)
{
    binding::requireOpen(loader, handle, kLibraryWord);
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
    binding::requireOpen(fLoader, fHandle, kLibraryWord);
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
    // The null host is given as const char* so that the argument has the type of the entry point's
    // host parameter.
    return binding::callIfOpen<client_entry::isConnected>(fLoader, fHandle, static_cast<const char*>(nullptr));
}

bool LibClient::isConnected(const char* host) const
{
    return binding::callIfOpen<client_entry::isConnected>(fLoader, fHandle, host);
}

std::vector<std::string> LibClient::hostList() const
{
    return binding::callOpen<client_entry::getHostCount, std::vector<std::string>>(fLoader, fHandle, kLibraryWord);
}

qel::Logger* LibClient::logger(const char* name)
{
    return binding::fetchLogger<client_entry::getLogger>(this, fLoader, fHandle, name);
}

ComputerMap LibClient::computers(const char* host)
{
    return binding::callOpen<client_entry::getComputerList, ComputerMap>(fLoader, fHandle, kLibraryWord, host);
}

// Each row of TAV_CLIENT_OPERATIONS defines one operation whose host and computer parameters come
// before the row's own, and whose result goes through ServiceJudge so that a refusal throws
// NotAllowed.
#define TAV_LIBCLIENT_DEFINE_FULL_FORM(kind, Result, name, params, args, entry)          \
    Result LibClient::name TAV_PREPEND((const char* host, const char* computer), params) \
    {                                                                                    \
        return binding::callOpen<client_entry::entry, Result, ServiceJudge> TAV_PREPEND( \
            (fLoader, fHandle, kLibraryWord, host, computer), args);                     \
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
    // The file name is checked before anything is released, so a null or empty name throws and
    // leaves the loaded library in place.
    if (isLoaded()) {
        unload();
        dropLeftovers();
    }
    fLoader.load(fileName);
    // A null handle from openCli is stored as it is; every guarded operation then throws "not
    // loaded", because isOpen needs a handle.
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
