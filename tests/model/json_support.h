#pragma once

#include <string>

#include "qel/json.h"

// JSON texts as the system writes them (compact, keys sorted), to pin forms
// byte for byte.
inline std::string jsonText(const qel::JsonObject& json)
{
    return qel::JsonDocument(json).toJson(false);
}

inline qel::JsonObject parseObject(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}
