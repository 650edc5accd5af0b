#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDate>
#include <QMetaType>
#include <QString>
#include <QTime>

#include <string>

// INI values in the typed forms that Qt's own INI reader decodes from a
// QDataStream ("@Variant(...)", "@DateTime(...)"), built as a careless or
// hostile editor could write them. Every byte of the stream is written as an
// octal escape, so the line survives any text codec.
namespace qttyped {

inline std::string escaped(const char* tag, const QByteArray& stream)
{
    std::string text = std::string("@") + tag + "(";
    text.reserve(text.size() + static_cast<size_t>(stream.size()) * 4 + 1);
    static const char OCTAL[] = "01234567";
    for (const char byte : stream) {
        const auto value = static_cast<unsigned char>(byte);
        text += '\\';
        text += OCTAL[value >> 6];
        text += OCTAL[(value >> 3) & 7];
        text += OCTAL[value & 7];
    }
    return text + ")";
}

// A variant list that claims 2^28 elements: decoding it asks for gigabytes.
inline std::string hugeList()
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << quint32(QMetaType::QVariantList) << quint32(1u << 28);
    return escaped("Variant", stream);
}

// `depth` variant lists, each holding the next: decoding recurses once per
// level.
inline std::string nestedLists(int depth)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    for (int level = 0; level < depth; ++level)
        out << quint32(QMetaType::QVariantList) << quint32(1);
    out << quint32(QMetaType::Int) << qint32(1);
    return escaped("Variant", stream);
}

// A date-time in the zone of that name; decoding opens the zone's file below
// the zone database, so "../../.." reaches any path.
inline std::string dateTimeInZone(const std::string& zoneName)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << quint32(QMetaType::QDateTime) << qint8(0) << QDate(2025, 3, 1) << QTime(10, 0) << qint8(Qt::TimeZone)
        << QString::fromStdString(zoneName);
    return escaped("DateTime", stream);
}

}  // namespace qttyped
