#pragma once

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
};

// The device catalogue: what detection tries and the record of every model.
struct Catalogue {
    DetectionConfig detection;
    std::vector<DeviceConfig> devices;
};

// The configuration files of one install directory's "conf" folder. A missing
// file gives the records' defaults; one that cannot be read throws
// UnreadableFile.
class ConfigFiles {
public:
    explicit ConfigFiles(std::string confDirectory);

    // "conf/" beside the library that holds this code.
    static std::string besideThisLibrary();

    void readTelvaConfig(TelvaConfig& config) const;
    void readClientConfig(ClientConfig& config) const;
    Catalogue readCatalogue() const;

    static constexpr const char* TELVA_FILE = "telva.conf";
    static constexpr const char* CLIENT_FILE = "client.conf";
    static constexpr const char* CATALOGUE_FILE = "devices.json";

private:
    std::string fDirectory;
};

}  // namespace tarvello::configlib
