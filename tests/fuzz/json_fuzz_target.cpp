// Fuzz entry point of the JSON reader: one input is one text as a peer or a
// file hands it over. Whatever parses must survive every lenient reading the
// data model makes of it and come back unchanged from its own JSON text; what
// does not parse is named by an offset within the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel/json.h"

namespace {

void readAll(const qel::JsonValue& value, int depth);

void readAll(const qel::JsonObject& object, int depth)
{
    for (const std::string& key : object.keys())
        readAll(object.value(key), depth);
    object.toString();
}

void readAll(const qel::JsonArray& array, int depth)
{
    for (int i = 0; i < array.size(); ++i)
        readAll(array.at(i), depth);
    array.toStringList();
    array.toString();
}

// Every reading of every value, as the records make them.
void readAll(const qel::JsonValue& value, int depth)
{
    value.toString();
    value.toStr();
    value.toBool();
    value.toDouble();
    value.toDateTime();
    // Qt's reader nests at most some thousand levels; the walk stays shallower
    // than the stack of a sanitized build allows.
    if (depth > 256)
        return;
    if (value.isObject())
        readAll(value.toObject(), depth + 1);
    else if (value.isArray())
        readAll(value.toArray(), depth + 1);
}

[[noreturn]] void broken(const char* rule, const std::string& input)
{
    std::fprintf(stderr, "JSON rule broken: %s\n  input: %s\n", rule, input.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    qel::JsonDocument whole;
    const qel::JsonParseError error = whole.parse(data, size);
    if (error.offset < 0 || static_cast<size_t>(error.offset) > size)
        broken("the error's offset lies within the text", input);
    if (error.failed() && !whole.isNull())
        broken("a text with an error gives no document", input);

    qel::JsonDocument document;
    document.fromJson(input);
    if (document.isNull())
        return 0;
    if (document.isObject())
        readAll(document.object(), 0);
    else
        readAll(document.array(), 0);

    // Qt writes some whole numbers near the 64-bit limits as a text that
    // reads back as a neighbouring double, so the rule holds from the
    // document read back from its own text on.
    qel::JsonDocument settled;
    settled.fromJson(document.toJson(false));
    if (settled.isNull())
        broken("the document's own text parses", input);
    for (const bool indented : {false, true}) {
        qel::JsonDocument again;
        again.fromJson(settled.toJson(indented));
        if (again != settled)
            broken("the document's own text gives the same document", input);
    }
    return 0;
}
