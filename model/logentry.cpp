/*
 * Gives history rows a text form for logs and a JSON form that nests the device's vars, flags and
 * failure flags as sub-objects. fromJson clears the row first, then each part reads its own
 * sub-object.
 */
#include "model/logentry.h"

#include <vector>

#include "model/jsonfield.h"
#include "model/textform.h"
#include "qel/appguard.h"
#include "qel/datetime.h"

namespace tarvello {

namespace {

// Only ids of a device's full length are written; anything else is no device.
constexpr size_t DEVICE_ID_LENGTH = 10;

}  // namespace

std::ostream& operator<<(std::ostream& out, LogEvent event)
{
    return out << static_cast<int32_t>(event);
}

TAV_RECORD_COPYABLE(LogEntry)

void LogEntry::clear()
{
    vars.clear();
    flags.clear();
    fail.clear();
    id.clear();
    dateTime = 0;
    event = LogEvent::Sample;
}

std::string LogEntry::toString() const
{
    std::string text = "id=" + id + ",";
    // A zero or negative dateTime is left out of the text.
    if (dateTime > 0) {
        text += "dateTime=" + qel::DateTime::dateTimeToStr(dateTime, qel::DateTime::DEFAULT_FORMAT, 0) + ",";
    }
    // Sample (-1) marks an ordinary row, and only then is the event omitted.
    if (event != LogEvent::Sample) {
        text += "event=" + std::to_string(static_cast<int32_t>(event)) + ",";
    }
    return text + joinItems({"vars: {" + vars.toStr() + "}", "flags: {" + flags.toStr() + "}",
                             "fail: {" + fail.toStr() + "}"},
                            ",");
}

LogEntry& LogEntry::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    clear();
    id = read<std::string>(json, "id");
    // A missing "event" reads as 0, which is EngineStarted, not the Sample that clear() set,
    // because read<LogEvent> converts the number through int32_t.
    event = read<LogEvent>(json, "event");
    dateTime = read<int64_t>(json, "dateTime");
    vars.fromJson(json.value("vars").toObject());
    flags.fromJson(json.value("flags").toObject());
    fail.fromJson(json.value("fail").toObject());
    return *this;
}

qel::JsonObject LogEntry::toJson() const
{
    qel::JsonObject json;
    // An id of any other length, the empty one included, leaves the key out, so reading this JSON
    // back gives an empty id.
    if (id.size() == DEVICE_ID_LENGTH) {
        json.setValue("id", qel::JsonValue(id));
    }
    json.setValue("event", qel::JsonValue(static_cast<int32_t>(event)));
    json.setValue("dateTime", qel::JsonValue(dateTime));
    json.setValue("vars", qel::JsonValue(vars.toJson()));
    json.setValue("flags", qel::JsonValue(flags.toJson()));
    json.setValue("fail", qel::JsonValue(fail.toJson()));
    return json;
}

}  // namespace tarvello
