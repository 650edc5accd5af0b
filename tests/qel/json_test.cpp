/*
 * Tests the JSON document, value, object and array types as records use them: writing compact or
 * indented text with sorted keys, writing flags as numbers, formatting numbers, parsing with a
 * reason and an offset, reading members leniently into numbers, flags, texts and times, editing
 * containers with indices that may fall outside them, and writing debug texts. The helpers
 * parseObject and compact turn text into an object and back through a JsonDocument, so most tests
 * both build and check through the document. The JsonZone fixture picks the row of expected texts
 * that matches the process's zone offset before each of its tests runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/datetime.h"
#include "qel/json.h"

// The suites run under TZ=UTC0; JsonZone also runs under other zones
// (tests/qel/json.cmake).

namespace {

using qel::JsonArray;
using qel::JsonDocument;
using qel::JsonObject;
using qel::JsonValue;

// Parses the text and returns the document's object; a text that is not an object fails the
// expectation here, and the test goes on with an empty object.
JsonObject parseObject(const char* text)
{
    JsonDocument document;
    document.fromJson(text);
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

// Writes without line feeds or blanks, so that expected texts can be compared byte for byte.
std::string compact(const JsonObject& object)
{
    return JsonDocument(object).toJson(false);
}

// A record as the data model writes it: keys inserted out of order, flags,
// a millisecond time, fractions, text that needs escaping and nested values.
JsonObject sampleRecord()
{
    JsonObject inner;
    inner.setValue("z", 1);
    inner.setValue("m", "x");
    JsonArray list;
    list.append(3);
    list.append("s");
    list.append(false);

    JsonObject record;
    record.setValue("zeta", true);
    record.setValue("time", 1700000000123LL);
    record.setValue("alpha", false);
    record.setValue(std::string("port"), 4470);
    record.setValue("ratio", 2.5);
    record.setValue("tenth", 0.1);
    record.setValue("name", "UPS \"A\"\\ a\xc3\xa7\xc3\xa3o\n\x01");
    record.setValue("list", list);
    record.setValue("inner", inner);
    record.setValue("empty", std::string());
    // 1e20 is written with an exponent, 1e+20, while the millisecond time above is written as all
    // its digits.
    record.setValue("big", 1e20);
    // Negative zero is written as plain 0, with no sign.
    record.setValue("negzero", -0.0);
    return record;
}

TEST(JsonDocumentTest, WritesRecordsCompactWithSortedKeysAndNumericFlags)
{
    // Keys come out in byte order whatever the insertion order, true and false come out as 1 and 0
    // even inside the list, and the empty text is kept as "".
    EXPECT_EQ(compact(sampleRecord()),
              "{\"alpha\":0,\"big\":1e+20,\"empty\":\"\",\"inner\":{\"m\":\"x\",\"z\":1},\"list\":[3,\"s\",0],"
              "\"name\":\"UPS \\\"A\\\"\\\\ a\xc3\xa7\xc3\xa3o\\n\\u0001\",\"negzero\":0,\"port\":4470,"
              "\"ratio\":2.5,\"tenth\":0.1,\"time\":1700000000123,\"zeta\":1}");
}

TEST(JsonDocumentTest, WritesIndentedByFourBlanksWithAFinalLineFeed)
{
    JsonObject record;
    record.setValue("b", JsonArray());
    // Copies the nested object out of a fresh sample record, so nothing here depends on that
    // record living on.
    record.setValue("a", sampleRecord().value("inner"));
    JsonArray list;
    list.append(1);
    list.append(true);
    record.setValue("c", list);
    // An empty array still takes two lines, its closing bracket indented to its own level, and the
    // flag true in the list is written as 1.
    EXPECT_EQ(JsonDocument(record).toJson(true),
              "{\n"
              "    \"a\": {\n"
              "        \"m\": \"x\",\n"
              "        \"z\": 1\n"
              "    },\n"
              "    \"b\": [\n"
              "    ],\n"
              "    \"c\": [\n"
              "        1,\n"
              "        1\n"
              "    ]\n"
              "}\n");
}

TEST(JsonDocumentTest, WritesWholeNumbersInFull)
{
    const struct {
        JsonValue value;
        const char* text;
    } cases[] = {
        {JsonValue(1700000000123LL), "1700000000123"},
        {JsonValue(-1700000000123LL), "-1700000000123"},
        {JsonValue(1.7e12), "1700000000000"},
        {JsonValue(static_cast<long>(1700000000123LL)), "1700000000123"},
        {JsonValue(4294967295u), "4294967295"},
        {JsonValue(12345678901234567890ULL), "12345678901234567000"},  // shortest digits, no exponent
        // Integers are held as doubles: exact up to 2^53.
        {JsonValue(9007199254740993LL), "9007199254740992"},
        {JsonValue(-5), "-5"},
        {JsonValue(-0.0), "0"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(2.5), "2.5"},
        {JsonValue(1e20), "1e+20"},
        {JsonValue(1e-6), "1e-06"},
        {JsonValue(std::nan("")), "null"},
        {JsonValue(std::numeric_limits<double>::infinity()), "null"},
    };
    // Each value goes into a one-element array, because a document holds only an object or an
    // array.
    for (const auto& c : cases) {
        JsonArray array;
        array.append(c.value);
        EXPECT_EQ(JsonDocument(array).toJson(false), std::string("[") + c.text + "]");
    }
}

TEST(JsonDocumentTest, AssignedLongHoldsTheWholeValue)
{
    // Guards the assignment from a long as well as the constructor: 1700000000123 lies beyond 32
    // bits, so any narrowing on the way in would change the written digits.
    JsonValue value;
    value = 1700000000123L;
    JsonObject object;
    object.setValue("t", value);
    EXPECT_EQ(compact(object), "{\"t\":1700000000123}");
}

TEST(JsonDocumentTest, RewritesParsedTextNormalised)
{
    JsonDocument document;
    document.fromJson(" { \"b\" : [true, null, \"x\\u00e9\\/\"], \"a\" : 1.50 } ");
    EXPECT_EQ(document.toJson(false), "{\"a\":1.5,\"b\":[true,null,\"x\xc3\xa9/\"]}");
    // toString and toStr of a document give the same compact text as toJson(false).
    EXPECT_EQ(document.toString(), document.toJson(false));
    EXPECT_EQ(document.toStr(), document.toJson(false));
}

TEST(JsonDocumentTest, TextThatIsNotAnObjectOrArrayLeavesItNull)
{
    // A null pointer, an empty text, single values at the top, a trailing comma, an unclosed
    // array, trailing text, an unquoted key and a cut-off literal.
    const char* const texts[] = {nullptr, "", "42", "\"text\"", "{\"a\":1,}", "[1,", "{} x", "{a:1}", "nul"};
    for (const char* text : texts) {
        // Each document starts out holding an object, so the checks below show that a failed parse
        // also drops what was there before.
        JsonDocument document(parseObject("{\"kept\":1}"));
        document.fromJson(text);
        const char* shown = text ? text : "(null)";
        EXPECT_TRUE(document.isNull()) << shown;
        EXPECT_TRUE(document.isEmpty()) << shown;
        EXPECT_FALSE(document.isObject()) << shown;
        EXPECT_TRUE(document.object().isEmpty()) << shown;
        EXPECT_TRUE(document.array().isEmpty()) << shown;
        EXPECT_EQ(document.toJson(false), "") << shown;
        EXPECT_EQ(document.toJson(true), "") << shown;
    }
}

TEST(JsonDocumentTest, ParsesRawBytesAndStringsUpToTheirEnd)
{
    JsonDocument document;
    // Only the 5 bytes "[1,2]" are read; the trailing bytes never reach the parser, so they are
    // not taken as garbage.
    document.fromRawData("[1,2]garbage", 5);
    ASSERT_TRUE(document.isArray());
    EXPECT_EQ(document.array().size(), 2);

    // A null pointer yields a null document even with a length above zero.
    document.fromRawData(nullptr, 3);
    EXPECT_TRUE(document.isNull());

    // The string holds a NUL after "[1]", and fromJson still yields the one-element array; parse,
    // given the full size, reports such a NUL as garbage at the end (the "a NUL inside" case
    // below).
    document.fromJson(std::string("[1]\0garbage", 11));
    ASSERT_TRUE(document.isArray());
    EXPECT_EQ(document.array().size(), 1);

    document.fromJson(std::string("{\"a\":{\"b\":[]}}"));
    EXPECT_TRUE(document.isObject());
    EXPECT_FALSE(document.isArray());
    EXPECT_TRUE(document.object().value("a").toObject().value("b").isArray());
}

// A parse names the parser's reason and the byte where it gave up, so that
// an answer can tell a sender where its text stops being JSON; a single
// value at the top is JSON, which the document cannot hold.
TEST(JsonDocumentTest, ParseSaysWhatIsWrongAndWhere)
{
    // An empty reason means success; offset is the byte where the parser stopped, and object says
    // whether the document holds an object afterwards.
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
        long offset;
        bool object;
    } cases[] = {
        {"good object", R"( {"confirm":1} )", "", 0, true},
        {"single value", "1", "", 0, false},
        {"single text", R"("on")", "", 0, false},
        {"truncated", R"({"confirm":1)", "invalid termination by number", 12, false},
        {"truncated text", R"({"confirm":"1)", "unterminated string", 13, false},
        {"bad token", "{'confirm':1}", "unterminated object", 2, false},
        {"bad value", R"({"confirm":tru})", "illegal value", 12, false},
        {"trailing garbage", R"({"a":1}x)", "garbage at the end of the document", 7, false},
        {"two values", "1 2", "illegal value", 1, false},
        {"a NUL inside", std::string("{}\0{}", 5), "garbage at the end of the document", 2, false},
        {"empty", "", "illegal value", 0, false},
        {"blanks", "  ", "illegal value", 2, false},
    };
    // Worked offsets: "{\"confirm\":1" is 12 bytes and stops at 12, its end; "{\"a\":1}x" stops at
    // 7, the x; two blanks stop at 2. The case "1" parses with no reason, yet the document holds
    // no object.
    for (const Case& c : cases) {
        JsonDocument document(parseObject(R"({"kept":1})"));
        const qel::JsonParseError error = document.parse(c.text.data(), c.text.size());
        EXPECT_EQ(error.reason, c.reason) << c.name;
        // failed() is true exactly when a reason was given.
        EXPECT_EQ(error.failed(), !c.reason.empty()) << c.name;
        EXPECT_EQ(error.offset, c.offset) << c.name;
        EXPECT_EQ(document.isObject(), c.object) << c.name;
        // Nothing of the document before the parse is kept.
        EXPECT_FALSE(document.object().contains("kept")) << c.name;
    }
}
TEST(JsonDocumentTest, ContentCanBeSetAndCompared)
{
    JsonDocument document;
    EXPECT_TRUE(document.isNull());
    EXPECT_EQ(document.toJson(false), "");

    document = sampleRecord();
    EXPECT_TRUE(document.isObject());
    EXPECT_FALSE(document.isEmpty());
    EXPECT_TRUE(document.array().isEmpty());

    JsonDocument parsed;
    parsed.fromJson(document.toJson(false));
    // Writing and parsing back gives a document equal to the original, so flags written as 1 still
    // compare equal.
    EXPECT_TRUE(parsed == document);
    EXPECT_FALSE(parsed != document);

    JsonArray array;
    array.append("x");
    document = array;
    EXPECT_TRUE(document.isArray());
    EXPECT_EQ(document.toJson(false), "[\"x\"]");
    // A document holding an array differs from one holding an object.
    EXPECT_TRUE(parsed != document);

    // An empty object is written as "{}", unlike a null document, which is written as "".
    document.setObject(JsonObject());
    EXPECT_EQ(document.toJson(false), "{}");
    document.setArray(array);
    EXPECT_EQ(document.array(), array);
    const JsonDocument copy(document);
    EXPECT_EQ(copy, document);
}

// What a record field receives from each kind of member (zone-dependent only
// where a text that is no date reads as the invalid date: 0 at UTC).
struct ReadCase {
    // Each field is the result expected from one conversion of the member named by key; toDateTime
    // is in milliseconds.
    const char* key;
    double toDouble;
    bool toBool;
    const char* toStr;
    long long toDateTime;
};

TEST(JsonValueTest, ReadsMembersLeniently)
{
    const JsonObject record = parseObject(R"({
        "flagTrue": true, "flagFalse": false, "null": null,
        "port": 4470.9, "negative": -0.5, "two": 2, "zero": 0, "time": 1500000000000.7,
        "portText": "4470", "padded": " 12.5 ", "comma": "12,5", "upper": "TRUE", "lower": "true",
        "oneText": "1", "yes": "yes", "twoText": "2", "emptyText": "",
        "list": [1], "object": {"a": 1}})");
    // Worked cases: 4470.9 gives toStr "4471", rounded, but toDateTime 4470, truncated; -0.5 gives
    // "-1" and toBool true. Texts read leniently for numbers ("4470" gives 4470, " 12.5 " gives
    // 12.5, "12,5" gives 0), yet only "1", "true" and "TRUE" read as true, so "2" and "yes" do
    // not. Lists and objects read as 0, false and "".
    const ReadCase cases[] = {
        {"missing", 0, false, "", 0},
        {"null", 0, false, "", 0},
        {"flagTrue", 1, true, "1", 0},
        {"flagFalse", 0, false, "0", 0},
        {"port", 4470.9, true, "4471", 4470},
        {"negative", -0.5, true, "-1", 0},
        {"two", 2, true, "2", 2},
        {"zero", 0, false, "0", 0},
        {"time", 1500000000000.7, true, "1500000000001", 1500000000000},
        {"portText", 4470, false, "4470", 0},
        {"padded", 12.5, false, " 12.5 ", 0},
        {"comma", 0, false, "12,5", 0},
        {"upper", 0, true, "TRUE", 0},
        {"lower", 0, true, "true", 0},
        {"oneText", 1, true, "1", 0},
        {"yes", 0, false, "yes", 0},
        {"twoText", 2, false, "2", 0},
        {"emptyText", 0, false, "", 0},
        {"list", 0, false, "", 0},
        {"object", 0, false, "", 0},
    };
    for (const ReadCase& c : cases) {
        const JsonValue value = record.value(c.key);
        EXPECT_DOUBLE_EQ(value.toDouble(), c.toDouble) << c.key;
        EXPECT_EQ(value.toBool(), c.toBool) << c.key;
        EXPECT_EQ(value.toStr(), c.toStr) << c.key;
        // toString and toStr of a value agree for every kind.
        EXPECT_EQ(value.toString(), c.toStr) << c.key;
        EXPECT_EQ(value.toDateTime(), c.toDateTime) << c.key;
    }
    // Integer fields truncate toward zero.
    EXPECT_EQ(static_cast<int>(record.value("port").toDouble()), 4470);
    EXPECT_EQ(static_cast<int>(record.value("negative").toDouble()), 0);
    // NaN is not zero, so it reads as true.
    EXPECT_TRUE(JsonValue(std::nan("")).toBool());
}

TEST(JsonValueTest, ReadsContainersOnlyFromTheirOwnKind)
{
    // The text "[1]" stays a text: toArray does not parse it.
    const JsonObject record = parseObject(R"({"list": [1, 2], "object": {"a": 1}, "text": "[1]"})");
    EXPECT_EQ(record.value("list").toArray().size(), 2);
    EXPECT_TRUE(record.value("list").toObject().isEmpty());
    EXPECT_EQ(record.value("object").toObject().value("a").toDouble(), 1);
    EXPECT_TRUE(record.value("object").toArray().isEmpty());
    EXPECT_TRUE(record.value("text").toArray().isEmpty());
    EXPECT_TRUE(record.value("missing").toObject().isEmpty());
}

TEST(JsonValueTest, FlagsAreNumbers)
{
    // A flag built from a C++ bool is held as a number, while a true that was parsed is TYPE_BOOL
    // (next test); a flag set on a record therefore comes back from text as 1.
    JsonValue flag(true);
    EXPECT_EQ(flag.type(), JsonValue::TYPE_NUMBER);
    EXPECT_TRUE(flag.isDouble());
    EXPECT_FALSE(flag.isBool());
    EXPECT_TRUE(flag.toBool());
    flag = false;
    EXPECT_EQ(flag.toDouble(), 0);

    JsonObject record;
    record.setValue("on", true);
    const JsonObject back = parseObject(compact(record).c_str());
    EXPECT_EQ(compact(back), "{\"on\":1}");
    EXPECT_TRUE(back.value("on").toBool());
}

TEST(JsonValueTest, KindsAndTheirQueries)
{
    const JsonObject record =
        parseObject(R"({"null": null, "bool": true, "number": 1, "string": "s", "array": [], "object": {}})");
    const struct {
        JsonValue value;
        int type;
    } cases[] = {
        {JsonValue(), JsonValue::TYPE_NULL},   {record.value("null"), JsonValue::TYPE_NULL},
        {record.value("bool"), JsonValue::TYPE_BOOL}, {record.value("number"), JsonValue::TYPE_NUMBER},
        {record.value("string"), JsonValue::TYPE_STRING}, {record.value("array"), JsonValue::TYPE_ARRAY},
        {record.value("object"), JsonValue::TYPE_OBJECT}, {record.value("missing"), JsonValue::TYPE_UNDEFINED},
    };
    // The loop below indexes the query list by the type number, so these two numbers, and the
    // query order, must match type().
    static_assert(JsonValue::TYPE_NULL == 0 && JsonValue::TYPE_UNDEFINED == 6, "fixed type numbers");
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.type(), c.type);
        // Exactly the query of the value's own kind holds, in type() order.
        const std::vector<bool> queries = {c.value.isNull(),  c.value.isBool(),   c.value.isDouble(),
                                           c.value.isString(), c.value.isArray(), c.value.isObject(),
                                           c.value.isUndefined()};
        for (int kind = 0; kind < static_cast<int>(queries.size()); ++kind)
            EXPECT_EQ(queries[kind], kind == c.type) << "type " << c.type << " query " << kind;
    }
}

TEST(JsonValueTest, EqualityNeedsTheSameKind)
{
    const JsonObject parsed = parseObject(R"({"true": true, "one": 1})");
    // Numbers compare by value whatever C++ type built them, and a parsed 1 equals a built 1.
    EXPECT_EQ(JsonValue(1), JsonValue(1.0));
    EXPECT_EQ(JsonValue(1), JsonValue(1ULL));
    EXPECT_EQ(JsonValue(1), parsed.value("one"));
    EXPECT_NE(JsonValue(1), JsonValue("1"));
    // A built flag is a number and a parsed true is a bool, so they differ even though both read
    // as true.
    EXPECT_NE(JsonValue(true), parsed.value("true"));
    EXPECT_NE(JsonValue(), JsonValue(0));
    EXPECT_EQ(JsonValue(), JsonValue());
    EXPECT_EQ(JsonValue("a\xc3\xa7"), JsonValue(std::string("a\xc3\xa7")));
    // A null C string builds the same value as an empty text.
    EXPECT_EQ(JsonValue(static_cast<const char*>(nullptr)), JsonValue(""));
    // Object equality ignores insertion order and treats 1 and 1.0 as equal.
    EXPECT_EQ(JsonValue(parsed), JsonValue(parseObject(R"({"one": 1.0, "true": true})")));
    EXPECT_NE(JsonValue(parsed), JsonValue(JsonObject()));
}

TEST(JsonValueTest, CopiesAreIndependent)
{
    JsonObject object;
    object.setValue("a", 1);
    JsonValue value(object);
    JsonValue copy(value);
    value = "changed";
    // Neither changing the original object nor reassigning the value reaches the copy taken
    // before.
    object.setValue("a", 2);
    EXPECT_EQ(copy.toObject().value("a").toDouble(), 1);
    EXPECT_EQ(value.toStr(), "changed");
}

TEST(JsonObjectTest, KeepsKeysInAscendingOrderAndReplacesInPlace)
{
    JsonObject object;
    object.setValue("b", 1);
    object.setValue("a", 2);
    object.setValue("B", 3);
    object.setValue("b", 4);
    object.setValue(static_cast<const char*>(nullptr), 5);
    // Byte order puts "" before "B" before "a" before "b"; the null key is stored as "", and
    // setting "b" again replaces its member, so there are 4 members rather than 5.
    EXPECT_EQ(object.keys(), (std::vector<std::string>{"", "B", "a", "b"}));
    EXPECT_EQ(object.size(), 4);
    EXPECT_EQ(object.value("b").toDouble(), 4);
    EXPECT_EQ(object.value(std::string()).toDouble(), 5);
    EXPECT_EQ(compact(object), "{\"\":5,\"B\":3,\"a\":2,\"b\":4}");
}

TEST(JsonObjectTest, RemovesAndTakesMembers)
{
    JsonObject object;
    object.setValue("a", 1);
    object.setValue("b", "x");
    EXPECT_TRUE(object.contains("a"));
    EXPECT_TRUE(object.contains(std::string("b")));
    EXPECT_FALSE(object.contains("c"));
    EXPECT_TRUE(object.value("c").isUndefined());

    // take returns the member and removes it, so taking it again gives undefined; removing a
    // missing key changes nothing.
    EXPECT_EQ(object.take(std::string("b")).toStr(), "x");
    EXPECT_TRUE(object.take("b").isUndefined());
    object.remove("missing");
    object.remove(std::string("a"));
    EXPECT_TRUE(object.isEmpty());
    EXPECT_EQ(object.size(), 0);
}

TEST(JsonObjectTest, ComparesMembers)
{
    JsonObject first;
    first.setValue("a", 1);
    first.setValue("b", "x");
    JsonObject second;
    second.setValue("b", "x");
    second.setValue("a", 1.0);
    EXPECT_TRUE(first == second);
    // The text "1" is of another kind than the number 1, so the objects no longer compare equal.
    second.setValue("a", "1");
    EXPECT_TRUE(first != second);
    JsonObject copy(first);
    first.setValue("a", 2);
    // The copy keeps 1 after the original is changed to 2.
    EXPECT_EQ(copy.value("a").toDouble(), 1);
}

TEST(JsonArrayTest, ReadingOutsideGivesUndefined)
{
    JsonArray array;
    EXPECT_TRUE(array.first().isUndefined());
    EXPECT_TRUE(array.last().isUndefined());
    array.append(1);
    array.append("two");
    // Both negative and past-the-end indices read as undefined, and takeAt on them removes
    // nothing, so the size stays 2.
    for (int index : {-1, 2, 100}) {
        EXPECT_TRUE(array.at(index).isUndefined()) << index;
        EXPECT_TRUE(array.value(index).isUndefined()) << index;
        EXPECT_EQ(array.at(index).toStr(), "") << index;
        EXPECT_TRUE(array.takeAt(index).isUndefined()) << index;
    }
    EXPECT_EQ(array.first().toDouble(), 1);
    EXPECT_EQ(array.last().toStr(), "two");
    EXPECT_EQ(array.size(), 2);
}

TEST(JsonArrayTest, ChangesElementsInPlace)
{
    JsonArray array;
    array.append(2);
    array.prepend(1);
    // Trace: [2], then prepend gives [1,2]; insert at 2, the end, gives [1,2,4]; insert at 2 again
    // gives [1,2,3,4].
    array.insert(2, 4);
    array.insert(2, 3);
    EXPECT_EQ(array.toString(), "[1,2,3,4]");
    array.replace(0, "a");
    array.setValue(3, "d");
    EXPECT_EQ(array.toString(), "[\"a\",2,3,\"d\"]");
    // takeAt(1) removes and returns 2, leaving ["a",3,"d"]; removing the first and the last leaves
    // [3].
    EXPECT_EQ(array.takeAt(1).toDouble(), 2);
    array.removeFirst();
    array.removeLast();
    EXPECT_EQ(array.toString(), "[3]");
    array.removeAt(0);
    EXPECT_TRUE(array.isEmpty());
    // Removing the first or the last of an empty array does nothing.
    array.removeFirst();
    array.removeLast();
    EXPECT_EQ(array.size(), 0);
}

TEST(JsonArrayTest, IndicesOutsideTheArrayLoseNothing)
{
    JsonArray array;
    array.append(1);
    // An insert before the start goes to the front and one past the end goes to the back, so no
    // element is lost.
    array.insert(-5, "front");
    array.insert(99, "back");
    EXPECT_EQ(array.toString(), "[\"front\",1,\"back\"]");
    // replace, setValue and removeAt at indices outside the array leave it unchanged.
    array.replace(3, "x");
    array.setValue(-1, "x");
    array.removeAt(3);
    EXPECT_EQ(array.toString(), "[\"front\",1,\"back\"]");
}

TEST(JsonArrayTest, ContainsAndComparesByValue)
{
    JsonArray array;
    array.append(1);
    array.append("s");
    // contains compares by value, so 1.0 finds 1 but the text "1" does not.
    EXPECT_TRUE(array.contains(1.0));
    EXPECT_TRUE(array.contains("s"));
    EXPECT_FALSE(array.contains("1"));
    JsonArray other;
    other.append(1.0);
    EXPECT_TRUE(array != other);
    other.append("s");
    // Array equality follows the order: ["s",1] differs from [1,"s"].
    EXPECT_TRUE(array == other);
    other.removeFirst();
    other.append(1);
    EXPECT_TRUE(array != other);
}

TEST(JsonArrayTest, StringListsGoInAsStringsAndComeOutAsDebugTexts)
{
    JsonArray array;
    array.append(42);
    // fromStringList replaces the earlier content, so the 42 is gone.
    array.fromStringList({"a", "b c"});
    EXPECT_EQ(array.size(), 2);
    EXPECT_EQ(JsonDocument(array).toJson(false), "[\"a\",\"b c\"]");
    // toStringList gives the debug text of each element, quotes included.
    EXPECT_EQ(array.toStringList(), (std::vector<std::string>{"\"a\"", "\"b c\""}));
    array.fromStringList({});
    EXPECT_TRUE(array.isEmpty());
}

TEST(JsonDebugTextTest, PrintsWithoutEscapingAndWithStreamNumbers)
{
    JsonObject object;
    object.setValue("a", "x\"y");
    // Debug text does not escape the inner quote, unlike toJson.
    EXPECT_EQ(object.toString(), "{\"a\":\"x\"y\"}");
    EXPECT_EQ(object.toStr(), object.toString());

    JsonArray numbers;
    for (double number : {1.7e12, 1234567.0, 0.1, 12.5, 3.0, 0.00001})
        numbers.append(number);
    // Numbers use the stream's default six significant digits, so 1234567 becomes 1.23457e+06 and
    // 1.7e12 gets an exponent, unlike toJson, which writes whole numbers in full.
    EXPECT_EQ(numbers.toString(), "[1.7e+12,1.23457e+06,0.1,12.5,3,1e-05]");
    EXPECT_EQ(numbers.toStringList()[0], "1.7e+12");

    JsonDocument document;
    document.fromJson("[{\"b\":[true,null],\"a\":\"\xc3\xa9\\n\"},false,[]]");
    // Debug text also sorts keys, writes parsed true and false as 1 and 0, and writes the decoded
    // line feed raw.
    EXPECT_EQ(document.array().toString(), "[{\"a\":\"\xc3\xa9\n\",\"b\":[1,null]},0,[]]");
    EXPECT_EQ(document.array().toStr(), document.array().toString());
    EXPECT_EQ(document.array().toStringList(),
              (std::vector<std::string>{"{\"a\":\"\xc3\xa9\n\",\"b\":[1,null]}", "0", "[]"}));
}

// Zone-dependent: the expected texts of each zone the tests run under.
struct ZoneCase {
    // The zone offset in milliseconds, as DateTime::diffTimeZone returns it.
    long long offset;
    const char* written;        // 1500000000123 written with fromDateTime
    long long foreignSuffixRead;  // "2017-07-14T02:40:00.123+09:00" read back
    long long invalidRead;        // a text that is no full date-time
};

const long long HOUR = 3600000;

// At -03:00 the suffix-less local 02:40 is UTC 05:40, hence the +3 h; the invalid read equals
// minus the offset, just as for a local time of zero.
const ZoneCase kZones[] = {
    {0, "2017-07-14T02:40:00.123Z", 1500000000123LL, 0},
    {-3 * HOUR, "2017-07-13T23:40:00.123-03:00", 1500000000123LL + 3 * HOUR, 3 * HOUR},
    {5 * HOUR + HOUR / 2, "2017-07-14T08:10:00.123+05:30", 1500000000123LL - 5 * HOUR - HOUR / 2,
     -5 * HOUR - HOUR / 2},
};

class JsonZone : public testing::Test {
protected:
    void SetUp() override
    {
        // Picks the row whose offset equals the process's zone offset; with no match, the ASSERT
        // in SetUp stops the test before any test body uses zone.
        for (const ZoneCase& c : kZones)
            if (c.offset == qel::DateTime::diffTimeZone())
                zone = &c;
        ASSERT_NE(zone, nullptr) << "run under TZ=UTC0, <-03>3 or <+0530>-5:30";
    }

    const ZoneCase* zone = nullptr;
};

TEST_F(JsonZone, WritesLocalTimeWithTheZoneSuffix)
{
    // A shift of 0 writes the time unchanged, and reading the text back gives the same
    // milliseconds.
    const JsonValue written = JsonValue().fromDateTime(1500000000123LL, 0);
    EXPECT_EQ(written.toStr(), zone->written);
    EXPECT_EQ(written.toDateTime(), 1500000000123LL);

    JsonObject record;
    record.setValue("time", JsonValue().fromDateTime(1500000000123LL, 0));
    EXPECT_EQ(compact(record), std::string("{\"time\":\"") + zone->written + "\"}");
    EXPECT_EQ(parseObject(compact(record).c_str()).value("time").toDateTime(), 1500000000123LL);
}

TEST_F(JsonZone, ShiftMovesTheWrittenTimeOnly)
{
    // A shift of 1000 writes the time 1000 ms later: the first 19 characters, date to seconds,
    // match a time 1 s on, the zone suffix after the milliseconds stays the same, and reading back
    // gives the shifted time.
    const std::string shifted = JsonValue().fromDateTime(1500000000123LL, 1000).toStr();
    const std::string plain = zone->written;
    EXPECT_EQ(shifted.substr(0, 19), JsonValue().fromDateTime(1500000001123LL, 0).toStr().substr(0, 19));
    EXPECT_EQ(shifted.substr(23), plain.substr(23));
    EXPECT_EQ(JsonValue(shifted).toDateTime(), 1500000001123LL);
}

TEST_F(JsonZone, ReadsTextAsLocalTimeIgnoringItsSuffix)
{
    // The +09:00 suffix is ignored: the text reads as local time, with or without the suffix.
    EXPECT_EQ(JsonValue("2017-07-14T02:40:00.123+09:00").toDateTime(), zone->foreignSuffixRead);
    EXPECT_EQ(JsonValue("2017-07-14T02:40:00.123").toDateTime(), zone->foreignSuffixRead);
    // A date without a time, an empty text, slashes and month 13 all read as the invalid date.
    for (const char* text : {"2017-07-14", "", "2017/07/14 02:40:00.123", "2017-13-14T02:40:00.123"})
        EXPECT_EQ(JsonValue(text).toDateTime(), zone->invalidRead) << text;
}

}  // namespace
