/*
 * Wraps Qt's JSON classes in value, object, array and document types that read leniently and
 * report problems without throwing. Each type holds one Qt value and forwards to it. Values cross
 * between the types through friend access to fObject and fArray, and texts cross the boundary as
 * UTF-8 std::strings. Parsing goes through JsonDocument::parse, which resets the document, lets Qt
 * parse, and checks a rejected text again wrapped in brackets to tell a lone scalar from bad JSON.
 * The object and array toString methods give debug texts built by writeDebug, while
 * JsonDocument::toJson gives Qt's own JSON.
 */
#include "qel/json.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/numeric.h"
#include "qel/string.h"

namespace qel {

namespace {

// Date-times travel as local time with this pattern and a zone suffix.
const char* const JSON_DATE_FORMAT = "yyyy-MM-ddTHH:mm:ss.zzz";
// The number of characters JSON_DATE_FORMAT produces (4+1+2+1+2+1+2+1+2+1+2+1+3), so cutting a
// date text at this length drops the zone suffix that fromDateTime appends.
const std::size_t JSON_DATE_LENGTH = 23;

// A null pointer gives a null QString instead of being handed to Qt; every char* key and the const
// char* constructor pass through here.
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// "Z" at UTC, else "+hh:mm" or "-hh:mm" for an offset in milliseconds.
std::string zoneSuffix(long long offset)
{
    if (offset == 0)
        return "Z";
    // Seconds below a whole minute are dropped by the division. Example: 19800000 ms gives 330
    // minutes and so "+05:30"; -3600000 gives 60 minutes and "-01:00".
    const long long minutes = std::llabs(offset) / 60000;
    return (offset > 0 ? "+" : "-") + String::intToStr(minutes / 60, 2, '0') + ":" +
           String::intToStr(minutes % 60, 2, '0');
}

// The debug printers: JSON-like texts for logs that escape nothing. Numbers
// take the stream's defaults (six significant digits) in the C locale.
void writeDebug(std::ostream& out, const QJsonValue& value);

// Elements are separated by commas with no blanks; an empty array prints as "[]".
void writeDebug(std::ostream& out, const QJsonArray& array)
{
    out << '[';
    for (int i = 0; i < array.size(); ++i) {
        if (i > 0)
            out << ',';
        writeDebug(out, array.at(i));
    }
    out << ']';
}

void writeDebug(std::ostream& out, const QJsonObject& object)
{
    out << '{';
    // Members come out in the object's iteration order, which is ascending key order.
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (member != object.begin())
            out << ',';
        out << '"' << utf8(member.key()) << "\":";
        writeDebug(out, member.value());
    }
    out << '}';
}

// Containers recurse into the overloads above, which call back here for each element, so nesting
// of any depth is printed.
void writeDebug(std::ostream& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out << "null";
        break;
    case QJsonValue::Bool:
        // A Bool from parsed text prints as 1 or 0, matching how JsonValue stores flags.
        out << (value.toBool() ? 1 : 0);
        break;
    case QJsonValue::Double:
        out << value.toDouble();
        break;
    case QJsonValue::String:
        out << '"' << utf8(value.toString()) << '"';
        break;
    case QJsonValue::Array:
        writeDebug(out, value.toArray());
        break;
    case QJsonValue::Object:
        writeDebug(out, value.toObject());
        break;
    case QJsonValue::Undefined:
        // Printed as a quoted marker so the output still shows a value at that place.
        out << "\"<undefined>\"";
        break;
    }
}

template <class Json>
std::string debugText(const Json& json)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a dot whatever the program's global locale is.
    out.imbue(std::locale::classic());
    writeDebug(out, json);
    return out.str();
}

// Qt's parser takes only an object or an array at the top, while a JSON text
// may be any value: a text is one value exactly when it is the single element
// of an array.
bool isSingleValue(const QByteArray& text)
{
    // The brackets add two bytes, so a text within two bytes of INT_MAX is refused rather than
    // grown past what a QByteArray holds.
    if (text.size() > std::numeric_limits<int>::max() - 2)
        return false;
    QJsonParseError error;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &error);
    // Example: "1" becomes "[1]" with one element, so true; "1,2" becomes "[1,2]" with two
    // elements and "" becomes "[]" with none, both false.
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

bool validIndex(const QJsonArray& array, int index)
{
    // Rejects negative indexes as well as any index at or past size(), so the -1 that last() uses
    // on an empty array fails here.
    return index >= 0 && index < array.size();
}

}  // namespace

// ---- JsonValue

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) : Object(other), fValue(other.fValue) {}
// Flags are written as numbers so that every JSON text shows 1 or 0.
JsonValue::JsonValue(bool flag) : fValue(flag ? 1 : 0) {}
JsonValue::JsonValue(double number) : fValue(number) {}
JsonValue::JsonValue(int number) : fValue(number) {}
// The wider integer types go through double, so magnitudes beyond 2^53 keep only 53 bits of
// precision; for example, 2^53+1 is stored as 2^53.
JsonValue::JsonValue(unsigned int number) : fValue(static_cast<double>(number)) {}
JsonValue::JsonValue(long number) : fValue(static_cast<double>(number)) {}
JsonValue::JsonValue(unsigned long number) : fValue(static_cast<double>(number)) {}
JsonValue::JsonValue(long long number) : fValue(static_cast<double>(number)) {}
JsonValue::JsonValue(unsigned long long number) : fValue(static_cast<double>(number)) {}
JsonValue::JsonValue(const char* text) : fValue(fromUtf8(text)) {}
// The size is passed along, so bytes after an embedded NUL are kept, whereas the const char*
// constructor reads only up to the first NUL.
JsonValue::JsonValue(const std::string& text)
    : fValue(QString::fromUtf8(text.data(), static_cast<int>(text.size())))
{
}
// Friend access to the container's Qt value makes it this value's content directly.
JsonValue::JsonValue(const JsonArray& array) : fValue(array.fArray) {}
JsonValue::JsonValue(const JsonObject& object) : fValue(object.fObject) {}
JsonValue::JsonValue(const QJsonValue& value) : fValue(value) {}
JsonValue::~JsonValue() = default;

// Every assignment replaces the value with what the matching constructor makes.
#define QEL_JSON_VALUE_ASSIGN(Type)                     \
    JsonValue& JsonValue::operator=(Type value)         \
    {                                                   \
        fValue = JsonValue(value).fValue;               \
        return *this;                                   \
    }

QEL_JSON_VALUE_ASSIGN(bool)
QEL_JSON_VALUE_ASSIGN(int)
QEL_JSON_VALUE_ASSIGN(long)
QEL_JSON_VALUE_ASSIGN(double)
QEL_JSON_VALUE_ASSIGN(const char*)
QEL_JSON_VALUE_ASSIGN(const std::string&)
QEL_JSON_VALUE_ASSIGN(const JsonArray&)
QEL_JSON_VALUE_ASSIGN(const JsonObject&)

#undef QEL_JSON_VALUE_ASSIGN

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    fValue = other.fValue;
    return *this;
}

QJsonValue JsonValue::toValue() const
{
    return fValue;
}

std::string JsonValue::toString() const
{
    const QJsonValue value = toValue();
    switch (value.type()) {
    case QJsonValue::String:
        return utf8(value.toString());
    case QJsonValue::Bool:
        return value.toBool() ? "1" : "0";
    case QJsonValue::Double:
        // A flag built by this class is stored as the number 1 or 0, so it takes this branch; the
        // Bool branch above serves flags from parsed text.
        return String::floatToStr(value.toDouble(), 0, false);
    default:
        return std::string();
    }
}

std::string JsonValue::toStr() const
{
    return toString();
}

int JsonValue::type() const
{
    // A flag built by this class reports TYPE_NUMBER, since it is stored as a number.
    switch (toValue().type()) {
    case QJsonValue::Bool:
        return TYPE_BOOL;
    case QJsonValue::Double:
        return TYPE_NUMBER;
    case QJsonValue::String:
        return TYPE_STRING;
    case QJsonValue::Array:
        return TYPE_ARRAY;
    case QJsonValue::Object:
        return TYPE_OBJECT;
    case QJsonValue::Undefined:
        return TYPE_UNDEFINED;
    default:
        return TYPE_NULL;
    }
}

// The kind queries of the held value.
#define QEL_JSON_VALUE_QUERY(name) \
    bool JsonValue::name() const \
    { \
        return toValue().name(); \
    }

QEL_JSON_VALUE_QUERY(isNull)
QEL_JSON_VALUE_QUERY(isBool)
QEL_JSON_VALUE_QUERY(isDouble)
QEL_JSON_VALUE_QUERY(isString)
QEL_JSON_VALUE_QUERY(isArray)
QEL_JSON_VALUE_QUERY(isObject)
QEL_JSON_VALUE_QUERY(isUndefined)

#undef QEL_JSON_VALUE_QUERY

bool JsonValue::toBool() const
{
    const QJsonValue value = toValue();
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0;  // not-a-number differs from 0
    case QJsonValue::String: {
        const QString text = value.toString();
        // Only "true" in any case or exactly "1" count; "yes", "2" or " 1" give false.
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
    }
    default:
        return false;
    }
}

double JsonValue::toDouble() const
{
    const QJsonValue value = toValue();
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::String:
        return String::strToDouble(utf8(value.toString()), 0);
    default:
        return 0;
    }
}

JsonArray JsonValue::toArray() const
{
    // A value of any other kind gives an empty array, as Qt's toArray does.
    return JsonArray(toValue().toArray());
}

JsonObject JsonValue::toObject() const
{
    return JsonObject(toValue().toObject());
}

long long JsonValue::toDateTime() const
{
    const QJsonValue value = toValue();
    switch (value.type()) {
    case QJsonValue::String:
        // A text such as "...+02:00" loses its suffix before parsing, so the instant is read as
        // local time whatever offset the text carries.
        return DateTime::strToDateTime(utf8(value.toString()).substr(0, JSON_DATE_LENGTH), JSON_DATE_FORMAT);
    case QJsonValue::Double:
        // A number is taken as milliseconds as it stands.
        return truncateSaturating<long long>(value.toDouble());
    default:
        return 0;
    }
}

bool JsonValue::operator==(const JsonValue& other) const
{
    // Qt compares the kinds first, so a flag stored as 1 equals the number 1 but not a parsed
    // true.
    return toValue() == other.toValue();
}

bool JsonValue::operator!=(const JsonValue& other) const
{
    return !(*this == other);
}

JsonValue& JsonValue::fromDateTime(long long milliseconds, int shift)
{
    // The suffix is the offset in force now, not at the instant written.
    *this = DateTime::dateTimeToStr(milliseconds, JSON_DATE_FORMAT, shift) + zoneSuffix(DateTime::diffTimeZone());
    // The sum above was assigned as a std::string, so the value is now a String whatever kind it
    // held before.
    return *this;
}

// ---- JsonObject

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject& other) : Object(other), fObject(other.fObject) {}
JsonObject::JsonObject(const QJsonObject& object) : fObject(object) {}
JsonObject::~JsonObject() = default;

std::string JsonObject::toString() const
{
    // Numbers keep six significant digits here, so 1234567 prints as 1.23457e+06; the text is for
    // reading, not for parsing back.
    return debugText(fObject);
}

std::string JsonObject::toStr() const
{
    return toString();
}

JsonObject& JsonObject::operator=(const JsonObject& other)
{
    fObject = other.fObject;
    return *this;
}

std::vector<std::string> JsonObject::keys() const
{
    std::vector<std::string> names;
    for (const QString& key : fObject.keys())
        names.push_back(utf8(key));
    return names;
}

int JsonObject::size() const
{
    return fObject.size();
}

bool JsonObject::isEmpty() const
{
    return fObject.isEmpty();
}

JsonValue JsonObject::value(const char* key) const
{
    // A missing key gives Qt's undefined value, which reads as 0, false or the empty text through
    // the JsonValue converters.
    return JsonValue(fObject.value(fromUtf8(key)));
}

JsonValue JsonObject::value(const std::string& key) const
{
    return value(key.c_str());
}

void JsonObject::setValue(const char* key, const JsonValue& value)
{
    // Qt's insert replaces an existing member of the same key, so keys stay unique.
    fObject.insert(fromUtf8(key), value.toValue());
}

void JsonObject::setValue(const std::string& key, const JsonValue& value)
{
    setValue(key.c_str(), value);
}

void JsonObject::remove(const char* key)
{
    // Removing a key that is not present does nothing.
    fObject.remove(fromUtf8(key));
}

void JsonObject::remove(const std::string& key)
{
    remove(key.c_str());
}

JsonValue JsonObject::take(const char* key)
{
    // Removes and returns the member; a missing key gives an undefined value and leaves the object
    // unchanged.
    return JsonValue(fObject.take(fromUtf8(key)));
}

JsonValue JsonObject::take(const std::string& key)
{
    return take(key.c_str());
}

bool JsonObject::contains(const char* key) const
{
    return fObject.contains(fromUtf8(key));
}

bool JsonObject::contains(const std::string& key) const
{
    return contains(key.c_str());
}

bool JsonObject::operator==(const JsonObject& other) const
{
    return fObject == other.fObject;
}

bool JsonObject::operator!=(const JsonObject& other) const
{
    return !(*this == other);
}

// ---- JsonArray

JsonArray::JsonArray() = default;
JsonArray::JsonArray(const JsonArray& other) : Object(other), fArray(other.fArray) {}
JsonArray::JsonArray(const QJsonArray& array) : fArray(array) {}
JsonArray::~JsonArray() = default;

std::string JsonArray::toString() const
{
    return debugText(fArray);
}

std::string JsonArray::toStr() const
{
    return toString();
}

JsonArray& JsonArray::operator=(const JsonArray& other)
{
    fArray = other.fArray;
    return *this;
}

int JsonArray::size() const
{
    return fArray.size();
}

bool JsonArray::isEmpty() const
{
    return fArray.isEmpty();
}

JsonValue JsonArray::at(int index) const
{
    // An index outside 0 to size()-1 never reaches Qt's at; an explicit undefined value is built
    // instead.
    return validIndex(fArray, index) ? JsonValue(fArray.at(index)) : JsonValue(QJsonValue(QJsonValue::Undefined));
}

JsonValue JsonArray::first() const
{
    return at(0);
}

JsonValue JsonArray::last() const
{
    // On an empty array the index is -1, which at() turns into an undefined value.
    return at(size() - 1);
}

void JsonArray::prepend(const JsonValue& value)
{
    fArray.prepend(value.toValue());
}

void JsonArray::append(const JsonValue& value)
{
    fArray.append(value.toValue());
}

void JsonArray::removeAt(int index)
{
    if (validIndex(fArray, index))
        fArray.removeAt(index);
}

JsonValue JsonArray::takeAt(int index)
{
    // The element is read before removal, since afterwards this index holds its successor. Outside
    // the range, the result is undefined and nothing is removed.
    const JsonValue taken = at(index);
    removeAt(index);
    return taken;
}

void JsonArray::removeFirst()
{
    removeAt(0);
}

void JsonArray::removeLast()
{
    // On an empty array the index is -1, so nothing is removed.
    removeAt(size() - 1);
}

// Qt aborts on positions outside the array; clamping keeps the value.
void JsonArray::insert(int index, const JsonValue& value)
{
    // Example: with three elements, index 7 appends at position 3 and index -2 prepends at
    // position 0.
    fArray.insert(qBound(0, index, fArray.size()), value.toValue());
}

void JsonArray::replace(int index, const JsonValue& value)
{
    // Unlike insert, an index outside the array is ignored, so replace never grows the array.
    if (validIndex(fArray, index))
        fArray.replace(index, value.toValue());
}

bool JsonArray::contains(const JsonValue& value) const
{
    // Uses Qt's value equality, so the number 1 does not match a parsed true.
    return fArray.contains(value.toValue());
}

JsonValue JsonArray::value(int index) const
{
    return at(index);
}

void JsonArray::setValue(int index, const JsonValue& value)
{
    // Shares replace's rule: an out-of-range index is ignored.
    replace(index, value);
}

bool JsonArray::operator==(const JsonArray& other) const
{
    return fArray == other.fArray;
}

bool JsonArray::operator!=(const JsonArray& other) const
{
    return !(*this == other);
}

std::vector<std::string> JsonArray::toStringList() const
{
    std::vector<std::string> texts;
    // Strings keep their quotes here, so fromStringList does not restore the list: an element "a"
    // comes back as a string holding the quote marks too.
    for (const QJsonValue& element : fArray)
        texts.push_back(debugText(element));
    return texts;
}

void JsonArray::fromStringList(const std::vector<std::string>& texts)
{
    // Built aside and assigned at the end, so the old elements are dropped even when texts is
    // empty.
    QJsonArray strings;
    for (const std::string& text : texts)
        strings.append(JsonValue(text).toValue());
    fArray = strings;
}

// ---- JsonDocument

JsonDocument::JsonDocument() = default;
JsonDocument::JsonDocument(const JsonDocument& other) : Object(other), fDocument(other.fDocument) {}
JsonDocument::JsonDocument(const QJsonDocument& document) : fDocument(document) {}
JsonDocument::JsonDocument(const JsonObject& object) : fDocument(object.fObject) {}
JsonDocument::JsonDocument(const JsonArray& array) : fDocument(array.fArray) {}
JsonDocument::~JsonDocument() = default;

std::string JsonDocument::toString() const
{
    return toJson(false);
}

std::string JsonDocument::toStr() const
{
    return toString();
}

JsonDocument& JsonDocument::operator=(const JsonDocument& other)
{
    fDocument = other.fDocument;
    return *this;
}

JsonDocument& JsonDocument::operator=(const JsonObject& object)
{
    setObject(object);
    return *this;
}

JsonDocument& JsonDocument::operator=(const JsonArray& array)
{
    setArray(array);
    return *this;
}

bool JsonDocument::isEmpty() const
{
    return fDocument.isEmpty();
}

bool JsonDocument::isArray() const
{
    return fDocument.isArray();
}

bool JsonDocument::isObject() const
{
    return fDocument.isObject();
}

bool JsonDocument::isNull() const
{
    return fDocument.isNull();
}

std::string JsonDocument::toJson(bool indented) const
{
    // A null document, such as one left by a failed parse or by a scalar text, gives the empty
    // text.
    if (fDocument.isNull())
        return std::string();
    // Qt's output bytes are UTF-8 and go into the std::string unchanged.
    return fDocument.toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact).toStdString();
}

JsonObject JsonDocument::object() const
{
    // A document holding an array gives an empty object here, as Qt's object() does.
    return JsonObject(fDocument.object());
}

JsonArray JsonDocument::array() const
{
    return JsonArray(fDocument.array());
}

void JsonDocument::setObject(const JsonObject& object)
{
    // Replaces whatever was at the top, array or object.
    fDocument.setObject(object.fObject);
}

void JsonDocument::setArray(const JsonArray& array)
{
    fDocument.setArray(array.fArray);
}

bool JsonDocument::operator==(const JsonDocument& other) const
{
    return fDocument == other.fDocument;
}

bool JsonDocument::operator!=(const JsonDocument& other) const
{
    return !(*this == other);
}

JsonParseError JsonDocument::parse(const void* bytes, unsigned long length)
{
    // Reset first, so every early return and every failed parse leaves the document null instead
    // of holding the previous text's result.
    fDocument = QJsonDocument();
    QJsonParseError error{};
    // Qt's byte arrays hold at most INT_MAX bytes; a longer text is not parsed.
    if (length > static_cast<unsigned long>(std::numeric_limits<int>::max())) {
        // The reason is Qt's own wording for this case; the offset is 0 because nothing was read.
        error.error = QJsonParseError::DocumentTooLarge;
        return {utf8(error.errorString()), 0};
    }
    // A null pointer parses as the empty text, which both Qt and isSingleValue reject, so an error
    // is reported.
    const QByteArray text = bytes ? QByteArray(static_cast<const char*>(bytes), static_cast<int>(length))
                                  : QByteArray();
    fDocument = QJsonDocument::fromJson(text, &error);
    // Qt rejects any top-level scalar; the second check turns a text such as "1" into success with
    // a null document, while "1 2" still fails.
    if (error.error == QJsonParseError::NoError || isSingleValue(text))
        return {};
    // Qt may count one byte past the end of a text cut short in a string.
    return {utf8(error.errorString()), std::min(error.offset, text.size())};
}

void JsonDocument::fromRawData(const void* bytes, unsigned long length)
{
    // The result of parse is dropped, so a caller learns of a failure only through isNull().
    parse(bytes, length);
}

void JsonDocument::fromJson(const char* text)
{
    // A null pointer gives length 0 and null bytes, so the document ends up null.
    fromRawData(text, text ? std::strlen(text) : 0);
}

void JsonDocument::fromJson(const std::string& text)
{
    // c_str() ends at the first NUL, so an embedded NUL cuts the text there.
    fromJson(text.c_str());
}

}  // namespace qel
