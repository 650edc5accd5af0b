/*
 * Checks qel::Variant. A table gives one held value of each kind with what every conversion should
 * return, and a value-parameterized suite runs all the conversions on each row. The further tests
 * cover the QMetaType each constructor picks, assignment and copies, text stored as UTF-8 up to
 * the first NUL, char as a single byte, NaN, saturation of large doubles, string lists and binary
 * forms.
 */
#include <QDate>
#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/variant.h"

// Runs under TZ=UTC0 (tests/qel/variant.cmake): date kinds print local time.

namespace {

using qel::Variant;

// Spelled out once, since the largest unsigned value appears in several rows and tests.
const unsigned long long ULLONG_MAX_VALUE = std::numeric_limits<unsigned long long>::max();

// Date-time values are set through fromDateTime, which takes milliseconds since the epoch.
Variant dateTimeVariant(long long milliseconds)
{
    Variant value;
    value.fromDateTime(milliseconds);
    return value;
}

// Every conversion of one held value.
struct ConversionCase {
    const char* name;
    Variant value;
    int toInt;
    unsigned int toUInt;
    // Also the expected toLong result, so the suite assumes long holds 64 bits, as for 4294967297.
    long long toLLong;
    // Also the expected toULong result.
    unsigned long long toULLong;
    double toDouble;
    float toFloat;
    char toChar;
    bool toBool;
    const char* toStr;
    long long toDateTime;
};

// Dates read from text that is not a date give the invalid date: 0 at UTC.
const ConversionCase kConversions[] = {
    {"empty", Variant(), 0, 0, 0, 0, 0, 0, '\0', false, "", 0},
    {"bool true", Variant(true), 1, 1, 1, 1, 1, 1, '1', true, "1", 1},
    {"bool false", Variant(false), 0, 0, 0, 0, 0, 0, '0', false, "0", 0},
    {"int -1 wraps as unsigned", Variant(-1), -1, 4294967295u, -1, ULLONG_MAX_VALUE, -1, -1, '-', true, "-1", -1},
    {"uint max cut to int", Variant(4294967295u), -1, 4294967295u, 4294967295LL, 4294967295ULL, 4294967295.0,
     4294967295.0f, '4', true, "4294967295", 4294967295LL},
    {"long long cut to 32 bits", Variant(4294967297LL), 1, 1, 4294967297LL, 4294967297ULL, 4294967297.0,
     4294967297.0f, '4', true, "4294967297", 4294967297LL},
    // Unsigned 64-bit values become numbers through their signed reading.
    {"unsigned long long max", Variant(ULLONG_MAX_VALUE), -1, 4294967295u, -1, ULLONG_MAX_VALUE, -1, -1, '-', true,
     "18446744073709551615", -1},
    {"double 2.9 truncates, prints rounded", Variant(2.9), 2, 2, 2, 2, 2.9, 2.9f, '3', true, "3", 2},
    {"double -2.9", Variant(-2.9), -2, 4294967294u, -2, ULLONG_MAX_VALUE - 1, -2.9, -2.9f, '-', true, "-3", -2},
    {"double 2.5 rounds half away", Variant(2.5), 2, 2, 2, 2, 2.5, 2.5f, '3', true, "3", 2},
    {"double 0.4", Variant(0.4), 0, 0, 0, 0, 0.4, 0.4f, '0', true, "0", 0},
    // A float is none of the named kinds: Qt's own conversions apply, which round.
    {"float 2.5", Variant(2.5f), 3, 3, 3, 3, 2.5, 2.5f, '\x03', true, "2.5", 0},
    {"char x", Variant('x'), 0, 0, 0, 0, 0, 0, 'x', false, "x", 0},
    {"char 7", Variant('7'), 7, 7, 7, 7, 7, 7, '7', true, "7", 0},
    {"string 42 between blanks", Variant(" 42 "), 42, 42, 42, 42, 42, 42, ' ', true, " 42 ", 0},
    {"string 42abc", Variant("42abc"), 0, 0, 0, 0, 0, 0, '4', false, "42abc", 0},
    {"string 0x10", Variant("0x10"), 0, 0, 0, 0, 0, 0, '0', false, "0x10", 0},
    {"string 1.5 is no integer", Variant("1.5"), 0, 0, 0, 0, 1.5, 1.5f, '1', false, "1.5", 0},
    {"string -1 is no unsigned", Variant(std::string("-1")), -1, 0, -1, 0, -1, -1, '-', true, "-1", 0},
    {"string 2", Variant("2"), 2, 2, 2, 2, 2, 2, '2', true, "2", 0},
    // Only decimal numbers count as flags.
    {"string true is not a flag", Variant("true"), 0, 0, 0, 0, 0, 0, 't', false, "true", 0},
    {"string beyond float", Variant("1e39"), 0, 0, 0, 0, 1e39, 0, '1', false, "1e39", 0},
    {"string date", Variant("2017/07/14 02:40:00.123"), 0, 0, 0, 0, 0, 0, '2', false, "2017/07/14 02:40:00.123",
     1500000000123LL},
    {"null text", Variant(static_cast<const char*>(nullptr)), 0, 0, 0, 0, 0, 0, '\0', false, "", 0},
    {"string list", Variant(QVariant(QStringList{"a", "b"})), 0, 0, 0, 0, 0, 0, 'a', false, "a,b", 0},
    {"string list of one number", Variant(QVariant(QStringList{"12"})), 12, 12, 12, 12, 12, 12, '1', true, "12", 0},
    {"bytes print as hex", Variant(std::vector<unsigned char>{0x01, 0xAB}), 0, 0, 0, 0, 0, 0, '0', false, "01ab", 0},
    // Bytes are read through their hexadecimal text.
    {"bytes read as their hex text", Variant(std::vector<unsigned char>{0x12}), 12, 12, 12, 12, 12, 12, '1', true,
     "12", 0},
    {"url", Variant(QVariant(QUrl("http://host/a b"))), 0, 0, 0, 0, 0, 0, 'h', false, "http://host/a b", 0},
    {"date-time", dateTimeVariant(1500000000123LL), 1056413819, 1056413819u, 1500000000123LL, 1500000000123ULL,
     1500000000123.0, 1500000000123.0f, '1', true, "2017/07/14 02:40:00.123", 1500000000123LL},
    {"date counts from local midnight", Variant(QVariant(QDate(2020, 1, 2))), 1670202368, 1670202368u,
     1577923200000LL, 1577923200000ULL, 1577923200000.0, 1577923200000.0f, '1', true, "2020/01/02 00:00:00.000",
     1577923200000LL},
    {"map", Variant(QVariant(QVariantMap{{"a", 1}})), 0, 0, 0, 0, 0, 0, '\0', false, "", 0},
};

// Gives GoogleTest the row's name to print for a failing parameter.
void PrintTo(const ConversionCase& c, std::ostream* out)
{
    *out << c.name;
}

class VariantConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(VariantConversionTest, ConvertsByTheHeldKind)
{
    const ConversionCase& c = GetParam();
    const Variant& v = c.value;
    // Whole numbers are cut to their low 32 bits: 4294967297 (2^32 + 1) gives 1, and 1500000000123
    // gives 1500000000123 − 349 × 4294967296 = 1056413819.
    EXPECT_EQ(v.toInt(), c.toInt);
    // Negative values wrap: -1 gives 4294967295, and -2.9 truncates to -2 and gives 4294967294.
    EXPECT_EQ(v.toUInt(), c.toUInt);
    EXPECT_EQ(v.toLong(), c.toLLong);
    EXPECT_EQ(v.toLLong(), c.toLLong);
    EXPECT_EQ(v.toULong(), c.toULLong);
    EXPECT_EQ(v.toULLong(), c.toULLong);
    EXPECT_DOUBLE_EQ(v.toDouble(), c.toDouble);
    EXPECT_FLOAT_EQ(v.toFloat(), c.toFloat);
    // Usually the first character of the text form, as with '-' for -1 and '3' for 2.9, but a
    // float takes Qt's own conversion and gives the code 3.
    EXPECT_EQ(v.toChar(), c.toChar);
    // True for a nonzero number or for text that reads as a nonzero decimal integer; "1.5" and
    // "true" are false, and NaN counts as true.
    EXPECT_EQ(v.toBool(), c.toBool);
    // Doubles print rounded half away from zero: 2.9 and 2.5 give "3", and -2.9 gives "-3".
    EXPECT_EQ(v.toStr(), c.toStr);
    EXPECT_EQ(v.toString(), c.toStr);
    // Text that is not a date, and kinds with no date reading, give 0.
    EXPECT_EQ(v.toDateTime(), c.toDateTime);
}

// The generator replaces every character that is not a letter or digit with '_', because
// GoogleTest names allow only those. For example, "string 42abc" becomes "string_42abc". Row names
// must stay unique after this replacement.
INSTANTIATE_TEST_SUITE_P(Kinds, VariantConversionTest, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<ConversionCase>& info) {
                             std::string name;
                             // The cast to unsigned char keeps std::isalnum defined for bytes
                             // above 127.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(VariantTest, ConstructionPicksTheHeldKind)
{
    const struct {
        Variant value;
        int type;
    } cases[] = {
        {Variant(), QMetaType::UnknownType},
        {Variant(std::vector<unsigned char>{1}), QMetaType::QByteArray},
        {Variant(1), QMetaType::Int},
        {Variant(1u), QMetaType::UInt},
        {Variant(1L), QMetaType::LongLong},
        {Variant(1LL), QMetaType::LongLong},
        {Variant(1UL), QMetaType::ULongLong},
        {Variant(1ULL), QMetaType::ULongLong},
        {Variant('a'), QMetaType::QChar},
        {Variant(true), QMetaType::Bool},
        {Variant(1.0f), QMetaType::Float},
        {Variant(1.0), QMetaType::Double},
        {Variant("a"), QMetaType::QString},
        {Variant(static_cast<const char*>(nullptr)), QMetaType::QString},
        {Variant(std::string("a")), QMetaType::QString},
        {Variant(QVariant(QDate(2020, 1, 1))), QMetaType::QDate},
        {dateTimeVariant(0), QMetaType::QDateTime},
    };
    // The type name is printed on failure so the kind actually held can be seen.
    for (const auto& c : cases)
        EXPECT_EQ(c.value.toQVariant().userType(), c.type) << c.value.toQVariant().typeName();
}

TEST(VariantTest, AssignmentReplacesValueAndKind)
{
    Variant v(7);
    // Assignment returns the variant itself and replaces its kind along with its value.
    EXPECT_EQ(&(v = "x"), &v);
    EXPECT_EQ(v.toQVariant().userType(), QMetaType::QString);
    v = 2.5;
    // 2.5 prints as "3", rounded half away from zero.
    EXPECT_EQ(v.toStr(), "3");
    v = std::vector<unsigned char>{0xff};
    // Bytes print as lowercase hex.
    EXPECT_EQ(v.toStr(), "ff");
    v = QVariant(QStringList{"q"});
    EXPECT_EQ(v.toStrList(), std::vector<std::string>{"q"});
    // fromDateTime also replaces the held kind; with TZ=UTC0, 0 prints as the epoch in the format
    // shown.
    v.fromDateTime(0);
    EXPECT_EQ(v.toStr(), "1970/01/01 00:00:00.000");
}

TEST(VariantTest, CopiesAreIndependent)
{
    Variant original(5);
    Variant copy(original);
    Variant assigned;
    assigned = original;
    // Changing the original after copying leaves both the copy and the assigned variant at 5.
    original = "changed";
    EXPECT_EQ(copy.toInt(), 5);
    EXPECT_EQ(assigned.toInt(), 5);
}

TEST(VariantTest, TextIsUtf8UpToTheFirstNul)
{
    // A char* is taken as UTF-8 and gives the same Qt string as QString::fromUtf8, and toStr
    // returns the same bytes.
    EXPECT_EQ(Variant("a\xc3\xa7\xc3\xa3o").toQVariant().toString(), QString::fromUtf8("a\xc3\xa7\xc3\xa3o"));
    EXPECT_EQ(Variant("a\xc3\xa7\xc3\xa3o").toStr(), "a\xc3\xa7\xc3\xa3o");
    // Only the bytes before the NUL are kept, so five bytes become "ab".
    EXPECT_EQ(Variant(std::string("ab\0cd", 5)).toStr(), "ab");
}

TEST(VariantTest, CharIsALatin1Byte)
{
    const Variant v('\xe9');
    // The byte keeps its value as a Latin-1 code instead of being sign-extended.
    EXPECT_EQ(v.toQVariant().toChar().unicode(), 0xe9);
    EXPECT_EQ(v.toChar(), '\xe9');
    EXPECT_EQ(v.toStr(), "\xe9");
    // A character beyond Latin-1 has no one-byte form.
    EXPECT_EQ(Variant(QVariant(QChar(0x263a))).toChar(), '\0');
}

TEST(VariantTest, NotANumberIsTrue)
{
    EXPECT_TRUE(Variant(std::nan("")).toBool());
}

TEST(VariantTest, DoublesBeyondTheTargetSaturate)
{
    // Doubles beyond the target's range give its limit instead of wrapping, and NaN gives 0.
    EXPECT_EQ(Variant(1e30).toInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(Variant(-1e30).toLLong(), std::numeric_limits<long long>::min());
    EXPECT_EQ(Variant(1e30).toULLong(), ULLONG_MAX_VALUE);
    EXPECT_EQ(Variant(std::nan("")).toLLong(), 0);
}

TEST(VariantTest, StringListsAndBinaryForms)
{
    const Variant list(QVariant(QStringList{"a", "b"}));
    EXPECT_EQ(list.toStrList(), (std::vector<std::string>{"a", "b"}));
    // An empty variant gives a list of one empty string, not an empty list; a number gives its
    // text.
    EXPECT_EQ(Variant().toStrList(), std::vector<std::string>{""});
    EXPECT_EQ(Variant(12).toStrList(), std::vector<std::string>{"12"});

    const std::vector<unsigned char> bytes{0x01, 0xAB, 0x00, 0x7f};
    // Bytes come back unchanged, the zero byte included.
    EXPECT_EQ(Variant(bytes).toBinary(), bytes);
    EXPECT_EQ(Variant("ab").toBinary(), (std::vector<unsigned char>{'a', 'b'}));
    // Other kinds give the bytes of their text; true gives the single character '1', and an empty
    // variant gives no bytes.
    EXPECT_EQ(Variant(true).toBinary(), std::vector<unsigned char>{'1'});
    EXPECT_TRUE(Variant().toBinary().empty());
}

}  // namespace
