#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel/json.h"
#include "qel/object.h"

namespace tarvello {

// The general product settings: one record, key 1, kept by the engine and
// served by the service. Every library is built against this declaration.
class TavConfig : public qel::Object {
public:
    TavConfig();
    TavConfig(const TavConfig& other);
    ~TavConfig() override;

    // "tavConfig: {id=1,detect=1,theme=1,style=2}".
    std::string toString() const override;
    virtual TavConfig& operator=(const TavConfig& other);
    virtual void clear();
    // Always record 1, whatever id the object carries.
    virtual TavConfig& fromJson(const qel::JsonObject& json);
    // All four keys, zeros included.
    virtual qel::JsonObject toJson() const;

    // The install directory ("/etc/tarvello.conf", else the executable's
    // directory, else the current directory, else "./"), with a trailing
    // delimiter. Read anew on every call.
    static std::string getTarvelloPath();
    // $HOME/.tarvello/ (the user database's home when HOME is unset), else
    // the install directory; with a trailing delimiter.
    static std::string getUserTarvelloPath();

    uint32_t id;
    uint32_t detect;
    uint32_t theme;
    uint32_t style;
};

// A source of the install directory: an empty text or an exception passes the
// lookup on to the next source.
using PathSource = std::function<std::string()>;

// The install directory named by the INI file `configFile` (group "TARVELLO",
// key "PATH"), else by the first fallback that names one, else "./"; with a
// trailing delimiter. getTarvelloPath() passes the system's file and sources.
std::string findTarvelloPath(const std::string& configFile, const std::vector<PathSource>& fallbacks);

}  // namespace tarvello
