#pragma once

#include <map>
#include <memory>
#include <string>

#include "model/telvadata.h"
#include "qel/object.h"
#include "service/renderedanswer.h"

namespace tarvello {

// One computer's part of the REST server's data cache: what the service last
// read of each of its devices, by device id, and the computer's own record.
// Beside each device lies its GET answer, and beside them all the device
// list's, each rendered once per change of the data (see RenderedAnswer): a
// device is read far more often than it changes, and rendering its local
// time stamp costs more than the rest of a request. The host keys of this
// computer share the same answers.
class TelvaDataByHost : public qel::Object {
public:
    TelvaDataByHost();
    TelvaDataByHost(const TelvaDataByHost& other);
    ~TelvaDataByHost() override;

    virtual TelvaDataByHost& operator=(const TelvaDataByHost& other);
    virtual void clear();

    std::map<std::string, TelvaData> devices;
    std::map<std::string, std::shared_ptr<const RenderedAnswer>> deviceAnswers;  // by device id, as in devices
    std::shared_ptr<const RenderedAnswer> listAnswer;  // null until devices were set
    Computer computer;
};

// The data cache: host key to that computer's data.
using TelvaDataCache = std::map<std::string, TelvaDataByHost>;

}  // namespace tarvello
