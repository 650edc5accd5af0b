/*
 * Integers are written with to_chars and padded on the left. Doubles are first expanded exactly
 * and then rounded as decimal text, so an exact half rounds away from zero. Readers trim Unicode
 * white space and check the grammar themselves before calling from_chars, and fall back to the
 * caller's default on any failure. Case mapping and trimming go through QString, except for pure
 * ASCII text, which is mapped byte by byte. Formatting runs vsnprintf under a per-thread C locale
 * in a buffer that grows until the text fits.
 */
#include "qel/string.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <clocale>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>

#include "qel/appguard.h"

namespace qel {

namespace {

std::string padLeft(std::string text, unsigned int width, char fill)
{
    // Padding only lengthens: with width 3 and fill '0', "7" becomes "007", while "1234" stays as
    // it is.
    if (text.size() < width) {
        text.insert(0, width - text.size(), fill);
    }
    return text;
}

// ---- Number to text --------------------------------------------------------

template <typename T>
std::string integerToText(T value, int base, unsigned int width, char fill)
{
    // Sixty-four bytes cover any 64-bit value in the two bases used here, sign included, so
    // to_chars cannot run out of room.
    std::array<char, 64> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
    return padLeft(std::string(digits.data(), end), width, fill);
}

template <typename T>
std::string integerToHex(T value, unsigned int width, char fill, bool upperCase)
{
    // Negative values print their 64-bit two's complement whatever T's width.
    const auto bits = static_cast<unsigned long long>(static_cast<std::conditional_t<
        std::is_signed_v<T>, long long, unsigned long long>>(value));
    // Example: int -1 widens to long long -1, whose bit pattern as unsigned long long prints as
    // sixteen f digits.
    std::string text = integerToText(bits, 16, width, fill);
    // Only the digits a to f need raising, since to_chars writes them in lower case.
    if (upperCase) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    }
    return text;
}

// Rounds "[-]digits.digits" to `keep` fraction digits, a half going away from
// zero. The text must be the exact expansion so that the first dropped digit
// alone decides: 5 or more means at least a half.
std::string roundDecimal(std::string text, unsigned int keep)
{
    // Both callers pass to_chars output with a fixed number of fraction digits, so a point is
    // always present.
    const std::size_t point = text.find('.');
    const std::size_t fractionDigits = text.size() - point - 1;
    // Short fractions are padded: "2.5" kept to 3 digits becomes "2.500".
    if (fractionDigits <= keep) {
        return text.append(keep - fractionDigits, '0');
    }
    const bool roundUp = text[point + 1 + keep] >= '5';
    // With keep 0 the point goes too, so "2.5" is cut to "2" before the carry makes it "3".
    text.resize(keep == 0 ? point : point + 1 + keep);
    if (roundUp) {
        std::size_t i = text.size();
        // The carry walks left over nines, turning each into a zero and stepping over the point:
        // "9.96" kept to 1 digit is cut to "9.9", becomes "0.0" here and "10.0" below.
        for (; i > 0 && (text[i - 1] == '9' || text[i - 1] == '.'); --i) {
            if (text[i - 1] == '9') {
                text[i - 1] = '0';
            }
        }
        // A carry that ran past every digit, or up to a minus sign, needs a new leading 1 inserted
        // at that spot: "-9.96" gives "-10.0".
        if (i > 0 && text[i - 1] != '-') {
            ++text[i - 1];
        } else {
            text.insert(i, 1, '1');
        }
    }
    return text;
}

std::string fixedText(double value, unsigned int precision)
{
    // 309 integer digits, the point and 1074 fraction digits hold any double exactly.
    std::array<char, 1400> exact;
    // 1074 fraction digits are the most that any double's binary fraction can need, so the
    // expansion is exact and the rounding is decided on true digits, not on a value already
    // rounded once.
    const auto end = std::to_chars(exact.data(), exact.data() + exact.size(), value,
                                   std::chars_format::fixed, 1074).ptr;
    return roundDecimal(std::string(exact.data(), end), precision);
}

std::string scientificText(double value, unsigned int precision)
{
    // No double has more than 767 significant decimal digits.
    std::array<char, 800> exact;
    // 770 digits after the leading one exceed every double's significant digits, so this expansion
    // is exact too. The exponent after the 'e' is read back as an integer, with a '+' skipped
    // because from_chars would not take it.
    const auto end = std::to_chars(exact.data(), exact.data() + exact.size(), value,
                                   std::chars_format::scientific, 770).ptr;
    const std::string_view text(exact.data(), end - exact.data());
    const std::size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

    // The mantissa alone, "[-]d.ddd", is already in the form that roundDecimal expects.
    std::string mantissa = roundDecimal(std::string(text.substr(0, e)), precision);
    const std::size_t lead = mantissa[0] == '-' ? 1 : 0;
    // When precision 0 has left no point, find returns npos, so the size stands in for the
    // position of the point.
    if (std::min(mantissa.find('.'), mantissa.size()) > lead + 1) {
        // Rounding carried into a second integer digit (9.96 -> 10.0): the
        // digits are a 1 and zeros, so dropping one zero moves the point.
        mantissa.erase(lead + 1, 1);
        ++exponent;
    }
    const std::string magnitude = std::to_string(std::abs(exponent));
    // The exponent gets at least two digits: 1234.5 at precision 2 gives "1.23e+03", while larger
    // exponents keep all of theirs, as in "1.00e+308".
    return mantissa + (exponent < 0 ? "e-" : "e+") + padLeft(magnitude, 2, '0');
}

// ---- Text to number --------------------------------------------------------

// The text without surrounding Unicode white space, as Latin-1 bytes; anything
// outside Latin-1 becomes '?', which no number grammar accepts.
std::string numberText(const char* text)
{
    return QString::fromUtf8(text).trimmed().toLatin1().toStdString();
}

// ASCII only: the <cctype> tests follow the process's locale, which Qt sets
// to the user's.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigitOf(char c, int base)
{
    const char lower = asciiLower(c);
    // The digit test uses the raw byte and the letter test its lower-case form, so 'A' to 'F'
    // count in base 16 and no letter counts in base 10.
    return (c >= '0' && c <= '9') || (base == 16 && lower >= 'a' && lower <= 'f');
}

// [sign] [0x, hexadecimal only] digits, fitting T. Only '+' for unsigned T.
template <typename T>
bool parseInteger(std::string_view text, int base, T& result)
{
    bool negative = false;
    // A single leading sign is taken here; a minus on an unsigned target is refused outright
    // rather than wrapped.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (negative && !std::is_signed_v<T>) {
        return false;
    }
    // The prefix is stripped after the sign, so "-0x1F" reads as -31.
    if (base == 16 && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // from_chars would accept a second sign of its own.
    if (text.empty() || !isDigitOf(text[0], base)) {
        return false;
    }
    unsigned long long magnitude = 0;
    // Digits are gathered as unsigned long long, and from_chars reports any value beyond 64 bits
    // as an error. The whole remaining text must be consumed, so trailing characters make the read
    // fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    // The range is checked against T's maximum, because the 64-bit read accepts more than the
    // narrower types hold.
    const auto largest = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (!negative) {
        if (magnitude > largest) {
            return false;
        }
        result = static_cast<T>(magnitude);
        return true;
    }
    // A negative magnitude may exceed the maximum by one: for int, 2147483648 passes, and through
    // -(2147483647) - 1 it becomes the minimum.
    if (magnitude > largest + 1) {
        return false;
    }
    // -(magnitude) without overflowing at the type's minimum.
    result = magnitude == 0 ? T(0) : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    return true;
}

template <typename T>
T decimalToInteger(const char* text, T defaultValue)
{
    T result{};
    // Null text gives the default; any other text must, once trimmed, be a complete decimal
    // integer that fits T.
    return text && parseInteger(numberText(text), 10, result) ? result : defaultValue;
}

template <typename T>
T hexToInteger(const char* text, T defaultValue)
{
    // Null or empty text gives the default before the marker check, which reads the last byte.
    if (!text || !*text) {
        return defaultValue;
    }
    std::string_view raw(text);
    // Exactly one trailing h marks hexadecimal.
    const std::string unmarked(raw.back() == 'h' || raw.back() == 'H' ? raw.substr(0, raw.size() - 1) : raw);
    T result{};
    return parseInteger(numberText(unmarked.c_str()), 16, result) ? result : defaultValue;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    // Only the text side is lowered, so the word must be given in lower case: "NaN" matches "nan".
    return text.size() == word.size()
        && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return asciiLower(a) == b;
           });
}

std::size_t skipDigits(std::string_view text, std::size_t at)
{
    while (at < text.size() && isDigitOf(text[at], 10)) {
        ++at;
    }
    return at;
}

// Whether the text is [sign] (digits [. digits] | . digits) [(e|E) [sign] digits].
bool isDecimalNumber(std::string_view text)
{
    std::size_t at = 0;
    const auto skipSign = [&] {
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
    };
    skipSign();
    const std::size_t integerStart = at;
    at = skipDigits(text, at);
    bool hasDigits = at > integerStart;
    // The integer part and the fraction part may each be empty, but not both: "5." and ".5" pass,
    // and "." fails.
    if (at < text.size() && text[at] == '.') {
        const std::size_t fractionStart = ++at;
        at = skipDigits(text, at);
        hasDigits = hasDigits || at > fractionStart;
    }
    if (!hasDigits) {
        return false;
    }
    // An exponent marker needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        skipSign();
        const std::size_t exponentStart = at;
        at = skipDigits(text, at);
        if (at == exponentStart) {
            return false;
        }
    }
    return at == text.size();
}

bool parseDouble(const char* text, double& result)
{
    if (!text) {
        return false;
    }
    const std::string number = numberText(text);
    std::string_view view(number);
    // NaN is accepted only without a sign; the infinity check below takes either sign.
    if (equalsIgnoringCase(view, "nan")) {
        result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const bool negative = !view.empty() && view[0] == '-';
    const std::string_view magnitude = !view.empty() && (view[0] == '+' || negative) ? view.substr(1) : view;
    if (equalsIgnoringCase(magnitude, "inf")) {
        result = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // The grammar check runs first, so from_chars never sees spellings such as "infinity" that it
    // would take on its own.
    if (!isDecimalNumber(view)) {
        return false;
    }
    // from_chars takes no '+'; it refuses values that overflow or vanish to zero.
    if (view[0] == '+') {
        view.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), result);
    return error == std::errc() && end == view.data() + view.size();
}

// ---- Characters ------------------------------------------------------------

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Decodes the text, maps its characters and encodes the result; no text maps to
// the empty text.
template <typename Map>
std::string mapCharacters(const char* text, Map map)
{
    return text ? toUtf8(map(QString::fromUtf8(text))) : std::string();
}

bool isAscii(std::string_view text)
{
    // Bytes of 0x80 and above begin or continue multi-byte UTF-8 sequences, so any one of them
    // sends the text through Qt.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// As mapCharacters, but a text of ASCII only, which Unicode maps as ASCII
// does, is mapped byte by byte: the HTTP server lowers and trims header values
// for every request, where the round trip through UTF-16 is most of the cost.
template <typename Map, typename AsciiMap>
std::string mapCharacters(const char* text, Map map, AsciiMap asciiMap)
{
    if (!text)
        return std::string();
    const std::string_view view(text);
    return isAscii(view) ? asciiMap(view) : mapCharacters(text, map);
}

// The characters QChar::isSpace() finds among ASCII: tab to carriage return
// and the space.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string asciiTrimmed(std::string_view text)
{
    // The view narrows from both ends and is copied once at the end; text made only of white space
    // gives the empty text.
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

template <char First, char Last, int Shift>
std::string asciiShifted(std::string_view text)
{
    // Each byte in First..Last moves by Shift, and every other byte is left as it is; for toUpper,
    // 'a'..'z' move by 'A' - 'a'.
    std::string mapped(text);
    for (char& c : mapped) {
        if (c >= First && c <= Last)
            c = static_cast<char>(c + Shift);
    }
    return mapped;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a prefix longer than the text simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Switches this thread to the C locale while it lives, so that printf-style
// numbers use a full stop whatever locale the process runs in.
class CLocaleScope {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back, so a locale
    // set on the thread by other code survives.
    CLocaleScope() : fPrevious(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(fPrevious); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale()
    {
        // The C locale object is made once, on first use, and kept for the life of the process;
        // the initialisation of a function-local static is thread-safe.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t());
        return c;
    }

    locale_t fPrevious;
};

}  // namespace

// ---- String ----------------------------------------------------------------

#define QEL_STRING_DEFINE_INTEGER_HELPERS(Type, Suffix)                                      \
    std::string String::intToStr(Type value, unsigned int width, char fill)                  \
    {                                                                                        \
        return integerToText(value, 10, width, fill);                                        \
    }                                                                                        \
    std::string String::intToHex(Type value, unsigned int width, char fill, bool upperCase)  \
    {                                                                                        \
        return integerToHex(value, width, fill, upperCase);                                  \
    }                                                                                        \
    Type String::strTo##Suffix(const char* text, Type defaultValue)                          \
    {                                                                                        \
        return decimalToInteger(text, defaultValue);                                         \
    }                                                                                        \
    Type String::hexTo##Suffix(const char* text, Type defaultValue)                          \
    {                                                                                        \
        return hexToInteger(text, defaultValue);                                             \
    }

// Expands to the intToStr, intToHex, strTo and hexTo definitions for each of the six integer types
// listed in the header.
QEL_STRING_INTEGER_TYPES(QEL_STRING_DEFINE_INTEGER_HELPERS)
#undef QEL_STRING_DEFINE_INTEGER_HELPERS

std::string String::floatToStr(float value, unsigned int precision, bool scientific)
{
    // A float widens to double exactly, so the exact expansion and rounding give the same digits
    // as for the float itself.
    return floatToStr(static_cast<double>(value), precision, scientific);
}

std::string String::floatToStr(double value, unsigned int precision, bool scientific)
{
    // Infinities and NaNs skip the digit expansion; to_chars writes them as inf or nan with any
    // minus sign, which fits in eight bytes.
    if (!std::isfinite(value)) {
        std::array<char, 8> text;
        return std::string(text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr);
    }
    return scientific ? scientificText(value, precision) : fixedText(value, precision);
}

double String::strToDouble(const char* text, double defaultValue)
{
    double result = 0;
    return parseDouble(text, result) ? result : defaultValue;
}

float String::strToFloat(const char* text, float defaultValue)
{
    double result = 0;
    // Parsing as double and then refusing finite results beyond FLT_MAX keeps an out-of-range text
    // from becoming a float infinity, while an infinity written as text still passes.
    if (!parseDouble(text, result) || (std::isfinite(result) && std::fabs(result) > FLT_MAX)) {
        return defaultValue;
    }
    return static_cast<float>(result);
}

std::string String::trim(const char* text)
{
    return mapCharacters(text, [](const QString& t) { return t.trimmed(); }, asciiTrimmed);
}

std::string String::toUpper(const char* text)
{
    return mapCharacters(text, [](const QString& t) { return t.toUpper(); }, asciiShifted<'a', 'z', 'A' - 'a'>);
}

std::string String::toLower(const char* text)
{
    return mapCharacters(text, [](const QString& t) { return t.toLower(); }, asciiShifted<'A', 'Z', 'a' - 'A'>);
}

std::string String::toAscii(const char* text)
{
    return mapCharacters(text, [](const QString& t) {
        // KD decomposition splits accented letters into a base letter and combining marks, and
        // maps compatibility forms to plain letters; dropping every code unit at 0x80 or above
        // then leaves the ASCII part, so "é" becomes "e".
        QString ascii = t.normalized(QString::NormalizationForm_KD);
        const auto kept = std::remove_if(ascii.begin(), ascii.end(), [](QChar c) { return c.unicode() >= 0x80; });
        // remove_if only moves the kept characters forward; the resize cuts off the leftover tail.
        ascii.resize(static_cast<int>(kept - ascii.begin()));
        return ascii;
    });
}

std::string String::surround(const char* text, const char* delimiter)
{
    std::string result = text ? text : "";
    const std::string_view mark = delimiter ? delimiter : "";
    // Null or empty text gives the delimiter twice, which is empty as well when the delimiter is.
    if (result.empty()) {
        return std::string(mark).append(mark);
    }
    if (mark.empty()) {
        return result;
    }
    // The two ends are checked separately: with delimiter '"', text 'a' becomes '"a"', while '"a'
    // gains only the closing quote.
    if (!startsWith(result, mark)) {
        result.insert(0, mark);
    }
    if (!endsWith(result, mark)) {
        result.append(mark);
    }
    if (result == mark) {
        // The text was the delimiter itself: it becomes the delimited delimiter.
        result.insert(0, mark).append(mark);
    }
    return result;
}

std::string String::unSurround(const char* text, const char* delimiter, bool anyOf)
{
    // Null or empty text gives the empty text; a null or empty delimiter returns the text
    // unchanged.
    if (!text || !*text) {
        return std::string();
    }
    std::string result = text;
    if (!delimiter || !*delimiter) {
        return result;
    }
    const std::string_view mark = delimiter;
    const auto atFront = [&] {
        return anyOf ? mark.find(result.front()) != std::string_view::npos : startsWith(result, mark);
    };
    const auto atBack = [&] {
        return anyOf ? mark.find(result.back()) != std::string_view::npos : endsWith(result, mark);
    };
    // In anyOf mode each step removes one byte that occurs anywhere in the delimiter; otherwise it
    // removes the whole delimiter.
    const std::size_t unit = anyOf ? 1 : mark.size();
    // Each leading unit takes a trailing one with it; without a leading unit
    // at most one trailing unit goes.
    bool tookFront = true;
    // For unQuote, '"x"' loses its front and back quotes in the first pass, and the second pass
    // finds neither and ends; 'x"' finds no front quote, so only its back quote goes before the
    // loop ends.
    while (tookFront) {
        tookFront = atFront();
        if (tookFront) {
            result.erase(0, unit);
        }
        // These checks keep front() and back() from being called on an empty string, as when the
        // text was made only of delimiters.
        if (result.empty()) {
            break;
        }
        if (atBack()) {
            result.erase(result.size() - unit);
        }
        if (result.empty()) {
            break;
        }
    }
    return result;
}

std::vector<std::string> String::tokenize(const char* text, const char* separator)
{
    if (!text || !*text) {
        return {};
    }
    if (!separator || !*separator) {
        return {text};
    }
    // Splitting runs on the decoded text, so the separator matches whole characters. Empty pieces
    // between adjacent separators or at either end are kept: "a,,b" gives "a", "" and "b".
    const QStringList pieces = QString::fromUtf8(text).split(QString::fromUtf8(separator), Qt::KeepEmptyParts,
                                                             Qt::CaseSensitive);
    std::vector<std::string> result;
    result.reserve(pieces.size());
    for (const QString& piece : pieces) {
        result.push_back(toUtf8(piece));
    }
    return result;
}

std::vector<std::string> String::tokenize(const char* text, char separator)
{
    // A NUL separator makes an empty mark, so the whole text comes back as one piece.
    const char mark[] = {separator, '\0'};
    return tokenize(text, mark);
}

std::string String::format(const char* format, ...)
{
    // A null format cannot become a std::string, so it and the empty format both give the empty
    // text here.
    if (!format || !*format) {
        return std::string();
    }
    va_list args;
    va_start(args, format);
    std::string result = formatFromStdStr(format, args);
    va_end(args);
    return result;
}

std::string String::format(std::string format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = formatFromStdStr(format, args);
    va_end(args);
    return result;
}

std::string formatFromStdStr(const std::string& format, va_list args)
{
    constexpr std::size_t step = 4096;
    // The C locale is held across the whole loop, so every attempt formats numbers the same way.
    const CLocaleScope cLocale;
    std::string buffer(step, '\0');
    for (;;) {
        // vsnprintf consumes its list: every attempt gets a fresh copy.
        va_list attempt;
        va_copy(attempt, args);
        const int length = std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), attempt);
        va_end(attempt);
        // A negative length is an encoding error; a length of zero is an empty result, which the
        // empty text already matches.
        if (length <= 0) {
            return std::string();
        }
        const auto needed = static_cast<std::size_t>(length);
        // needed leaves out the terminating NUL, so it must be strictly below the buffer size:
        // 4095 characters fit in 4096 bytes and 4096 do not. A need of 5000 then grows the buffer
        // to 8192.
        if (needed < buffer.size()) {
            buffer.resize(needed);
            return buffer;
        }
        // Grow in whole steps straight to the reported size, so the second
        // attempt always fits.
        buffer.resize((needed / step + 1) * step);
    }
}

}  // namespace qel
