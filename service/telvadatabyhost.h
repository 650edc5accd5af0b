#pragma once

#include <map>
#include <string>

#include "model/telvadata.h"
#include "qel/object.h"

namespace tarvello {

// One computer's part of the REST server's data cache: what the service last
// read of each of its devices, by device id, and the computer's own record.
// Beside each device lies the body of its GET answer, rendered when its data
// came in: a device is read far more often than it changes, and rendering
// its local time stamp costs more than the rest of a request. Other
// computers get a body of their own, without what only this one may read.
class TelvaDataByHost : public qel::Object {
public:
    TelvaDataByHost();
    TelvaDataByHost(const TelvaDataByHost& other);
    ~TelvaDataByHost() override;

    virtual TelvaDataByHost& operator=(const TelvaDataByHost& other);
    virtual void clear();

    std::map<std::string, TelvaData> devices;
    std::map<std::string, std::string> deviceBodies;        // by device id, as in devices
    std::map<std::string, std::string> remoteDeviceBodies;  // the same for other computers
    Computer computer;
};

// The data cache: host key to that computer's data.
using TelvaDataCache = std::map<std::string, TelvaDataByHost>;

}  // namespace tarvello
