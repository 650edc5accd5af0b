#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {

class JsonArray;
class JsonObject;

// One JSON value with the lenient readings the data model relies on: a
// missing member reads as 0, false or the empty text, numbers may arrive as
// text and flags as numbers. Flags are written as the numbers 1 and 0.
class JsonValue : public Object {
public:
    // Results of type().
    enum : int {
        TYPE_NULL = 0,
        TYPE_BOOL = 1,
        TYPE_NUMBER = 2,
        TYPE_STRING = 3,
        TYPE_ARRAY = 4,
        TYPE_OBJECT = 5,
        TYPE_UNDEFINED = 6
    };

    JsonValue();
    JsonValue(const JsonValue& other);
    JsonValue(bool flag);
    JsonValue(double number);
    JsonValue(int number);
    JsonValue(unsigned int number);
    JsonValue(long number);
    JsonValue(unsigned long number);
    JsonValue(long long number);
    JsonValue(unsigned long long number);
    JsonValue(const char* text);
    JsonValue(const std::string& text);
    JsonValue(const JsonArray& array);
    JsonValue(const JsonObject& object);
    explicit JsonValue(const QJsonValue& value);
    ~JsonValue() override;

    // The value's text: a string as is, a flag as "1" or "0", a number rounded
    // to a whole number; any other kind gives the empty text.
    std::string toString() const override;
    std::string toStr() const override;

    virtual QJsonValue toValue() const;
    virtual JsonValue& operator=(const JsonValue& other);
    virtual JsonValue& operator=(bool flag);
    virtual JsonValue& operator=(int number);
    virtual JsonValue& operator=(long number);
    virtual JsonValue& operator=(double number);
    virtual JsonValue& operator=(const char* text);
    virtual JsonValue& operator=(const std::string& text);
    virtual JsonValue& operator=(const JsonArray& array);
    virtual JsonValue& operator=(const JsonObject& object);
    virtual int type() const;
    virtual bool isNull() const;
    virtual bool isBool() const;
    virtual bool isDouble() const;
    virtual bool isString() const;
    virtual bool isArray() const;
    virtual bool isObject() const;
    virtual bool isUndefined() const;
    virtual bool toBool() const;
    virtual double toDouble() const;
    virtual JsonArray toArray() const;
    virtual JsonObject toObject() const;
    // Milliseconds since the epoch, from a "yyyy-MM-ddTHH:mm:ss.zzz" text read
    // as local time (a zone suffix is ignored) or from a number.
    virtual long long toDateTime() const;
    virtual bool operator==(const JsonValue& other) const;
    virtual bool operator!=(const JsonValue& other) const;
    // Makes this value the text of the local time of milliseconds + shift,
    // followed by "Z" or the current local offset as +hh:mm or -hh:mm.
    virtual JsonValue& fromDateTime(long long milliseconds, int shift);

private:
    QJsonValue fValue;
};

// Members kept in ascending key order whatever the order of insertion.
// Keys are UTF-8; a null key is the empty key.
class JsonObject : public Object {
public:
    JsonObject();
    JsonObject(const JsonObject& other);
    explicit JsonObject(const QJsonObject& object);
    ~JsonObject() override;

    // Debug text for logs: JSON-like, nothing escaped.
    std::string toString() const override;
    std::string toStr() const override;

    virtual JsonObject& operator=(const JsonObject& other);
    virtual std::vector<std::string> keys() const;
    virtual int size() const;
    virtual bool isEmpty() const;
    // An undefined value when the key is missing.
    virtual JsonValue value(const char* key) const;
    virtual JsonValue value(const std::string& key) const;
    virtual void setValue(const char* key, const JsonValue& value);
    virtual void setValue(const std::string& key, const JsonValue& value);
    virtual void remove(const char* key);
    virtual void remove(const std::string& key);
    virtual JsonValue take(const char* key);
    virtual JsonValue take(const std::string& key);
    virtual bool contains(const char* key) const;
    virtual bool contains(const std::string& key) const;
    virtual bool operator==(const JsonObject& other) const;
    virtual bool operator!=(const JsonObject& other) const;

private:
    friend class JsonValue;
    friend class JsonDocument;
    QJsonObject fObject;
};

// Elements indexed from 0; reading outside the array gives an undefined value
// and changing outside it does nothing.
class JsonArray : public Object {
public:
    JsonArray();
    JsonArray(const JsonArray& other);
    explicit JsonArray(const QJsonArray& array);
    ~JsonArray() override;

    // Debug text for logs: JSON-like, nothing escaped.
    std::string toString() const override;
    std::string toStr() const override;

    virtual JsonArray& operator=(const JsonArray& other);
    virtual int size() const;
    virtual bool isEmpty() const;
    virtual JsonValue at(int index) const;
    virtual JsonValue first() const;
    virtual JsonValue last() const;
    virtual void prepend(const JsonValue& value);
    virtual void append(const JsonValue& value);
    virtual void removeAt(int index);
    virtual JsonValue takeAt(int index);
    virtual void removeFirst();
    virtual void removeLast();
    // Before position index; an index outside 0 to size() is clamped to it.
    virtual void insert(int index, const JsonValue& value);
    virtual void replace(int index, const JsonValue& value);
    virtual bool contains(const JsonValue& value) const;
    virtual JsonValue value(int index) const;
    virtual void setValue(int index, const JsonValue& value);
    virtual bool operator==(const JsonArray& other) const;
    virtual bool operator!=(const JsonArray& other) const;
    // Each element's debug text: string elements come back in double quotes.
    virtual std::vector<std::string> toStringList() const;
    // Replaces the content with one string per text.
    virtual void fromStringList(const std::vector<std::string>& texts);

private:
    friend class JsonValue;
    friend class JsonDocument;
    QJsonArray fArray;
};

// What a parse found wrong with a text: nothing (an empty reason), or the
// parser's reason and the byte offset at which it gave up, from 0 to the
// text's length.
struct JsonParseError {
    std::string reason;
    long offset = 0;

    bool failed() const { return !reason.empty(); }
};

// A parsed or built JSON document with an object or an array at the top.
// A text that does not parse leaves the document null; nothing is thrown.
class JsonDocument : public Object {
public:
    JsonDocument();
    JsonDocument(const JsonDocument& other);
    explicit JsonDocument(const QJsonDocument& document);
    explicit JsonDocument(const JsonObject& object);
    explicit JsonDocument(const JsonArray& array);
    ~JsonDocument() override;

    // toJson(false).
    std::string toString() const override;
    std::string toStr() const override;

    virtual JsonDocument& operator=(const JsonDocument& other);
    virtual JsonDocument& operator=(const JsonObject& object);
    virtual JsonDocument& operator=(const JsonArray& array);
    virtual bool isEmpty() const;
    virtual bool isArray() const;
    virtual bool isObject() const;
    virtual bool isNull() const;
    // Compact (no white space, no final line feed) or indented by four
    // blanks; the empty text for a null document.
    virtual std::string toJson(bool indented) const;
    virtual JsonObject object() const;
    virtual JsonArray array() const;
    virtual void setObject(const JsonObject& object);
    virtual void setArray(const JsonArray& array);
    virtual bool operator==(const JsonDocument& other) const;
    virtual bool operator!=(const JsonDocument& other) const;
    // Parses `length` bytes as one JSON text and says what was wrong with it.
    // A text that is a single value other than an object or an array (1,
    // "on", null) is JSON, so no error, but it leaves the document null: the
    // document holds an object or an array only.
    virtual JsonParseError parse(const void* bytes, unsigned long length);
    // parse() without its error.
    virtual void fromRawData(const void* bytes, unsigned long length);
    virtual void fromJson(const char* text);
    virtual void fromJson(const std::string& text);

private:
    QJsonDocument fDocument;
};

}  // namespace qel
