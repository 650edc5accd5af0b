#include "qel/plainini.h"

#include <QIODevice>
#include <QMap>
#include <QTextCodec>
#include <QVector>

#include <utility>

#include "qel/appguard.h"

namespace qel {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One logical line of the file, from its first non-blank byte to a line break
// or a ";" comment outside quotes; `equals` is the first "=" outside quotes.
struct Line {
    int start = 0;
    int end = 0;
    int equals = -1;
};

// Finds the next line at or after `pos`, skipping blank lines and comment
// lines. A backslash takes the next byte with it, so a backslash before a
// line break continues the line; quotes may hold line breaks and ";".
bool nextLine(const QByteArray& data, int& pos, Line& line)
{
    const int size = data.size();
    for (;;) {
        while (pos < size && (isBlank(data[pos]) || isLineBreak(data[pos])))
            ++pos;
        if (pos == size)
            return false;
        if (data[pos] != ';')
            break;
        while (pos < size && !isLineBreak(data[pos]))
            ++pos;
    }
    line = Line{pos, pos, -1};
    bool quoted = false;
    while (pos < size) {
        const char c = data[pos];
        if (!quoted && (isLineBreak(c) || c == ';'))
            break;
        ++pos;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '=' && !quoted && line.equals < 0) {
            line.equals = pos - 1;
        } else if (c == '\\' && pos < size) {
            const char escaped = data[pos++];
            // "\r\n" and "\n\r" are one line break.
            if (pos < size && isLineBreak(escaped) && isLineBreak(data[pos]) && data[pos] != escaped)
                ++pos;
        }
    }
    line.end = pos;
    return true;
}

// Keys and group names: "\" stands for "/", "%XX" and "%UXXXX" for any
// character; other bytes are Latin-1.
QString unescapeKey(const QByteArray& data, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const char c = data[i];
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < to) {
            const bool wide = data[i + 1] == 'U';
            const int first = i + (wide ? 2 : 1);
            const int digits = wide ? 4 : 2;
            int code = 0;
            int taken = 0;
            for (; taken < digits && first + taken < to && hexValue(data[first + taken]) >= 0; ++taken)
                code = code * 16 + hexValue(data[first + taken]);
            if (taken == digits) {
                key += QChar(code);
                i = first + digits;
                continue;
            }
        }
        key += QLatin1Char(c);
        ++i;
    }
    return key;
}

QByteArray escapeKey(const QString& key)
{
    QByteArray escaped;
    for (const QChar character : key) {
        const ushort code = character.unicode();
        if (code == '/') {
            escaped += '\\';
        } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                   code == '_' || code == '-' || code == '.') {
            escaped += static_cast<char>(code);
        } else if (code <= 0xFF) {
            escaped += '%';
            escaped += HEX_DIGITS[code >> 4];
            escaped += HEX_DIGITS[code & 0xF];
        } else {
            escaped += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                escaped += HEX_DIGITS[(code >> shift) & 0xF];
        }
    }
    return escaped;
}

// "[General]" is the top level; "[%General]" the group that bears that name.
QString groupPrefix(const QByteArray& data, const Line& line)
{
    const int close = data.indexOf(']', line.start);
    const int end = close < 0 || close >= line.end ? line.end : close;
    const QByteArray name = data.mid(line.start + 1, end - line.start - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
    return unescapeKey(name, 0, name.size()) + QLatin1Char('/');
}

QByteArray groupLine(const QString& group)
{
    if (group.isEmpty())
        return "[General]";
    const QByteArray escaped = escapeKey(group);
    return escaped.compare("general", Qt::CaseInsensitive) == 0 ? "[%" + escaped + "]" : "[" + escaped + "]";
}

void skipBlanks(const QByteArray& data, int& pos)
{
    while (pos < data.size() && isBlank(data[pos]))
        ++pos;
}

// The character of a one-letter escape ("\n" and the like), or -1.
int simpleEscape(char c)
{
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\': return c;
    default: return -1;
    }
}

// The letter of a character's one-letter escape ('n' for a line feed), or 0.
char escapeLetter(ushort code)
{
    switch (code) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// The escape whose letter is at `pos` (after its backslash), appended to
// `text`; `pos` moves past it.
void appendEscape(const QByteArray& value, int& pos, QString& text)
{
    const char letter = value[pos++];
    const int simple = simpleEscape(letter);
    if (simple >= 0) {
        text += QLatin1Char(static_cast<char>(simple));
        return;
    }
    if (isLineBreak(letter)) {
        // A continued line; "\r\n" and "\n\r" are one break.
        if (pos < value.size() && isLineBreak(value[pos]) && value[pos] != letter)
            ++pos;
        return;
    }
    const bool hex = letter == 'x';
    if (!hex && !(letter >= '0' && letter <= '7'))
        return;
    // Digits as long as they come; the character keeps the low 16 bits, as
    // QChar does. "\x" without a digit gives nothing.
    const int base = hex ? 16 : 8;
    unsigned code = hex ? 0 : static_cast<unsigned>(letter - '0');
    bool anyDigit = !hex;
    for (; pos < value.size(); ++pos) {
        const int digit = hexValue(value[pos]);
        if (digit < 0 || digit >= base)
            break;
        code = (code * base + static_cast<unsigned>(digit)) & 0xFFFF;
        anyDigit = true;
    }
    if (anyDigit)
        text += QChar(static_cast<ushort>(code));
}

bool readDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    map = PlainIni::parse(device.readAll());
    return true;
}

// Each group once, the top level first; Qt on Linux keeps no key order.
bool writeDevice(QIODevice& device, const QSettings::SettingsMap& map)
{
    QMap<QString, QVector<std::pair<QString, QByteArray>>> groups;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        const int slash = entry.key().indexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QString() : entry.key().left(slash);
        groups[group].append({entry.key().mid(slash + 1), entry.value().toByteArray()});
    }
    QByteArray text;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        if (!text.isEmpty())
            text += '\n';
        text += groupLine(group.key()) + '\n';
        for (const auto& [key, value] : group.value())
            text += escapeKey(key) + '=' + value + '\n';
    }
    return device.write(text) == text.size();
}

}  // namespace

QSettings::Format PlainIni::format()
{
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("ini"), &readDevice, &writeDevice, Qt::CaseSensitive);
    return registered;
}

QSettings::SettingsMap PlainIni::parse(const QByteArray& content)
{
    QSettings::SettingsMap map;
    // A file that begins with the UTF-8 byte-order mark is UTF-8 whatever the
    // reader's codec: its values are kept in the codec-free escaped form.
    const bool utf8 = content.startsWith("\xef\xbb\xbf");
    QTextCodec* const utf8Codec = utf8 ? QTextCodec::codecForName("UTF-8") : nullptr;
    int pos = utf8 ? 3 : 0;
    QString group;
    Line line;
    while (nextLine(content, pos, line)) {
        if (content[line.start] == '[') {
            group = groupPrefix(content, line);
            continue;
        }
        if (line.equals < 0)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && isBlank(content[keyEnd - 1]))
            --keyEnd;
        if (keyEnd == line.start)
            continue;
        QByteArray value = content.mid(line.equals + 1, line.end - line.equals - 1);
        if (utf8)
            value = encode(decode(value, utf8Codec), nullptr);
        map.insert(group + unescapeKey(content, line.start, keyEnd), value);
    }
    return map;
}

// Blanks around the value are dropped unless quoted or escaped; quotes group
// text that holds ";", "=" or blanks; backslash escapes are C's (\n, \t,
// \x41, \101, \\, \") and an unknown escape drops out.
QString PlainIni::decode(const QByteArray& value, QTextCodec* codec)
{
    QString text;
    const int size = value.size();
    int i = 0;
    skipBlanks(value, i);
    bool quoted = false;
    bool anyQuote = false;
    // Trailing blanks before this length came from escapes and stay.
    int kept = 0;
    while (i < size) {
        const char c = value[i++];
        if (c == '"') {
            anyQuote = true;
            quoted = !quoted;
            if (!quoted)
                skipBlanks(value, i);
        } else if (c == '\\') {
            if (i < size)
                appendEscape(value, i, text);
            kept = text.size();
        } else {
            int end = i;
            while (end < size && value[end] != '\\' && value[end] != '"')
                ++end;
            const char* chunk = value.constData() + i - 1;
            text += codec ? codec->toUnicode(chunk, end - i + 1) : QString::fromLatin1(chunk, end - i + 1);
            i = end;
        }
    }
    if (!anyQuote) {
        int end = text.size();
        while (end > kept && isBlank(text[end - 1].toLatin1()))
            --end;
        text.truncate(end);
    }
    return text;
}

// The reverse of decode(): C escapes for control characters, quotes and
// backslashes, quotes around text with ";", ",", "=" or outer blanks.
QByteArray PlainIni::encode(const QString& text, QTextCodec* codec)
{
    QByteArray bytes;
    QString plain;
    auto flushPlain = [&] {
        bytes += codec ? codec->fromUnicode(plain) : plain.toLatin1();
        plain.clear();
    };
    // After "\0" or "\x.." a hex digit would join the escape, so it is
    // escaped too.
    bool digitJoins = false;
    bool quote = false;
    for (const QChar character : text) {
        const ushort code = character.unicode();
        quote = quote || code == ';' || code == ',' || code == '=';
        const char letter = escapeLetter(code);
        QByteArray escape;
        if (code == 0)
            escape = "\\0";
        else if (letter)
            escape = QByteArray("\\") + letter;
        else if (code < 0x20 || (code >= 0x7F && !codec) || (digitJoins && code < 0x80 && hexValue(char(code)) >= 0))
            escape = "\\x" + QByteArray::number(code, 16);
        digitJoins = code == 0 || escape.startsWith("\\x");
        if (escape.isEmpty()) {
            plain += character;
            continue;
        }
        flushPlain();
        bytes += escape;
    }
    flushPlain();
    if (quote || bytes.startsWith(' ') || bytes.endsWith(' '))
        bytes = '"' + bytes + '"';
    return bytes;
}

}  // namespace qel
