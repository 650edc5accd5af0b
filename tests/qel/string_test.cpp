/*
 * Table-driven tests of qel::String's text helpers: formatting integers and floating-point
 * numbers, parsing decimal, hexadecimal and floating-point text, trimming and case mapping UTF-8,
 * quoting, tokenizing, and printf-style format. Each group builds Case rows of a result, an
 * expected value and a label, and expectAll compares them row by row, so a failure names its row.
 * Every parser takes a fallback as its second argument and returns it for any text it refuses,
 * which is why each refusal row expects exactly that fallback. ASCII case mapping and trimming are
 * checked against QString, and format is run under a comma-decimal locale built at run time.
 */
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel/string.h"

namespace {

using qel::String;
using Pieces = std::vector<std::string>;

// One row of a table: what a helper gave and what it should give.
template <typename T>
struct Case {
    // Computed when the row is built, before expectAll runs.
    T actual;
    T expected;
    // Streamed into the failure message, so a failing row can be found by its label.
    const char* what;
};

// Uses EXPECT_EQ, not ASSERT, so every failing row of a table is reported, not just the first.
template <typename T>
void expectAll(const std::vector<Case<T>>& cases)
{
    for (const Case<T>& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

// Used by both the formatting and the parsing tables for the infinity rows.
const double inf = std::numeric_limits<double>::infinity();

TEST(StringTest, IntegersToText)
{
    // Width is a minimum, padded on the left with the fill character even ahead of a minus sign,
    // and longer numbers are never cut. In hex, negative signed values print as their 64-bit two's
    // complement, while unsigned values keep their own width: INT_MIN sign-extends to
    // ffffffff80000000, but UINT_MAX stays ffffffff.
    expectAll<std::string>({
        {String::intToStr(7, 3, '0'), "007", "padded to width"},
        {String::intToStr(12345, 3, '0'), "12345", "never cut"},
        {String::intToStr(-5, 4, '0'), "00-5", "fill goes before the sign"},
        {String::intToStr(42u, 5, ' '), "   42", "any fill character"},
        {String::intToStr(0), "0", "zero without padding"},
        {String::intToStr(INT_MIN), "-2147483648", "int minimum"},
        {String::intToStr(LLONG_MIN), "-9223372036854775808", "long long minimum"},
        {String::intToStr(ULONG_MAX), "18446744073709551615", "unsigned long maximum"},
        {String::intToHex(255, 4, '0', true), "00FF", "upper case, padded"},
        {String::intToHex(255u), "ff", "lower case by default"},
        {String::intToHex(0xabcdefULL, 8, ' '), "  abcdef", "blank fill"},
        {String::intToHex(-1), "ffffffffffffffff", "negative int as 64-bit two's complement"},
        {String::intToHex(-1L), "ffffffffffffffff", "negative long"},
        {String::intToHex(-1LL), "ffffffffffffffff", "negative long long"},
        {String::intToHex(INT_MIN), "ffffffff80000000", "int minimum sign-extended"},
        {String::intToHex(UINT_MAX), "ffffffff", "unsigned int unchanged"},
        {String::intToHex(ULLONG_MAX, 0, '0', true), "FFFFFFFFFFFFFFFF", "unsigned long long maximum"},
    });
}

TEST(StringTest, FloatsToText)
{
    // Rounding is half away from zero on the exact binary value: 0.125 is exact and goes up to
    // 0.13, but 1.005 is stored a little below 1.005 and goes down to 1.00. A carry can add a
    // digit (9.96 to 10.0) or, in scientific form, move the exponent (9.96 to 1.0e+01). Infinity
    // and NaN ignore the precision.
    expectAll<std::string>({
        {String::floatToStr(2.5, 0), "3", "half away from zero"},
        {String::floatToStr(-2.5, 0), "-3", "negative half away from zero"},
        {String::floatToStr(0.5, 0), "1", "half below one"},
        {String::floatToStr(0.125, 2), "0.13", "exact half at the last digit"},
        {String::floatToStr(-0.125, 2), "-0.13", "negative exact half"},
        {String::floatToStr(1.005, 2), "1.00", "1.005 is stored just below the half"},
        {String::floatToStr(9.995, 2), "9.99", "9.995 is stored just below the half"},
        {String::floatToStr(0.3, 20), "0.29999999999999998890", "digits of the stored value"},
        {String::floatToStr(12.5, 2), "12.50", "padded with zeros"},
        {String::floatToStr(9.96, 1), "10.0", "carry into a new digit"},
        {String::floatToStr(-99.5, 0), "-100", "negative carry"},
        {String::floatToStr(0.0, 2), "0.00", "zero"},
        {String::floatToStr(0.001, 2), "0.00", "rounds to zero"},
        {String::floatToStr(1e22, 0), "10000000000000000000000", "large integral value"},
        {String::floatToStr(0.1f, 1), "0.1", "float widened"},
        {String::floatToStr(12.5, 2, true), "1.25e+01", "scientific"},
        {String::floatToStr(0.125, 1, true), "1.3e-01", "scientific half away from zero"},
        {String::floatToStr(9.96, 1, true), "1.0e+01", "scientific carry moves the exponent"},
        {String::floatToStr(-99.5, 0, true), "-1e+02", "scientific carry without fraction"},
        {String::floatToStr(0.0, 2, true), "0.00e+00", "scientific zero"},
        {String::floatToStr(1e-5, 2, true), "1.00e-05", "negative exponent"},
        {String::floatToStr(1e300, 0, true), "1e+300", "three exponent digits"},
        {String::floatToStr(5e-324, 1, true), "4.9e-324", "smallest subnormal"},
        {String::floatToStr(inf, 2), "inf", "infinity"},
        {String::floatToStr(-inf, 2, true), "-inf", "negative infinity"},
        {String::floatToStr(std::nan(""), 2), "nan", "not a number"},
    });
    // Precision far beyond a double's digits: 0.5 is exact, so all 1100 places follow, a 5 and
    // then 1099 zeros.
    EXPECT_EQ(String::floatToStr(0.5, 1100), "0.5" + std::string(1099, '0'));
}

TEST(StringTest, DecimalTextToIntegers)
{
    // strToInt accepts surrounding white space, Unicode spaces such as the no-break space
    // included, and one sign placed directly before ASCII digits. Any other text, null, or a value
    // outside int returns the fallback 7. The std::string overload stops at an embedded NUL, so
    // "12\0" "34" reads as 12.
    expectAll<int>({
        {String::strToInt(" 42 ", 7), 42, "blanks around"},
        {String::strToInt("\t+42\n", 7), 42, "plus sign, tab and line feed"},
        {String::strToInt("\xC2\xA0-42", 7), -42, "no-break space, minus sign"},
        {String::strToInt("2147483647", 7), INT_MAX, "int maximum"},
        {String::strToInt("-2147483648", 7), INT_MIN, "int minimum"},
        {String::strToInt("2147483648", 7), 7, "one above the maximum"},
        {String::strToInt("-2147483649", 7), 7, "one below the minimum"},
        {String::strToInt("42abc", 7), 7, "trailing letters"},
        {String::strToInt("", 7), 7, "empty"},
        {String::strToInt("  ", 7), 7, "only white space"},
        {String::strToInt("4.2", 7), 7, "decimal point"},
        {String::strToInt("1,000", 7), 7, "group separator"},
        {String::strToInt("0x10", 7), 7, "hexadecimal prefix"},
        {String::strToInt("4 2", 7), 7, "blank inside"},
        {String::strToInt("+-5", 7), 7, "two signs"},
        {String::strToInt("- 5", 7), 7, "blank after the sign"},
        {String::strToInt("\xD9\xA4\xD9\xA2", 7), 7, "non-ASCII digits"},
        {String::strToInt(nullptr, 7), 7, "null"},
        {String::strToInt(std::string("12\0" "34", 5), 7), 12, "string form stops at NUL"},
    });
    // The unsigned parsers refuse any minus sign, even on zero, but accept a plus.
    expectAll<unsigned int>({
        {String::strToUInt("-1", 5), 5u, "unsigned refuses a minus sign"},
        {String::strToUInt("-0", 5), 5u, "even for zero"},
        {String::strToUInt("+4294967295", 5), UINT_MAX, "unsigned int maximum"},
        {String::strToUInt("4294967296", 5), 5u, "beyond unsigned int"},
    });
    // strToLong's result is widened to long long for this table, so its row passes only where
    // long's minimum equals LLONG_MIN.
    expectAll<long long>({
        {String::strToLong("-9223372036854775808", 1), LLONG_MIN, "long minimum"},
        {String::strToLLong("9223372036854775807", 1), LLONG_MAX, "long long maximum"},
        {String::strToLLong("9223372036854775808", 1), 1, "beyond long long"},
    });
    // One past the maximum returns the fallback instead of wrapping around.
    expectAll<unsigned long long>({
        {String::strToULong(std::string("18446744073709551615"), 1), ULONG_MAX, "unsigned long maximum"},
        {String::strToULLong("18446744073709551616", 1), 1, "beyond unsigned long long"},
    });
}

TEST(StringTest, HexadecimalTextToIntegers)
{
    // hexToInt takes an optional sign, then either a 0x/0X prefix or a single trailing h/H, around
    // the hex digits, and the value must fit int. So ffffffff (4294967295) returns the fallback 9,
    // while -80000000 gives INT_MIN.
    expectAll<int>({
        {String::hexToInt("1Fh", 9), 31, "one trailing h"},
        {String::hexToInt("1fH", 9), 31, "trailing H"},
        {String::hexToInt("0x1f", 9), 31, "0x prefix"},
        {String::hexToInt(" 0X1F ", 9), 31, "0X prefix, blanks around"},
        {String::hexToInt("-1f", 9), -31, "minus sign"},
        {String::hexToInt("-0x1f", 9), -31, "prefix after the sign"},
        {String::hexToInt("7fffffff", 9), INT_MAX, "int maximum"},
        {String::hexToInt("-80000000", 9), INT_MIN, "int minimum"},
        {String::hexToInt("ffffffff", 9), 9, "beyond int"},
        {String::hexToInt("1Fhh", 9), 9, "only one h comes off"},
        {String::hexToInt("h", 9), 9, "nothing but the h"},
        {String::hexToInt("0x", 9), 9, "prefix without digits"},
        {String::hexToInt("0x-1", 9), 9, "sign after the prefix"},
        {String::hexToInt("1g", 9), 9, "not a hexadecimal digit"},
        {String::hexToInt("", 9), 9, "empty"},
        {String::hexToInt(nullptr, 9), 9, "null"},
    });
    // Several unsigned widths share one table as unsigned long long, and UINT_MAX widens
    // unchanged.
    expectAll<unsigned long long>({
        {String::hexToUInt("ffffffff", 9), UINT_MAX, "unsigned int maximum"},
        {String::hexToUInt("-1", 9), 9, "unsigned refuses a minus sign"},
        {String::hexToULLong(std::string("FFFFFFFFFFFFFFFF"), 9), ULLONG_MAX, "unsigned long long maximum"},
        {String::hexToULLong("10000000000000000", 9), 9, "beyond unsigned long long"},
    });
    // A row of its own, because the expected value, LONG_MIN, is a long.
    EXPECT_EQ(String::hexToLong("-8000000000000000", 9), LONG_MIN);
}

TEST(StringTest, TextToFloatingPoint)
{
    // Only decimal text with an optional sign, point and exponent, or the word inf in any case, is
    // accepted. Hex floats, suffixes, the word infinity, overflow, and a nonzero mantissa that
    // underflows to zero all return the fallback. 0e-400 is accepted because its mantissa is zero,
    // and the subnormal 1e-310 is accepted too.
    expectAll<double>({
        {String::strToDouble("1e3", -1), 1000, "exponent"},
        {String::strToDouble(" -2.5E-1\n", -1), -0.25, "sign, upper-case E, white space"},
        {String::strToDouble("+1.5", -1), 1.5, "plus sign"},
        {String::strToDouble(".5", -1), 0.5, "no integer digits"},
        {String::strToDouble("5.", -1), 5, "no fraction digits"},
        {String::strToDouble("-INF", -1), -inf, "negative infinity, any case"},
        {String::strToDouble("inf", -1), inf, "infinity"},
        {String::strToDouble("0e-400", -1), 0, "zero with a tiny exponent"},
        {String::strToDouble("1e-310", -1), 1e-310, "subnormal"},
        {String::strToDouble("1,5", 0), 0, "comma is no decimal point"},
        {String::strToDouble(".", -1), -1, "point without digits"},
        {String::strToDouble("e5", -1), -1, "exponent without mantissa"},
        {String::strToDouble("1e", -1), -1, "exponent without digits"},
        {String::strToDouble("1e+", -1), -1, "exponent sign without digits"},
        {String::strToDouble("1.5f", -1), -1, "suffix"},
        {String::strToDouble("0x1p3", -1), -1, "hexadecimal float"},
        {String::strToDouble("infinity", -1), -1, "only the word inf"},
        {String::strToDouble("1e400", -1), -1, "beyond the double range"},
        {String::strToDouble("1e-400", -1), -1, "too small to tell from zero"},
        {String::strToDouble("", -1), -1, "empty"},
        {String::strToDouble(nullptr, -1), -1, "null"},
    });
    // Range is judged as float: 1e39 overflows and returns the fallback 2, while 1e-50 comes back
    // as 0, not as the fallback.
    expectAll<float>({
        {String::strToFloat("1e39", 2), 2, "beyond the float range"},
        {String::strToFloat("1e-50", 2), 0, "too small for a float"},
        {String::strToFloat(std::string("3.5"), 2), 3.5f, "string form"},
        {String::strToFloat("-inf", 2), -std::numeric_limits<float>::infinity(), "infinity"},
    });
    // NaN never equals itself, so these results are checked with isnan instead of in a table.
    EXPECT_TRUE(std::isnan(String::strToDouble("NaN", -1)));
    EXPECT_TRUE(std::isnan(String::strToFloat("nan", -1)));
}

TEST(StringTest, CharacterHelpers)
{
    // trim strips Unicode white space as well as ASCII, and invalid UTF-8 comes back as U+FFFD.
    // toUpper and toLower map accented letters. toAscii drops accents, turns compatibility
    // characters into plain letters or digits, and drops characters with no ASCII form. Null input
    // gives an empty string.
    expectAll<std::string>({
        {String::trim("\t a b \n"), "a b", "ASCII white space"},
        {String::trim("\xC2\xA0x\xC2\x85\xE3\x80\x80"), "x", "no-break, next line, ideographic space"},
        {String::trim(std::string(" \xFF ")), "\xEF\xBF\xBD", "malformed UTF-8 becomes U+FFFD"},
        {String::trim(nullptr), "", "null"},
        {String::toUpper("a\xC3\xA7\xC3\xA3o"), "A\xC3\x87\xC3\x83O", "ação"},
        {String::toLower(std::string("A\xC3\x87\xC3\x83O")), "a\xC3\xA7\xC3\xA3o", "AÇÃO"},
        {String::toUpper(nullptr), "", "null"},
        {String::toAscii("A\xC3\xA7\xC3\xA3o"), "Acao", "accents come off"},
        {String::toAscii("1\xC2\xBA"), "1o", "ordinal indicator"},
        {String::toAscii("\xE2\x82\xAC" "5"), "5", "euro sign dropped"},
        {String::toAscii("\xC2\xBD"), "12", "one half"},
        {String::toAscii(nullptr), "", "null"},
    });
}

// ASCII text takes a path of its own: every ASCII character, alone and
// between others, maps as Unicode maps it.
TEST(StringTest, AsciiMapsAsUnicodeDoes)
{
    // Codes 1 to 127; NUL is left out of the texts.
    for (int code = 1; code < 0x80; ++code) {
        const QString unicode = QString(QChar(code));
        // Each character is tried alone, between two letters, and repeated around a letter, so it
        // appears at the start, middle and end of a text.
        for (const QString& text : {unicode, "a" + unicode + "Z", unicode + unicode + "x" + unicode}) {
            const std::string utf8 = text.toStdString();
            SCOPED_TRACE("character " + std::to_string(code));
            EXPECT_EQ(String::toLower(utf8), text.toLower().toStdString());
            EXPECT_EQ(String::toUpper(utf8), text.toUpper().toStdString());
            // QString::trimmed decides which ASCII codes count as white space.
            EXPECT_EQ(String::trim(utf8), text.trimmed().toStdString());
        }
    }
    // The six ASCII white-space characters together trim to nothing.
    EXPECT_EQ(String::trim(std::string(" \t\n\v\f\r")), "");
}

TEST(StringTest, Delimiters)
{
    // quote adds only the quotes missing at each end, so a text quoted at the front only gets just
    // a closing quote, and a lone quote is not taken as quoted, so it gets both. In the unQuote
    // rows, two trailing quotes with no leading one lose only one. With the any-of flag,
    // unSurround removes a single character from the set at an end, so one of the two line feeds
    // remains. A null text counts as empty.
    expectAll<std::string>({
        {String::quote(""), "\"\"", "empty text"},
        {String::quote("a"), "\"a\"", "plain text"},
        {String::quote("\""), "\"\"\"", "a lone quote"},
        {String::quote("\"a\""), "\"a\"", "already quoted"},
        {String::quote(std::string("\"a")), "\"a\"", "quoted at the front only"},
        {String::surround("x", ""), "x", "empty delimiter"},
        {String::surround("x", nullptr), "x", "null delimiter"},
        {String::surround(nullptr, "--"), "----", "null text"},
        {String::surround("", nullptr), "", "nothing at all"},
        {String::surround("--", "--"), "------", "the delimiter itself"},
        {String::surround(std::string("a"), std::string("<>")), "<>a<>", "two-byte delimiter"},
        {String::unQuote("\"'a'\""), "a", "both kinds of quotes"},
        {String::unQuote("\"\"a\"\""), "a", "doubled quotes"},
        {String::unQuote("'a"), "a", "leading quote only"},
        {String::unQuote("a\"\""), "a\"", "one trailing quote without a leading one"},
        {String::unQuote("\""), "", "a lone quote"},
        {String::unQuote(std::string()), "", "empty"},
        {String::unSurround("--a--", "--"), "a", "two-byte delimiter"},
        {String::unSurround("a--", "-"), "a-", "whole delimiter, one trailing unit"},
        {String::unSurround("----a-", "--"), "a-", "leading units without trailing ones"},
        {String::unSurround("x", "ab"), "x", "shorter than the delimiter"},
        {String::unSurround("--", "--"), "", "only the delimiter"},
        {String::unSurround("abc\n\n", " \n", true), "abc\n", "any-of set"},
        {String::unSurround(nullptr, "x"), "", "null text"},
        {String::unSurround(std::string("-a-"), std::string()), "-a-", "empty delimiter"},
    });
}

TEST(StringTest, Tokenize)
{
    // tokenize splits on the whole separator, case-sensitively, and keeps empty pieces, so n
    // separators give n+1 pieces. An empty, null or NUL separator gives the text as one piece, and
    // empty or null text gives no pieces, not one empty piece.
    expectAll<Pieces>({
        {String::tokenize("a/b/", '/'), {"a", "b", ""}, "trailing separator"},
        {String::tokenize("a,,b", ","), {"a", "", "b"}, "empty piece kept"},
        {String::tokenize(std::string(",a,"), ','), {"", "a", ""}, "separators at both ends"},
        {String::tokenize("a--b-c", "--"), {"a", "b-c"}, "whole separator, not a set"},
        {String::tokenize("aXb", "x"), {"aXb"}, "case-sensitive"},
        {String::tokenize("\xC3\xA7;\xC3\xA3", ';'), {"\xC3\xA7", "\xC3\xA3"}, "UTF-8 pieces"},
        {String::tokenize("abc", ""), {"abc"}, "empty separator"},
        {String::tokenize("abc", nullptr), {"abc"}, "null separator"},
        {String::tokenize("abc", '\0'), {"abc"}, "NUL separator"},
        {String::tokenize(std::string(), std::string(",")), {}, "empty text"},
        {String::tokenize(nullptr, ','), {}, "null text"},
    });
}

TEST(StringTest, Format)
{
    // 4096 characters. With the last two rows below, the output straddles a 4096-byte first
    // buffer: 4095 characters plus NUL fill it exactly, and 4096 need one byte more.
    const std::string fourK(4096, 'x');
    // An empty C string: the terminating NUL at the end of fourK's storage.
    const char* const emptyFormat = fourK.c_str() + fourK.size();
    expectAll<std::string>({
        {String::format("%d-%s", 3, "x"), "3-x", "printf conversions"},
        {String::format(std::string("%05.1f|%s"), 2.25, "y"), "002.2|y", "std::string format"},
        {String::format(emptyFormat), "", "empty format"},
        {String::format(static_cast<const char*>(nullptr)), "", "null format"},
        {String::format(std::string()), "", "empty std::string format"},
        {String::format("%s", ""), "", "empty output"},
        {String::format("%s", fourK.c_str() + 1), fourK.substr(1), "fills the first buffer"},
        {String::format("%s", fourK.c_str()), fourK, "one byte past the first buffer"},
    });
}

TEST(StringTest, FormatGrowsForLongOutputAndReadsEachArgumentOnce)
{
    const std::string first(5000, 'a');
    const std::string second(4994, 'b');
    // The output is 5000 + 1 + 2 + 1 + 4994 + 1 + 1 = 10000 bytes, well past a first buffer, so
    // format must grow, and the exact text shows every argument still comes out right after the
    // growth.
    const std::string text = String::format("%s|%d|%s|%c", first.c_str(), 42, second.c_str(), 'z');
    ASSERT_EQ(text.size(), 10000u);
    EXPECT_EQ(text, first + "|42|" + second + "|z");
}

// Numbers come out in the C locale even when the process runs in one that
// writes a decimal comma (Qt adopts the user's locale at start-up).
TEST(StringTest, FormatIgnoresTheProcessLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("comma.src");
    FILE* file = std::fopen(source.toLocal8Bit().constData(), "w");
    ASSERT_NE(file, nullptr);
    // A locale that defines only LC_NUMERIC, with the decimal comma and a point as the group
    // separator.
    std::fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n", file);
    std::fclose(file);
    // -c: the other categories are left undefined on purpose.
    if (QProcess::execute("localedef", {"-c", "-i", source, "-f", "UTF-8", dir.filePath("comma")}) < 0
        || !QFile::exists(dir.filePath("comma/LC_NUMERIC"))) {
        // Both a localedef that could not start and one that produced no LC_NUMERIC file skip the
        // test instead of failing it.
        GTEST_SKIP() << "localedef cannot build a test locale here";
    }
    // glibc looks up locale names under LOCPATH, so the name "comma" resolves to the locale just
    // built in the temporary folder.
    ASSERT_EQ(setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1), 0);
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
    char plain[16];
    // Shows the locale took hold: the C library's own snprintf writes 2,5.
    std::snprintf(plain, sizeof plain, "%.1f", 2.5);
    const std::string formatted = String::format("%.1f|%d", 2.5, 1000);
    // Restored before any check, so a failed expectation cannot leave the process in the comma
    // locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    unsetenv("LOCPATH");

    EXPECT_STREQ(plain, "2,5");
    // format writes a decimal point and no group separator, even though the comma locale was
    // active when it ran.
    EXPECT_EQ(formatted, "2.5|1000");
}

}  // namespace
