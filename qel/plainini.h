#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

class QTextCodec;

namespace qel {

// Qt's INI file syntax, with every value kept as text. Groups, escaped keys
// ("%20", "\" for "/"), quotes and backslash escapes in values, ";" comments
// and the [General] group read as Qt reads them; what Qt would decode as one
// of its binary types ("@Variant(...)", "@DateTime(...)", "@ByteArray(...)")
// stays the text of the line, so no file can make a reader allocate, recurse
// or open what the file dictates.
//
// A value is held in the settings map as its bytes in the file, still escaped,
// so that the text codec of whoever reads it decides how it reads: decode()
// gives the text, encode() the bytes to store for a text.
class PlainIni {
public:
    // The format registered with QSettings, once per copy of this library;
    // QSettings::InvalidFormat when Qt has no room for another format.
    static QSettings::Format format();

    // Every key of a file's content ("group/key") with its value's bytes.
    static QSettings::SettingsMap parse(const QByteArray& content);
    // A null codec reads bytes as Latin-1, as Qt does.
    static QString decode(const QByteArray& value, QTextCodec* codec);
    // A null codec writes every character beyond ASCII as an escape.
    static QByteArray encode(const QString& text, QTextCodec* codec);
};

}  // namespace qel
