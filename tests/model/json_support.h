#pragma once

#include <string>

#include <gtest/gtest.h>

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

// A record read back from its own JSON prints and writes the same.
template <typename Record>
void expectJsonRoundTrip(const Record& record)
{
    Record read;
    read.fromJson(record.toJson());
    EXPECT_EQ(read.toString(), record.toString());
    EXPECT_EQ(jsonText(read.toJson()), jsonText(record.toJson()));
}
