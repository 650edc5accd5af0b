#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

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

// A record's text and JSON forms, pinned byte for byte.
template <typename Record>
void expectForms(const Record& record, const std::string& text, const std::string& json)
{
    EXPECT_EQ(record.toString(), text);
    EXPECT_EQ(jsonText(record.toJson()), json);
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

// The slot of a virtual operation in its class's table. Under the Itanium C++
// ABI a pointer to a virtual member holds 1 plus the slot's byte offset.
template <typename Member>
ptrdiff_t vtableSlot(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof(words));
    return (words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// Slots 0 and 1 hold the destructors, 2 and 3 toString and toStr; the
// operations a record adds follow from slot 4 in the order given.
inline void expectSlotsFromFour(const std::vector<ptrdiff_t>& slots)
{
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], static_cast<ptrdiff_t>(4 + i)) << "operation " << i;
    }
}
