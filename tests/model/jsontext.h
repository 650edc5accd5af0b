#pragma once

#include <string>

#include "qel/json.h"

// JSON in tests: written compactly with sorted keys, and parsed from text.
inline std::string jsonText(const qel::JsonObject& object)
{
    return qel::JsonDocument(object).toJson(false);
}

inline qel::JsonObject parseObject(const char* text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}
