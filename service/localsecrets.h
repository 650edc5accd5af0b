#pragma once

#include "qel/json.h"
#include "qel/net/httpjsonresponse.h"

namespace tarvello {

// Who an answer goes to. Some fields are secrets: the mail password, and
// "cliRun", the command the shutdown agent runs as root. Only a connection
// whose owner may administer (see Administrators) reads them. Another
// connection of this computer reads each one there is as null, so that no
// client takes a withheld field for an empty one; other computers do not
// learn that they exist.
enum class Audience { Administrator, LocalUser, OtherComputers };
constexpr int AUDIENCES = 3;

// The body as that audience may see it, at any depth (the device detail
// carries the shutdown policy inside "device").
qel::JsonObject withSecretsFor(Audience audience, qel::JsonObject body);
// The answer as that audience may see it.
qel::HttpJsonResponse answerFor(Audience audience, qel::HttpJsonResponse answer);

// Whether a settings write sends a secret back as null, as it was answered
// to a connection that could not read it.
bool sendsWithheldSecret(const qel::JsonObject& body);
// A settings write's body with each secret it sends back as null taken from
// `stored`, the record as the service keeps it (and left out where that
// leaves it out): a form that sends back what it read never erases what it
// was not shown.
qel::JsonObject withStoredSecrets(qel::JsonObject body, const qel::JsonObject& stored);

}  // namespace tarvello
