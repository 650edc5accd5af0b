#include "qel/variant.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <cstdint>

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/numeric.h"
#include "qel/string.h"

namespace qel {

namespace {

// Text forms of date kinds, and the pattern text kinds are read back with.
const char* const TEXT_DATE_FORMAT = "yyyy/MM/dd HH:mm:ss.zzz";

// The held kinds grouped by the conversion rules they share.
enum class Kind { Other, Bool, Signed, Unsigned, Double, Char, Text, Date };

// Sorts by the held type id. An empty Variant reports QMetaType::UnknownType and, like any type
// not listed here, lands in Other, where each conversion uses QVariant's own rules.
Kind kindOf(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Kind::Unsigned;
    case QMetaType::Double:
        return Kind::Double;
    case QMetaType::QChar:
        return Kind::Char;
    case QMetaType::QString:
    // Lists, byte arrays and URLs count as text, so the number conversions parse what toStr
    // renders for them: a comma-joined list, lowercase hex or the URL string.
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return Kind::Text;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return Kind::Date;
    default:
        return Kind::Other;
    }
}

// The low 32 bits, two's complement.
int cutToInt(unsigned long long value)
{
    // Keeps only the low 32 bits before taking the signed view: 4294967297 gives 1, and 4294967295
    // gives -1.
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

unsigned int cutToUInt(unsigned long long value)
{
    // Same cut without the sign: 4294967296 gives 0, and -1 passed in as its unsigned form gives
    // 4294967295.
    return static_cast<std::uint32_t>(value);
}

// Qt's characters beyond Latin-1 have no one-byte form.
char latin1(QChar character)
{
    // QLatin1Char maps each byte to the code point of the same number, so a char stored by the
    // char constructor comes back as the same byte. Anything above 255 gives '\0'.
    return character.unicode() < 256 ? static_cast<char>(character.unicode()) : '\0';
}

char firstCharOf(const std::string& text)
{
    // An empty string gives '\0' instead of reading front() of nothing.
    return text.empty() ? '\0' : text.front();
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const char* text)
{
    // A null pointer gives an empty QString without reaching fromUtf8.
    return text ? QString::fromUtf8(text) : QString();
}

// A date-time the container cannot make (a lone time, a map) counts as 0.
long long millisecondsOf(const QDateTime& dateTime)
{
    return dateTime.isValid() ? dateTime.toMSecsSinceEpoch() : 0;
}

}  // namespace

// toLong and toULong return toLLong and toULLong unchanged, and the long constructors widen to
// qlonglong; this check keeps both from dropping bits.
static_assert(sizeof(long) == sizeof(long long), "long is 64-bit on the supported platforms");

// Each constructor performs the matching assignment.
#define QEL_VARIANT_FROM(Type, held)                \
    Variant::Variant(Type value)                    \
    {                                               \
        *this = value;                              \
    }                                               \
    Variant& Variant::operator=(Type value)         \
    {                                               \
        fValue = held;                              \
        return *this;                               \
    }

// Inside a constructor the virtual assignment resolves to Variant's own, so no subclass override
// runs during construction. A float is held as QMetaType::Float, which kindOf puts in Other. A
// char goes through QLatin1Char so latin1() gives the byte back, text is read as UTF-8, and a byte
// vector keeps its raw bytes as a QByteArray.
QEL_VARIANT_FROM(int, QVariant(value))
QEL_VARIANT_FROM(unsigned int, QVariant(value))
QEL_VARIANT_FROM(long, QVariant(static_cast<qlonglong>(value)))
QEL_VARIANT_FROM(unsigned long, QVariant(static_cast<qulonglong>(value)))
QEL_VARIANT_FROM(long long, QVariant(static_cast<qlonglong>(value)))
QEL_VARIANT_FROM(unsigned long long, QVariant(static_cast<qulonglong>(value)))
QEL_VARIANT_FROM(char, QVariant(QChar(QLatin1Char(value))))
QEL_VARIANT_FROM(bool, QVariant(value))
QEL_VARIANT_FROM(float, QVariant(value))
QEL_VARIANT_FROM(double, QVariant(value))
QEL_VARIANT_FROM(const char*, QVariant(fromUtf8(value)))
QEL_VARIANT_FROM(const std::string&, QVariant(fromUtf8(value.c_str())))
QEL_VARIANT_FROM(const std::vector<unsigned char>&,
                 QVariant(QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<int>(value.size()))))

#undef QEL_VARIANT_FROM

Variant::Variant() = default;

// Copies the Object base as well as the value, while the copy assignment replaces only the value
// and leaves the target's Object part as it was.
Variant::Variant(const Variant& other) : Object(other), fValue(other.fValue) {}

Variant::Variant(const QVariant& value) : fValue(value) {}

Variant::~Variant() = default;

Variant& Variant::operator=(const Variant& other)
{
    fValue = other.fValue;
    return *this;
}

Variant& Variant::operator=(const QVariant& value)
{
    fValue = value;
    return *this;
}

QVariant Variant::toQVariant() const
{
    return fValue;
}

// Held as a QDateTime, so toDateTime reads the same milliseconds back through millisecondsOf.
Variant& Variant::fromDateTime(long long milliseconds)
{
    fValue = QDateTime::fromMSecsSinceEpoch(milliseconds);
    return *this;
}

std::string Variant::toString() const
{
    // Both of Object's text hooks give the same result.
    return toStr();
}

int Variant::toInt() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        // Both integer kinds go through toLLong and are cut to 32 bits, so 4294967295 stored
        // unsigned gives -1.
        return cutToInt(static_cast<unsigned long long>(toLLong()));
    case Kind::Double:
        return truncateSaturating<int>(toDouble());
    case Kind::Char:
    case Kind::Text:
        // A char reads as its one-character text, so the char '7' is parsed as "7".
        return String::strToInt(toStr(), 0);
    case Kind::Date:
        // A date is taken as epoch milliseconds and keeps its low 32 bits, so an instant more than
        // 2^31 milliseconds from the epoch wraps.
        return cutToInt(static_cast<unsigned long long>(toDateTime()));
    case Kind::Other:
        break;
    }
    // Unlisted types use QVariant's own toInt.
    return fValue.toInt();
}

unsigned int Variant::toUInt() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        return cutToUInt(toULLong());
    case Kind::Double:
        // A double is truncated to long long first and then cut, so -1.0 gives 4294967295 instead
        // of 0.
        return cutToUInt(static_cast<unsigned long long>(truncateSaturating<long long>(toDouble())));
    case Kind::Char:
    case Kind::Text:
        return String::strToUInt(toStr(), 0);
    case Kind::Date:
        return cutToUInt(static_cast<unsigned long long>(toDateTime()));
    case Kind::Other:
        break;
    }
    return fValue.toUInt();
}

long Variant::toLong() const
{
    return toLLong();
}

unsigned long Variant::toULong() const
{
    return toULLong();
}

long long Variant::toLLong() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
        return fValue.toLongLong();
    case Kind::Unsigned:
        // A stored unsigned above LLONG_MAX comes back negative: 18446744073709551615 gives -1.
        return static_cast<long long>(fValue.toULongLong());
    case Kind::Double:
        return truncateSaturating<long long>(toDouble());
    case Kind::Char:
    case Kind::Text:
        return String::strToLLong(toStr(), 0);
    case Kind::Date:
        return toDateTime();
    case Kind::Other:
        break;
    }
    return fValue.toLongLong();
}

unsigned long long Variant::toULLong() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
        return static_cast<unsigned long long>(fValue.toLongLong());
    case Kind::Unsigned:
        return fValue.toULongLong();
    case Kind::Double: {
        // Negative values wrap as the signed truncation does.
        const double value = toDouble();
        // -1.0 takes the signed path to -1 and then becomes 18446744073709551615. Non-negative
        // values are truncated as unsigned long long directly.
        return value < 0 ? static_cast<unsigned long long>(truncateSaturating<long long>(value))
                         : truncateSaturating<unsigned long long>(value);
    }
    case Kind::Char:
    case Kind::Text:
        return String::strToULLong(toStr(), 0);
    case Kind::Date:
        return static_cast<unsigned long long>(toDateTime());
    case Kind::Other:
        break;
    }
    return fValue.toULongLong();
}

float Variant::toFloat() const
{
    switch (kindOf(fValue)) {
    case Kind::Char:
    case Kind::Text:
        return String::strToFloat(toStr(), 0);
    case Kind::Double:
    case Kind::Other:
        return fValue.toFloat();
    default:
        return static_cast<float>(toDouble());
    }
}

double Variant::toDouble() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        return static_cast<double>(toLLong());
    case Kind::Char:
    case Kind::Text:
        return String::strToDouble(toStr(), 0);
    case Kind::Date:
        // A date gives its epoch milliseconds as a double.
        return static_cast<double>(toDateTime());
    case Kind::Double:
    case Kind::Other:
        break;
    }
    return fValue.toDouble();
}

char Variant::toChar() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        // A bool gives the digit character, matching toStr's "1" and "0".
        return fValue.toBool() ? '1' : '0';
    case Kind::Signed:
    case Kind::Unsigned:
        // A number gives the first character of the text toStr writes for a signed value, so 42
        // gives '4'.
        return firstCharOf(String::intToStr(toLLong(), 0, '0'));
    case Kind::Double:
        return firstCharOf(String::floatToStr(toDouble(), 0, false));
    case Kind::Text:
        return firstCharOf(toStr());
    case Kind::Date:
        return firstCharOf(String::intToStr(toDateTime(), 0, '0'));
    case Kind::Char:
    case Kind::Other:
        break;
    }
    // A char, and any unlisted type QVariant can turn into one, ends as a Latin-1 byte or '\0'.
    return latin1(fValue.toChar());
}

bool Variant::toBool() const
{
    switch (kindOf(fValue)) {
    case Kind::Signed:
        return toLLong() != 0;
    case Kind::Unsigned:
        return toULLong() != 0;
    case Kind::Double:
        return toDouble() != 0;  // not-a-number differs from 0
    case Kind::Char:
    case Kind::Text:
        // Only decimal numbers count: the word "true" reads as false.
        return String::strToInt(toStr(), 0) != 0;
    case Kind::Date:
        return toDateTime() != 0;
    case Kind::Bool:
    case Kind::Other:
        break;
    }
    return fValue.toBool();
}

long long Variant::toDateTime() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        // Bools and integers are taken as milliseconds already, so true reads as 1 ms after the
        // epoch.
        return fValue.toBool() ? 1 : 0;
    case Kind::Signed:
    case Kind::Unsigned:
        return toLLong();
    case Kind::Double:
        return truncateSaturating<long long>(toDouble());
    case Kind::Char:
    case Kind::Text:
        // Text is parsed with the pattern toStr writes date kinds in, so a date rendered by toStr
        // and stored as text is read back in the same layout.
        return DateTime::strToDateTime(toStr(), TEXT_DATE_FORMAT);
    case Kind::Date:
    case Kind::Other:
        break;
    }
    return millisecondsOf(fValue.toDateTime());
}

std::string Variant::toStr() const
{
    switch (kindOf(fValue)) {
    case Kind::Bool:
        return fValue.toBool() ? "1" : "0";
    case Kind::Signed:
        return String::intToStr(toLLong(), 0, '0');
    case Kind::Unsigned:
        // Written from toULLong rather than toLLong, which would turn values above LLONG_MAX
        // negative.
        return String::intToStr(toULLong(), 0, '0');
    case Kind::Double:
        return String::floatToStr(toDouble(), 0, false);
    case Kind::Char:
        // One byte from latin1(): '\0' for a character above 255.
        return std::string(1, toChar());
    case Kind::Date:
        // Dates go through epoch milliseconds, so a QDate is printed from its midnight.
        return DateTime::dateTimeToStr(toDateTime(), TEXT_DATE_FORMAT, 0);
    case Kind::Text:
        switch (fValue.userType()) {
        case QMetaType::QStringList:
            // Elements are joined as they are: ["a","b"] gives "a,b", and a comma inside an
            // element is not escaped.
            return utf8(fValue.toStringList().join(QLatin1Char(',')));
        case QMetaType::QByteArray:
            // Bytes are shown as lowercase hex, so {0x01, 0xAB} gives "01ab"; toBinary gives the
            // raw bytes instead.
            return fValue.toByteArray().toHex().toStdString();
        case QMetaType::QUrl:
            return utf8(fValue.toUrl().toString());
        default:
            break;
        }
        break;
    case Kind::Other:
        break;
    }
    // QString and unlisted types use QVariant's toString, which is empty for an empty Variant.
    return utf8(fValue.toString());
}

std::vector<std::string> Variant::toStrList() const
{
    // Anything but a list gives exactly one element, and an empty Variant gives one empty string.
    if (fValue.userType() != QMetaType::QStringList)
        return {toStr()};
    std::vector<std::string> texts;
    for (const QString& element : fValue.toStringList())
        texts.push_back(utf8(element));
    return texts;
}

std::vector<unsigned char> Variant::toBinary() const
{
    // A byte array gives its raw bytes, not the hex toStr shows.
    if (fValue.userType() == QMetaType::QByteArray) {
        const QByteArray bytes = fValue.toByteArray();
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }
    // Every other kind gives the UTF-8 bytes of toStr, with no terminating zero.
    const std::string text = toStr();
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace qel
