/*
 * Turns the service's JSON answers into client records, and records back into request bodies.
 * Lookup helpers throw qel::DataFormatException where a required object, list, name or list entry
 * is missing or has another type. Most fields go through each record's own fromJson and toJson.
 * Only the withheld command and the two schedule masks are rewritten on top of them.
 */
#include "platform/client/restforms.h"

#include "model/jsonfield.h"
#include "qel/exception.h"

namespace tarvello::clientlib::forms {

namespace {

constexpr const char* WEEKDAYS = "allweekday";
constexpr const char* MONTHS = "allmonth";
constexpr int MASK_BITS = 32;

qel::JsonObject objectAt(const qel::JsonObject& json, const char* key)
{
    // A missing key and a value of another type both fail the isObject test and throw.
    const qel::JsonValue value = json.value(key);
    if (!value.isObject())
        throw qel::DataFormatException(std::string("Answer without the object \"") + key + "\"");
    return value.toObject();
}

qel::JsonArray arrayAt(const qel::JsonObject& json, const char* key)
{
    const qel::JsonValue value = json.value(key);
    if (!value.isArray())
        throw qel::DataFormatException(std::string("Answer without the list \"") + key + "\"");
    return value.toArray();
}

// A text that names something: present and not empty.
std::string nameAt(const qel::JsonObject& json, const char* key)
{
    const qel::JsonValue value = json.value(key);
    // An empty string throws like a missing one, so no entry yields an empty id or address.
    if (!value.isString() || value.toStr().empty())
        throw qel::DataFormatException(std::string("List entry without \"") + key + "\"");
    return value.toStr();
}

template <class Each>
void forEachObject(const qel::JsonArray& list, Each each)
{
    // The first entry that is not an object throws, and the caller's partly filled result goes out
    // of scope with the exception.
    for (int i = 0; i < list.size(); ++i) {
        const qel::JsonValue entry = list.at(i);
        if (!entry.isObject())
            throw qel::DataFormatException("List entry that is not an object");
        each(entry.toObject());
    }
}

// A mask as the list of the numbers of its set bits, bit 0 being number 1.
qel::JsonArray maskNumbers(uint32_t mask)
{
    qel::JsonArray numbers;
    // Mask 0b101 sets bits 0 and 2 and gives [1, 3].
    for (int bit = 0; bit < MASK_BITS; ++bit) {
        if (mask & (1U << bit))
            numbers.append(qel::JsonValue(bit + 1));
    }
    return numbers;
}

void readMaskNumber(const qel::JsonObject& answer, const char* key, uint32_t& mask)
{
    const qel::JsonValue value = answer.value(key);
    // Only a number replaces the mask; any other shape, or a missing key, leaves what the record's
    // own reading set.
    if (value.isDouble())
        mask = jsonfield::integerField<uint32_t>(value.toDouble());
}

}  // namespace

std::vector<std::string> deviceIds(const qel::JsonObject& answer)
{
    std::vector<std::string> ids;
    forEachObject(arrayAt(answer, "devices"), [&](const qel::JsonObject& entry) { ids.push_back(nameAt(entry, "id")); });
    return ids;
}

Device device(const qel::JsonObject& answer)
{
    return record<Device>(objectAt(answer, "device"));
}

Regressive countdown(const qel::JsonObject& answer)
{
    const qel::JsonObject counter = objectAt(objectAt(answer, "device"), "regressive");
    // Only the presence of "value" is checked here; the rest of the counter is read by record().
    if (!counter.contains("value"))
        throw qel::DataFormatException("Countdown without a value");
    return record<Regressive>(counter);
}

DeviceConfig deviceConfig(const qel::JsonObject& answer)
{
    return record<DeviceConfig>(objectAt(answer, "config"));
}

LogEntryList logRows(const qel::JsonObject& answer)
{
    LogEntryList rows;
    forEachObject(arrayAt(answer, "logs"), [&](const qel::JsonObject& row) { rows.push_back(record<LogEntry>(row)); });
    return rows;
}

ComputerMap computers(const qel::JsonObject& answer)
{
    ComputerMap found;
    forEachObject(arrayAt(answer, "computers"), [&](const qel::JsonObject& entry) {
        Computer computer;
        computer.ip = nameAt(entry, "ip");
        computer.hostname = jsonfield::read<std::string>(entry, "host");
        computer.port = jsonfield::read<uint32_t>(entry, "port");
        // A later entry with the same address replaces the earlier one.
        found[computer.ip] = computer;
    });
    return found;
}

DeviceShutCfg shutdownSettings(const qel::JsonObject& answer)
{
    DeviceShutCfg read = record<DeviceShutCfg>(answer);
    // Only with the command enabled and the key present but null; a missing key keeps whatever
    // fromJson left.
    if (read.cliShutEnabled == 1 && answer.contains("cliRun") && answer.value("cliRun").isNull())
        read.cliRun = withheldCommand();
    return read;
}

qel::JsonObject shutdownSettingsBody(const DeviceShutCfg& settings)
{
    qel::JsonObject body = settings.toJson();
    // Compared with withheldCommand(), so only that exact text is sent as null.
    if (settings.cliRun == withheldCommand())
        body.setValue("cliRun", qel::JsonValue());
    return body;
}

DeviceSchedule schedule(const qel::JsonObject& answer)
{
    DeviceSchedule read = record<DeviceSchedule>(answer);
    // Overrides the masks fromJson read with the numeric forms the service answers.
    readMaskNumber(answer, WEEKDAYS, read.allWeekDay);
    readMaskNumber(answer, MONTHS, read.allMonth);
    return read;
}

qel::JsonObject scheduleBody(const DeviceSchedule& schedule)
{
    qel::JsonObject body = schedule.toJson();
    // Replaces the masks toJson wrote with lists of bit numbers, the shape the service reads.
    body.setValue(WEEKDAYS, qel::JsonValue(maskNumbers(schedule.allWeekDay)));
    body.setValue(MONTHS, qel::JsonValue(maskNumbers(schedule.allMonth)));
    return body;
}

}  // namespace tarvello::clientlib::forms
