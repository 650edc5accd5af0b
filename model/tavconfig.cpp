/*
 * Holds the one general settings record and finds the install and per-user directories. One table
 * of keys and member pointers drives the text form, the copy, and both JSON directions, so a field
 * added to it reaches all four. The install directory comes from findTarvelloPath. That function
 * tries the INI file first, then the caller's sources in order, skips empty results and swallowed
 * exceptions, and ends at "./".
 */
#include "model/tavconfig.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "model/jsonfield.h"
#include "qel/appguard.h"
#include "qel/file.h"
#include "qel/settings.h"
#include "qel/system.h"

namespace tarvello {

namespace {

// The one record the system keeps.
constexpr uint32_t RECORD_ID = 1;

const char* const CONFIG_FILE = "/etc/tarvello.conf";

// The fields in the order of the text form; JSON uses the same keys.
struct Field {
    const char* key;
    // A pointer to a uint32_t member, so only uint32_t fields can join the table.
    uint32_t TavConfig::*member;
};
const Field FIELDS[] = {
    {"id", &TavConfig::id},
    {"detect", &TavConfig::detect},
    {"theme", &TavConfig::theme},
    {"style", &TavConfig::style},
};

// Any exception raised while reading the file is caught by findTarvelloPath, which then moves on
// to its next source.
std::string configuredPath(const std::string& configFile)
{
    qel::Settings settings;
    settings.open(configFile, "UTF-8");
    settings.chGroup("TARVELLO");
    return settings.value("PATH").toStr();
}

// HOME when set (even to the empty text), else the home of the real user's
// entry in the user database.
std::optional<std::string> homeDirectory()
{
    if (const char* home = std::getenv("HOME"))
        return std::string(home);
    // getpwuid_r returns ERANGE while the buffer is too small for the entry's strings, so the loop
    // doubles it from 16384 bytes until it fits.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // found stays null when there is no entry for the user or the lookup fails with anything but
    // ERANGE.
    if (!found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

TavConfig::TavConfig()
{
    clear();
}

// operator= copies only the table's four fields, so the base part is copied here by qel::Object's
// copy constructor.
TavConfig::TavConfig(const TavConfig& other) : qel::Object(other)
{
    operator=(other);
}

TavConfig::~TavConfig() = default;

std::string TavConfig::toString() const
{
    std::string text = "tavConfig: {";
    const char* separator = "";
    for (const Field& field : FIELDS) {
        // The separator is empty before the first field and "," after it, so no comma leads or
        // trails.
        text += separator + std::string(field.key) + "=" + std::to_string(this->*field.member);
        separator = ",";
    }
    return text + "}";
}

TavConfig& TavConfig::operator=(const TavConfig& other)
{
    for (const Field& field : FIELDS)
        this->*field.member = other.*field.member;
    return *this;
}

void TavConfig::clear()
{
    // The defaults that fromJson starts from.
    id = RECORD_ID;
    detect = 1;
    theme = 1;
    style = 2;
}

TavConfig& TavConfig::fromJson(const qel::JsonObject& json)
{
    clear();
    id = RECORD_ID;
    // The loop skips id, so the value set just above survives any "id" key in the JSON.
    for (const Field& field : FIELDS)
        if (field.member != &TavConfig::id)
            this->*field.member = jsonfield::read<uint32_t>(json, field.key);
    return *this;
}

qel::JsonObject TavConfig::toJson() const
{
    qel::JsonObject json;
    for (const Field& field : FIELDS)
        json.setValue(field.key, qel::JsonValue(this->*field.member));
    return json;
}

std::string TavConfig::getTarvelloPath()
{
    // Sources are tried in this order after the INI file: the executable's directory, then the
    // current directory.
    return findTarvelloPath(CONFIG_FILE, {
                                             [] { return qel::File::extractFilePath(qel::System::getExeFileName()); },
                                             [] { return qel::File::getCurDir(); },
                                         });
}

std::string TavConfig::getUserTarvelloPath()
{
    const std::optional<std::string> home = homeDirectory();
    // With HOME "/home/u" this builds "/home/u/.tarvello/".
    const std::string path =
        home ? qel::File::includePathDelimiter(*home) + ".tarvello" + qel::File::getPathDelimiter() : getTarvelloPath();
    return qel::File::includePathDelimiter(path);
}

std::string findTarvelloPath(const std::string& configFile, const std::vector<PathSource>& fallbacks)
{
    // Capturing configFile by reference holds because sources lives only for this call.
    std::vector<PathSource> sources{[&configFile] { return configuredPath(configFile); }};
    sources.insert(sources.end(), fallbacks.begin(), fallbacks.end());
    for (const PathSource& source : sources) {
        try {
            const std::string path = source();
            if (!path.empty())
                return qel::File::includePathDelimiter(path);
        } catch (...) {
            // Any failure moves the lookup on to the next source.
        }
    }
    // Reached only when every source threw or returned the empty text.
    return std::string(".") + qel::File::getPathDelimiter();
}

}  // namespace tarvello
