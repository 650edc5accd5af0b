#pragma once

#include <map>
#include <string>

#include "engine/db/tabledao.h"
#include "model/device.h"

namespace tarvello {

// Table DEVICELIST: every device the engine has seen, with its identity, the
// user's names for it, its computer id and the time of its last reading (ms).
// Only those fields are stored; the rest of a device read back has its
// defaults. `insert` stores the decimal text of the device's `last` as its
// computer id (`idPc`), and `update` never rewrites that column, so a device
// keeps the computer id of its first storing.
class DeviceListDAO : public qel::Object {
    TAV_TABLE_DAO_READS(DeviceListDAO, Device)
public:
    // Every stored device by id; a row with an empty id is left out.
    virtual std::map<std::string, Device> list() const;
    TAV_TABLE_DAO_WRITES(Device)
};

}  // namespace tarvello
