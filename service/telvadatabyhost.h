#pragma once

#include <map>
#include <string>

#include "model/telvadata.h"
#include "qel/object.h"

namespace tarvello {

// One computer's part of the REST server's data cache: what the service last
// read of each of its devices, by device id, and the computer's own record.
class TelvaDataByHost : public qel::Object {
public:
    TelvaDataByHost();
    TelvaDataByHost(const TelvaDataByHost& other);
    ~TelvaDataByHost() override;

    virtual TelvaDataByHost& operator=(const TelvaDataByHost& other);
    virtual void clear();

    std::map<std::string, TelvaData> devices;
    Computer computer;
};

// The data cache: host key to that computer's data.
using TelvaDataCache = std::map<std::string, TelvaDataByHost>;

}  // namespace tarvello
