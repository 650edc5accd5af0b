#include "service/localsecrets.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

const char* const LOCAL_ONLY_FIELDS[] = {"password", "cliRun"};

}  // namespace

qel::JsonObject withoutLocalSecrets(qel::JsonObject body)
{
    for (const char* field : LOCAL_ONLY_FIELDS)
        body.remove(field);
    for (const std::string& key : body.keys()) {
        const qel::JsonValue value = body.value(key);
        if (value.isObject())
            body.setValue(key, qel::JsonValue(withoutLocalSecrets(value.toObject())));
    }
    return body;
}

qel::HttpJsonResponse answerFor(Audience audience, qel::HttpJsonResponse answer)
{
    if (audience == Audience::OtherComputers && answer.document.isObject())
        answer.document.setObject(withoutLocalSecrets(answer.document.object()));
    return answer;
}

}  // namespace tarvello
