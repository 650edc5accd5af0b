#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel/object.h"
#include "qel/variant.h"

class QSettings;

namespace qel {

// One INI file read and written through Qt's settings class in the plain-text
// INI format (PlainIni): Qt's file syntax, escaping and writing, and every
// value read as text, never decoded as a Qt binary type. Groups are entered by
// their full path from the top level. Texts in and out are UTF-8. Used by one
// thread at a time.
class Settings : public Object {
public:
    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings() override;

    // Closes any file open so far. A missing file reads as empty and is
    // created by the first write. A null codec leaves non-ASCII text escaped.
    virtual void open(const char* file, const char* codec);
    virtual void open(const std::string& file, const std::string& codec);
    // A path held in a string with no codec: without this a null codec would
    // become a string built from null.
    void open(const std::string& file, const char* codec) { open(file.c_str(), codec); }
    // Writes pending changes.
    virtual void close();
    virtual bool isOpen() const;

    virtual std::vector<std::string> lsGroups() const;
    // Enters the group whose full path is `name`; throws when the resulting
    // path differs (a group already entered), leaving the group entered.
    virtual void chGroup(const char* name);
    virtual void chGroup(const std::string& name);
    virtual void backGroup();
    virtual std::string pwdGroup() const;
    virtual std::vector<std::string> lsKeys() const;

    virtual void setValue(const char* key, const Variant& value);
    virtual void setValue(const std::string& key, const Variant& value);
    // Values are stored and read back as text.
    // Throws when the key is absent.
    virtual Variant value(const char* key);
    virtual Variant value(const std::string& key);
    // `def` when no file is open or the key is absent.
    virtual Variant value(const char* key, const Variant& def);
    virtual Variant value(const std::string& key, const Variant& def);

private:
    QSettings& openSettings() const;

    std::unique_ptr<QSettings> fSettings;
};

}  // namespace qel
