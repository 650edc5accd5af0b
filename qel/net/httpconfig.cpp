/*
 * Keeps each serving option twice: as a typed field (a text or the listing flag) and as an entry
 * of the C-string record that the server reads through options(). Every setter writes both. A
 * text's record entry points into this object's own field, so copying goes through the setters
 * rather than copying the record. The field-list macro expands into the accessors, the copy, the
 * comparison, clearing and lookup by name.
 */
#include "qel/net/httpconfig.h"

#include <cstring>

#include "qel/appguard.h"

namespace qel {

namespace {

// Indexed like HttpServeOptions::Option, so a name's position here is its place in the record;
// getConfigNames and toString list the options in this order.
const char* const OPTION_NAMES[HttpServeOptions::COUNT] = {
    "document_root", "index_files",     "per_directory_auth_file", "auth_domain",
    "global_auth_file", "enable_directory_listing", "ssi_pattern",  "ip_acl",
    "url_rewrites",  "dav_document_root", "dav_auth_file",          "hidden_file_pattern",
    "cgi_file_pattern", "cgi_interpreter", "custom_mime_types",     "extra_headers",
};

// Linear search over the sixteen names; returns -1 when none matches. The setters pass only option
// names from the field list, and each of those appears in the table.
int optionIndex(const char* name)
{
    for (int i = 0; i < HttpServeOptions::COUNT; ++i) {
        if (std::strcmp(OPTION_NAMES[i], name) == 0)
            return i;
    }
    return -1;
}

const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

}  // namespace

HttpServerConfig::HttpServerConfig() : fOptions(std::make_unique<HttpServeOptions>()) {}

// Delegating first allocates the record, which operator= then writes through.
HttpServerConfig::HttpServerConfig(const HttpServerConfig& other) : HttpServerConfig()
{
    *this = other;
}

HttpServerConfig::~HttpServerConfig() = default;

HttpServerConfig& HttpServerConfig::operator=(const HttpServerConfig& other)
{
    if (this == &other)
        return *this;
// Each setter rewrites both the field and its record entry, so a text entry points at this
// object's own string rather than at other's.
#define QEL_HTTP_CONFIG_ASSIGN(getter, Name, option) set##Name(other.f##Name);
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_ASSIGN, QEL_HTTP_CONFIG_ASSIGN)
#undef QEL_HTTP_CONFIG_ASSIGN
    // A listing left to the server's default (none) stays so in the copy.
    if (!other.listingSet())
        fOptions->value[HttpServeOptions::ENABLE_DIRECTORY_LISTING] = nullptr;
    return *this;
}

bool HttpServerConfig::operator==(const HttpServerConfig& other) const
{
#define QEL_HTTP_CONFIG_EQUAL(getter, Name, option) && f##Name == other.f##Name
    // Presence of the listing counts. A default config and one given
    // setEnableDirectoryListing(true) both hold true, but they compare unequal because only the
    // second has a record entry.
    return listingSet() == other.listingSet() QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_EQUAL, QEL_HTTP_CONFIG_EQUAL);
#undef QEL_HTTP_CONFIG_EQUAL
}

bool HttpServerConfig::listingSet() const
{
    return fOptions->value[HttpServeOptions::ENABLE_DIRECTORY_LISTING] != nullptr;
}

void HttpServerConfig::clear()
{
#define QEL_HTTP_CONFIG_CLEAR_TEXT(getter, Name, option) f##Name.clear();
#define QEL_HTTP_CONFIG_CLEAR_FLAG(getter, Name, option) f##Name = true;
    // The record is reset after the fields, so every entry ends up null and the listing is unset
    // again, although its field reads true.
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_CLEAR_TEXT, QEL_HTTP_CONFIG_CLEAR_FLAG)
#undef QEL_HTTP_CONFIG_CLEAR_TEXT
#undef QEL_HTTP_CONFIG_CLEAR_FLAG
    *fOptions = HttpServeOptions();
}

// Compares name against each option in field order. A flag reports its field, so a listing left
// unset still answers "yes".
std::string HttpServerConfig::getConfig(const char* name) const
{
    if (!name)
        return std::string();
#define QEL_HTTP_CONFIG_GET_TEXT(getter, Name, option) \
    if (std::strcmp(name, option) == 0)                \
        return f##Name;
#define QEL_HTTP_CONFIG_GET_FLAG(getter, Name, option) \
    if (std::strcmp(name, option) == 0)                \
        return yesNo(f##Name);
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_GET_TEXT, QEL_HTTP_CONFIG_GET_FLAG)
#undef QEL_HTTP_CONFIG_GET_TEXT
#undef QEL_HTTP_CONFIG_GET_FLAG
    return std::string();
}

std::string HttpServerConfig::getConfig(const std::string& name) const { return getConfig(name.c_str()); }

// One line per option in record order, e.g. "document_root=/srv\n"; an absent text gives
// "document_root=\n".
std::string HttpServerConfig::toString() const
{
    std::string text;
    for (const std::string& name : getConfigNames())
        text += name + "=" + getConfig(name) + "\n";
    return text;
}

const std::vector<std::string>& HttpServerConfig::getConfigNames()
{
    // Built once, on the first call; C++11 makes that static initialisation thread-safe.
    static const std::vector<std::string> names(std::begin(OPTION_NAMES), std::end(OPTION_NAMES));
    return names;
}

void HttpServerConfig::setText(std::string& field, const char* value, const char* option)
{
    // A null value empties the field.
    field = value ? value : "";
    // An empty text leaves the entry null, so the server's default applies. Otherwise the entry
    // points into field, and stays valid until the field next changes through here or through
    // clear().
    fOptions->value[optionIndex(option)] = field.empty() ? nullptr : field.c_str();
}

#define QEL_HTTP_CONFIG_TEXT_ACCESS(getter, Name, option)                                      \
    std::string HttpServerConfig::getter() const { return f##Name; }                          \
    void HttpServerConfig::set##Name(const std::string& value) { set##Name(value.c_str()); }  \
    void HttpServerConfig::set##Name(const char* value) { setText(f##Name, value, option); }
// A flag's entry points at yesNo's string literals, which outlive any field; any call makes the
// listing present for listingSet().
#define QEL_HTTP_CONFIG_FLAG_ACCESS(getter, Name, option)    \
    bool HttpServerConfig::getter() const { return f##Name; } \
    void HttpServerConfig::set##Name(bool value)              \
    {                                                         \
        f##Name = value;                                      \
        fOptions->value[optionIndex(option)] = yesNo(value);  \
    }
QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_TEXT_ACCESS, QEL_HTTP_CONFIG_FLAG_ACCESS)
#undef QEL_HTTP_CONFIG_TEXT_ACCESS
#undef QEL_HTTP_CONFIG_FLAG_ACCESS

}  // namespace qel
