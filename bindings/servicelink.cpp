/*
 * Keeps a client program's connection to the service and reports losing it and getting it back
 * once each. After the first failed connect, later failures log nothing. The first success after a
 * failure logs a warning that the service answers again.
 */
#include "bindings/servicelink.h"

#include <utility>

#include "bindings/clientmanager.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"

namespace tarvello {

ServiceLink::ServiceLink(ClientManagerBase& client, std::string owner, unsigned long retryMs)
    : fClient(client), fOwner(std::move(owner)), fRetryMs(retryMs)
{
}

bool ServiceLink::isUp(const char* operation)
{
    // A client that already reports itself connected is taken at its word, so no question reaches
    // the service.
    return fClient.isConnected() || connect(operation);
}

bool ServiceLink::stillAnswers(const char* operation)
{
    // Connecting asks the service for its API version: the cheapest question
    // that tells a service that is away from one that refused a call.
    return connect(operation);
}

bool ServiceLink::connect(const char* operation)
{
    try {
        // Only a qel::Exception counts as absence; any other exception passes through to the
        // caller, and the state is left unchanged.
        fClient.connect(fAddress);
    } catch (const qel::Exception&) {
        if (!fAbsenceTold && fLog)
            fLog->error(line(operation, absenceText()));
        fAbsenceTold = true;
        return false;
    }
    if (fAbsenceTold && fLog)
        fLog->warning(line(operation, returnText()));
    fAbsenceTold = false;
    return true;
}

std::string ServiceLink::absenceText() const
{
    // Rounds the retry cycle up to whole seconds: 1500 ms gives 2 s, 1000 ms gives 1 s, and 0 ms
    // gives 0 s.
    const unsigned long seconds = (fRetryMs + 999) / 1000;
    return "The service at " + fAddress.url() + " does not answer; trying again every " + std::to_string(seconds) +
           " s";
}

std::string ServiceLink::returnText() const
{
    return "The service at " + fAddress.url() + " answers.";
}

std::string ServiceLink::line(const char* operation, const std::string& text) const
{
    return fOwner + ": <" + operation + "> " + text;
}

}  // namespace tarvello
