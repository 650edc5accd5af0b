#pragma once

#include "qel/json.h"
#include "qel/net/httpjsonresponse.h"

namespace tarvello {

// Who an answer goes to. Some fields are for this computer only: the mail
// password, and "cliRun", the command the shutdown agent runs as root.
enum class Audience { ThisComputer, OtherComputers };

// The body without the fields only this computer may read, at any depth (the
// device detail carries the shutdown policy inside "device").
qel::JsonObject withoutLocalSecrets(qel::JsonObject body);
// The answer as that audience may see it.
qel::HttpJsonResponse answerFor(Audience audience, qel::HttpJsonResponse answer);

}  // namespace tarvello
