/*
 * Wraps a QSettings over an INI file in PlainIni's format, with a current group that moves like a
 * folder path and values read and written as Variant. Every value goes through PlainIni::encode on
 * the way in and PlainIni::decode on the way out, using the file's codec. The QSettings exists
 * only between open and close. Methods that need it throw FileNotOpenException through
 * openSettings, while the listings, pwdGroup and the defaulted read answer empty or the default
 * when closed.
 */
#include "qel/settings.h"

#include <new>

#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/plainini.h"

namespace qel {

namespace {

QString fromUtf8(const char* text)
{
    // A null text is taken as empty, so a null key or group name is used and compared as "".
    return QString::fromUtf8(text ? text : "");
}

std::vector<std::string> toStdStrings(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(list.size()));
    for (const QString& item : list)
        result.push_back(item.toStdString());
    return result;
}

// The text a value is stored as: Qt's own text of it ("true", "3", "1.5"),
// but dates in the form that Variant reads back.
QString textOf(const Variant& value)
{
    const QVariant held = value.toQVariant();
    switch (held.userType()) {
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return QString::fromStdString(value.toStr());
    default:
        return held.toString();
    }
}

}  // namespace

Settings::Settings() = default;

Settings::~Settings()
{
    close();
}

void Settings::open(const char* file, const char* codec)
{
    // The name is checked before closing, so an empty name leaves an open file open.
    if (!file || !*file)
        throw InvalidArgumentException("Empty \"filename\" argument.");
    close();
    const QSettings::Format format = PlainIni::format();
    try {
        // An InvalidFormat from PlainIni leaves fSettings null and ends in the same
        // OutOfMemoryException as a failed allocation.
        if (format != QSettings::InvalidFormat)
            fSettings = std::make_unique<QSettings>(QString::fromUtf8(file), format);
    } catch (const std::bad_alloc&) {
        // Reported below, as a format Qt had no room for.
    }
    if (!fSettings)
        throw OutOfMemoryException("Error creating \"Settings\" object.");
    // A null codec keeps the QSettings default; the std::string overload never passes null, since
    // c_str() never returns it.
    if (!codec)
        return;
    QTextCodec* textCodec = QTextCodec::codecForName(codec);
    if (!textCodec) {
        // Closing on an unknown codec means a failed open never leaves a file open under a codec
        // other than the one asked for.
        close();
        throw InvalidArgumentException(std::string("Invalid codec: \"") + codec + "\".");
    }
    fSettings->setIniCodec(textCodec);
}

void Settings::open(const std::string& file, const std::string& codec)
{
    open(file.c_str(), codec.c_str());
}

void Settings::close()
{
    fSettings.reset();
}

bool Settings::isOpen() const
{
    return fSettings != nullptr;
}

std::vector<std::string> Settings::lsGroups() const
{
    return fSettings ? toStdStrings(fSettings->childGroups()) : std::vector<std::string>();
}

void Settings::chGroup(const char* name)
{
    QSettings& settings = openSettings();
    // beginGroup joins `name` below the current group, and the check compares the whole resulting
    // path with `name`; e.g. at top level chGroup("net") reaches "net" and passes, while from
    // "net" it reaches "net/net" and throws with that group entered. A null name enters nothing
    // and passes only at top level.
    if (name)
        settings.beginGroup(QString::fromUtf8(name));
    if (settings.group() != fromUtf8(name))
        throw NotFoundException("Error: group not found.");
}

void Settings::chGroup(const std::string& name)
{
    chGroup(name.c_str());
}

void Settings::backGroup()
{
    QSettings& settings = openSettings();
    // Leaves the group entered by the last beginGroup; at top level it does nothing.
    if (!settings.group().isEmpty())
        settings.endGroup();
}

std::string Settings::pwdGroup() const
{
    return fSettings ? fSettings->group().toStdString() : std::string();
}

std::vector<std::string> Settings::lsKeys() const
{
    return fSettings ? toStdStrings(fSettings->childKeys()) : std::vector<std::string>();
}

void Settings::setValue(const char* key, const Variant& value)
{
    QSettings& settings = openSettings();
    // Always stored as encoded text rather than a typed QVariant, so what the file holds is
    // PlainIni's form of textOf(value).
    settings.setValue(fromUtf8(key), PlainIni::encode(textOf(value), settings.iniCodec()));
}

void Settings::setValue(const std::string& key, const Variant& value)
{
    setValue(key.c_str(), value);
}

Variant Settings::value(const char* key)
{
    QSettings& settings = openSettings();
    const QVariant answer = settings.value(fromUtf8(key));
    // Only an absent key answers with no value; an empty text is a value.
    if (!answer.isValid())
        throw NotFoundException("Error: key not found.");
    // The stored bytes are decoded with the same codec that setValue encoded them with.
    return Variant(PlainIni::decode(answer.toByteArray(), settings.iniCodec()));
}

Variant Settings::value(const std::string& key)
{
    return value(key.c_str());
}

Variant Settings::value(const char* key, const Variant& def)
{
    // Unlike value(key), a closed file answers with `def` instead of throwing; fSettings is
    // dereferenced only when the answer is valid, which needs it open.
    const QVariant answer = fSettings ? fSettings->value(fromUtf8(key)) : QVariant();
    return answer.isValid() ? Variant(PlainIni::decode(answer.toByteArray(), fSettings->iniCodec())) : def;
}

Variant Settings::value(const std::string& key, const Variant& def)
{
    return value(key.c_str(), def);
}

QSettings& Settings::openSettings() const
{
    if (!fSettings)
        throw FileNotOpenException("Error: file not opened.");
    return *fSettings;
}

}  // namespace qel
