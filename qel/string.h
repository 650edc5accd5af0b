#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {

// The integer types that every number helper covers, with the suffix of their
// reader names (strToInt, hexToULLong, ...).
#define QEL_STRING_INTEGER_TYPES(X) \
    X(int, Int)                     \
    X(unsigned int, UInt)           \
    X(long, Long)                   \
    X(unsigned long, ULong)         \
    X(long long, LLong)             \
    X(unsigned long long, ULLong)

// Stateless text helpers, re-entrant on any thread. Text is UTF-8 in
// std::string; numbers are read and written in the C locale. Every operation
// taking text also has a std::string form that reads the string up to its
// first NUL. Nothing here throws for bad input: readers return the caller's
// default.
class String : public Object {
public:
    // Text passed to a std::string form, cut at its first NUL like the
    // character-pointer form would see it.
#define QEL_STRING_TEXT_FORM(Result, name)                 \
    static Result name(const std::string& text)            \
    {                                                      \
        return name(text.c_str());                         \
    }
#define QEL_STRING_READER(Type, name)                                 \
    static Type name(const char* text, Type defaultValue);            \
    static Type name(const std::string& text, Type defaultValue)      \
    {                                                                 \
        return name(text.c_str(), defaultValue);                      \
    }
#define QEL_STRING_INTEGER_HELPERS(Type, Suffix)                                                 \
    /* Decimal, minus sign first, left-padded with fill up to width, never cut. */               \
    static std::string intToStr(Type value, unsigned int width = 0, char fill = '0');            \
    /* Hexadecimal without prefix; negative values as their 64-bit two's complement. */          \
    static std::string intToHex(Type value, unsigned int width = 0, char fill = '0',             \
                                bool upperCase = false);                                         \
    QEL_STRING_READER(Type, strTo##Suffix)                                                       \
    QEL_STRING_READER(Type, hexTo##Suffix)

    QEL_STRING_INTEGER_TYPES(QEL_STRING_INTEGER_HELPERS)

    // Exactly `precision` digits after the point, an exact half rounded away
    // from zero; scientific form writes a lower-case e and a signed exponent
    // of at least two digits.
    static std::string floatToStr(float value, unsigned int precision, bool scientific = false);
    static std::string floatToStr(double value, unsigned int precision, bool scientific = false);

    QEL_STRING_READER(float, strToFloat)
    QEL_STRING_READER(double, strToDouble)

    // Null text gives the empty text.
    static std::string trim(const char* text);
    QEL_STRING_TEXT_FORM(std::string, trim)
    static std::string toUpper(const char* text);
    QEL_STRING_TEXT_FORM(std::string, toUpper)
    static std::string toLower(const char* text);
    QEL_STRING_TEXT_FORM(std::string, toLower)
    // Compatibility decomposition, then only what is left in U+0000..U+007F.
    static std::string toAscii(const char* text);
    QEL_STRING_TEXT_FORM(std::string, toAscii)

#undef QEL_STRING_INTEGER_HELPERS
#undef QEL_STRING_READER
#undef QEL_STRING_TEXT_FORM

    // Makes the text begin and end with the delimiter (bytes, not characters).
    static std::string surround(const char* text, const char* delimiter);
    static std::string surround(const std::string& text, const std::string& delimiter)
    {
        return surround(text.c_str(), delimiter.c_str());
    }
    static std::string quote(const char* text) { return surround(text, "\""); }
    static std::string quote(const std::string& text) { return quote(text.c_str()); }

    // Takes the delimiter (with anyOf: any one byte of it) off the ends: all
    // leading ones with as many trailing ones, else at most one trailing one.
    static std::string unSurround(const char* text, const char* delimiter, bool anyOf = false);
    static std::string unSurround(const std::string& text, const std::string& delimiter,
                                  bool anyOf = false)
    {
        return unSurround(text.c_str(), delimiter.c_str(), anyOf);
    }
    static std::string unQuote(const char* text) { return unSurround(text, "\"'", true); }
    static std::string unQuote(const std::string& text) { return unQuote(text.c_str()); }

    // The pieces between every occurrence of the separator, empty ones kept.
    // No text gives no pieces; no separator (or NUL) gives the whole text.
    static std::vector<std::string> tokenize(const char* text, const char* separator);
    static std::vector<std::string> tokenize(const std::string& text, const std::string& separator)
    {
        return tokenize(text.c_str(), separator.c_str());
    }
    static std::vector<std::string> tokenize(const char* text, char separator);
    static std::vector<std::string> tokenize(const std::string& text, char separator)
    {
        return tokenize(text.c_str(), separator);
    }

    // printf-style formatting of any length; a formatting error gives the
    // empty text.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string format(std::string format, ...);
};

// The work behind String::format: formats the argument list, which is left
// for the caller to end.
std::string formatFromStdStr(const std::string& format, va_list args);

}  // namespace qel
