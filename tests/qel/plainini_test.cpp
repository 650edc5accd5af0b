/*
 * Checks PlainIni against the way Qt's INI format reads text. decode turns one raw value into a
 * QString, handling quotes, backslash escapes, trimming and the codec, and parse turns a whole
 * file into a QSettings map whose keys take the form group/key.
 */
#include <gtest/gtest.h>

#include <QTextCodec>

#include "qel/plainini.h"

namespace {

using qel::PlainIni;

QTextCodec* utf8()
{
    return QTextCodec::codecForName("UTF-8");
}

// Values as a person types them, and the text each reads as.
TEST(PlainIniTest, ValuesDecodeAsQtReadsTextAndNothingMore)
{
    struct Case {
        const char* raw;
        QString text;
    };
    // Numeric escapes that overflow keep their low 16 bits (\x1F600 gives 0xF600), an unknown
    // escape is dropped, and quoting keeps the spaces that trimming would otherwise take.
    const std::vector<Case> cases = {
        {"  padded  ", "padded"},
        {"\"  quoted  \"", "  quoted  "},
        {"\"a\"   b  ", "ab  "},
        {"tab\\t", "tab\t"},
        {"trailing\\  ", "trailing"},
        {"\\x41\\102\\\\", "AB\\"},
        {"\\x", ""},
        {"unknown \\q escape", "unknown  escape"},
        {"\\x1F600", QString(QChar(0xF600))},
        {"\\7777777777777777777777", QString(QChar(0xFFFF))},
        {"\\xFFFFFFFFFFFFFFFFFFFFFFFF", QString(QChar(0xFFFF))},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"a, b", "a, b"},
        {"@Variant(\\0\\0\\0\\x9)", QString::fromLatin1("@Variant(\0\0\0\x09)", 14)},
        {"unterminated \"quote", "unterminated quote"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainIni::decode(c.raw, utf8()), c.text) << c.raw;
    // With no codec the byte 0xe9 still reads as é.
    EXPECT_EQ(PlainIni::decode("caf\xe9", nullptr), QString::fromUtf8("caf\xc3\xa9"));
}

TEST(PlainIniTest, ParsedKeysFollowQtsGroupsAndEscapes)
{
    const QSettings::SettingsMap map = PlainIni::parse("\xef\xbb\xbf"
                                                       "top=caf\xc3\xa9\n"
                                                       "[group%20one]\n"
                                                       "a%U20ACb=1\n"
                                                       "x\\y = 2\n"
                                                       "=no key\n"
                                                       "[%general]\n"
                                                       "k=3\n"
                                                       "[unclosed\n"
                                                       "u=4\n");
    // Keys come back sorted; %20 and %U20AC decode, a backslash in a key becomes a slash, the line
    // with no key is dropped, [%general] maps to the general group and an unclosed header still
    // names its group.
    EXPECT_EQ(map.keys(), (QStringList{"general/k", "group one/a\u20acb", "group one/x/y", "top", "unclosed/u"}));
    // A byte-order mark makes the file UTF-8 whatever the reader's codec.
    EXPECT_EQ(PlainIni::decode(map.value("top").toByteArray(), nullptr), QString::fromUtf8("caf\xc3\xa9"));
}

}  // namespace
