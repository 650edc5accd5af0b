#pragma once

#include <string>

#include "model/telvaconfig.h"

namespace qel {
class Logger;
}

namespace tarvello {

class ClientManagerBase;

// The connection of a client program (the shutdown agent, the cloud
// connector) to the service, kept on the program's own cycle. A service that
// does not answer, when the program starts or later, is a service that is
// not there yet: it is tried again on every tick of the cycle, and never ends
// the program, since at boot the service may well come up a second after it.
//
// Its absence is told once, at ERROR with the address, and its return once;
// a read that fails while it is away tells nothing more. Not thread-safe: the
// program's start and then its cycle use it, one after the other.
class ServiceLink {
public:
    // `owner` begins the log lines ("ShutService" gives
    // "ShutService: <onTimer> ..."); `retryMs` is the cycle they name.
    ServiceLink(ClientManagerBase& client, std::string owner, unsigned long retryMs);

    void setAddress(const Url& address) { fAddress = address; }
    const Url& address() const { return fAddress; }
    // Where the lines go; none while it is null.
    void setLogger(qel::Logger* log) { fLog = log; }

    // Whether the client is connected, connecting first when it is not. The
    // lines name `operation`, the caller's.
    bool isUp(const char* operation);
    // After a call of the service failed: whether the service still answers,
    // so that the failure is the call's own to tell. When it does not, its
    // absence is told instead, and the next isUp() connects again.
    bool stillAnswers(const char* operation);
    // As before the first connection: nothing told, nothing to tell.
    void reset() { fAbsenceTold = false; }

private:
    bool connect(const char* operation);
    std::string absenceText() const;
    std::string returnText() const;
    std::string line(const char* operation, const std::string& text) const;

    ClientManagerBase& fClient;
    const std::string fOwner;
    const unsigned long fRetryMs;
    Url fAddress;
    qel::Logger* fLog = nullptr;
    bool fAbsenceTold = false;
};

}  // namespace tarvello
