#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvaconfig.h"

namespace tarvello::configlib {

// A file that exists but cannot be read as what it should be.
struct UnreadableFile {
    std::string reason;
    // The file was refused already and the log says so: a refusal is told
    // once while it lasts.
    bool told = false;
};

// The device catalogue: what detection tries and the record of every model.
struct Catalogue {
    DetectionConfig detection;
    std::vector<DeviceConfig> devices;
};

// The configuration files of one install directory's "conf" folder. A missing
// file gives the records' defaults, and the library's log says so; one that
// cannot be read (not a regular file, a link, a catalogue that is not JSON)
// throws UnreadableFile. A file that another user could have written is
// refused: what was last taken from it stays in force, the defaults when
// nothing was (see KeptFiles).
class ConfigFiles {
public:
    // installDirectory ends with the path delimiter.
    explicit ConfigFiles(const std::string& installDirectory);

    void readTelvaConfig(TelvaConfig& config) const;
    void readClientConfig(ClientConfig& config) const;
    Catalogue readCatalogue() const;

    static constexpr const char* TELVA_FILE = "telva.conf";
    static constexpr const char* CLIENT_FILE = "client.conf";
    static constexpr const char* CATALOGUE_FILE = "devices.json";

private:
    // The content of the file of that name to use; none gives the defaults.
    std::optional<std::string> content(const char* name) const;
    // What the log says is in force without the file of that name.
    static const std::string& defaultsInForce(const char* name);

    std::string fDirectory;
};

}  // namespace tarvello::configlib
