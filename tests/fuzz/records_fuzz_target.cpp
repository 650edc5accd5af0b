// Fuzz entry point of the records' JSON form: the first byte picks a record,
// the rest is the JSON text it reads. Whatever the text, reading it, copying
// the record and writing it back out must neither crash nor trip a sanitizer.
#include <cstdint>
#include <string>

#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvadata.h"
#include "qel/json.h"

namespace {

using namespace tarvello;

template <class Record>
void exercise(const qel::JsonObject& json)
{
    Record record;
    record.fromJson(json);
    Record copy(record);
    copy = record;
    copy.toString();
    // What a record writes, it reads back.
    Record reread;
    reread.fromJson(record.toJson());
    reread.toJson();
}

using Reader = void (*)(const qel::JsonObject&);

// Append new records at the end: the seeds pick a record by its place.
const Reader kRecords[] = {
    exercise<NotifyConfig>,   exercise<BellSvcConfig>,      exercise<Regressive>,     exercise<PortInfo>,
    exercise<DeviceVars>,     exercise<DeviceFlags>,        exercise<DeviceFailFlags>, exercise<Device>,
    exercise<DeviceCapabilities>, exercise<DeviceConfig>,   exercise<DeviceShutCfg>,  exercise<DeviceSchedule>,
    exercise<DeviceDialCfg>,  exercise<DeviceMailCfg>,      exercise<DeviceEventApp>, exercise<LogEntry>,
    exercise<TavConfig>,      exercise<Computer>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Reader read = kRecords[data[0] % (sizeof kRecords / sizeof kRecords[0])];
    qel::JsonDocument document;
    document.fromJson(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (document.isObject())
        read(document.object());
    return 0;
}
