/*
 * Hides the secret fields of JSON bodies from audiences that may not read them, and puts them back
 * into settings writes that return them withheld. withSecretsFor nulls each present secret for a
 * local user and removes it for other computers, at every object depth; withStoredSecrets replaces
 * only an explicit null, from the stored record.
 */
#include "service/localsecrets.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

const char* const SECRET_FIELDS[] = {"password", "cliRun"};

bool isWithheld(const qel::JsonObject& body, const char* field)
{
    // An absent key is not withheld; only an explicit null is.
    return body.contains(field) && body.value(field).isNull();
}

}  // namespace

qel::JsonObject withSecretsFor(Audience audience, qel::JsonObject body)
{
    if (audience == Audience::Administrator)
        return body;
    for (const char* field : SECRET_FIELDS) {
        // A local user's body gets null only where the key was present, so no key is added.
        if (audience == Audience::OtherComputers)
            body.remove(field);
        else if (body.contains(field))
            body.setValue(field, qel::JsonValue());
    }
    for (const std::string& key : body.keys()) {
        const qel::JsonValue value = body.value(key);
        if (value.isObject())
            body.setValue(key, qel::JsonValue(withSecretsFor(audience, value.toObject())));
    }
    return body;
}

qel::HttpJsonResponse answerFor(Audience audience, qel::HttpJsonResponse answer)
{
    if (audience != Audience::Administrator && answer.document.isObject())
        answer.document.setObject(withSecretsFor(audience, answer.document.object()));
    return answer;
}

bool sendsWithheldSecret(const qel::JsonObject& body)
{
    for (const char* field : SECRET_FIELDS) {
        if (isWithheld(body, field))
            return true;
    }
    return false;
}

qel::JsonObject withStoredSecrets(qel::JsonObject body, const qel::JsonObject& stored)
{
    for (const char* field : SECRET_FIELDS) {
        if (!isWithheld(body, field))
            continue;
        if (stored.contains(field))
            body.setValue(field, stored.value(field));
        else
            body.remove(field);
    }
    return body;
}

}  // namespace tarvello
